// The failure every message store raises.
#pragma once

#include <cstdint>

#include "platform/request_failure.h"

namespace chat::store {

// A failure of the store (or of reaching it) with the store's own number and
// description. A request answers it like every RequestFailure, with the error
// page; chat-admin, which calls the store directly, reports it naming the
// store.
class StoreFailure : public platform::RequestFailure {
 public:
  using platform::RequestFailure::RequestFailure;
};

// A read with no current record.
inline constexpr std::int32_t kNoCurrentRecord = 3021;

[[noreturn]] inline void RaiseNoCurrentRecord() {
  throw StoreFailure(kNoCurrentRecord,
                     u"Either BOF or EOF is True, or the current record has been deleted. Requested "
                     u"operation requires a current record.");
}

}  // namespace chat::store
