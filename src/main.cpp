// chat.cgi: one process per request.
#include "board/posting.h"
#include "gateway/request_lifecycle.h"

#ifdef CHAT_POSTGRES_PROGRAM
#include "postgres_handover.h"
#endif

int main(int, char** argv) {
#ifdef CHAT_POSTGRES_PROGRAM
  // This build serves SQLite stores only (it links fully statically).
  chat::HandOverToPostgresProgram(CHAT_POSTGRES_PROGRAM, argv);
#else
  (void)argv;
#endif
  chat::gateway::RunRequest(chat::board::HandleBoardRequest);
}
