// The PostgreSQL store of a program built without it: chat.cgi (which hands
// PostgreSQL requests over to chat-postgres.cgi) and every program of a
// build with CHAT_POSTGRESQL=OFF. Such a program needs no dynamic loading and
// links fully statically; a PostgreSQL connection string reaching it fails as
// an unreachable server does.
#include "store/postgres/postgres_failure.h"
#include "store/postgres/postgres_store.h"

namespace chat::store {
namespace {

[[noreturn]] void RaiseNotBuiltIn() {
  RaiseUnableToConnect(
      u"the PostgreSQL store is not available here: chat-postgres.cgi must be installed beside chat.cgi, from a "
      u"build with CHAT_POSTGRESQL=ON");
}

}  // namespace

std::unique_ptr<StoreSession> OpenPostgresSession(const std::string&) { RaiseNotBuiltIn(); }

std::string CreatePostgresTable(const std::string&) { RaiseNotBuiltIn(); }

}  // namespace chat::store
