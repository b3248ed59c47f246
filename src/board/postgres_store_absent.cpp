// The PostgreSQL store of a program built without it: chat.cgi (which hands
// PostgreSQL requests over to chat-postgres.cgi) and every program of a
// build with CHAT_POSTGRESQL=OFF. Such a program needs no dynamic loading and
// links fully statically; a PostgreSQL connection string reaching it fails as
// an unreachable server does.
#include "board/postgres_store.h"
#include "board/store_failure.h"

namespace chat::board {
namespace {

[[noreturn]] void RaiseNotBuiltIn() {
  throw StoreFailure(SqlStateNumber("08001"),
                     u"the PostgreSQL store is not available here: chat-postgres.cgi must be installed beside "
                     u"chat.cgi, from a build with CHAT_POSTGRESQL=ON",
                     gateway::FailureSource::kPostgres);
}

}  // namespace

std::unique_ptr<StoreSession> OpenPostgresSession(const std::string&) { RaiseNotBuiltIn(); }

std::string CreatePostgresTable(const std::string&) { RaiseNotBuiltIn(); }

}  // namespace chat::board
