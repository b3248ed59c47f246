// chat-postgres.cgi: chat.cgi for a deployment whose store is PostgreSQL,
// one process per request; chat.cgi hands such requests over to it
// (postgres_handover.h).
#include "board/posting.h"
#include "gateway/request_lifecycle.h"
#include "store/connection_keeping.h"

int main() {
  // A posting and the page after it share one connection: making one costs
  // more than the page.
  chat::store::KeepConnectionsOpen();
  chat::gateway::RunRequest(chat::board::HandleBoardRequest);
}
