// The failure every message store raises.
#pragma once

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

}  // namespace chat::store
