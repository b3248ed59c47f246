// The PostgreSQL store of a chat.cgi built without it (CHAT_POSTGRESQL=OFF):
// such a build needs no dynamic loading and links fully statically, and a
// PostgreSQL connection string fails as an unreachable server does.
#include "board/postgres_store.h"
#include "gateway/request_failure.h"

namespace chat::board {
namespace {

[[noreturn]] void RaiseNotBuiltIn() {
  throw gateway::RequestFailure(SqlStateNumber("08001"),
                                u"this program was built without the PostgreSQL store (CHAT_POSTGRESQL=OFF)");
}

}  // namespace

std::unique_ptr<StoreSession> OpenPostgresSession(const std::string&) { RaiseNotBuiltIn(); }

std::string CreatePostgresTable(const std::string&) { RaiseNotBuiltIn(); }

}  // namespace chat::board
