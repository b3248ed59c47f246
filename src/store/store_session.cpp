// Importing into a store that holds no message, in every backend alike.
#include "store/store_session.h"

#include "platform/request_failure.h"
#include "store/store_failure.h"

namespace chat::store {

void StoreSession::ImportMessages(const std::vector<MessageRecord>& messages, std::int64_t id_counter) {
  BeginImport();
  try {
    if (HoldsMessages()) throw StoreFailure(platform::kInvalidArgument, u"the store already holds messages");
    ImportIntoEmpty(messages, id_counter);
    CommitImport();
  } catch (...) {
    AbandonImport();
    throw;
  }
}

}  // namespace chat::store
