// Exec of chat-postgres.cgi for deployments whose store is PostgreSQL.
#include "board/postgres_handover.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "board/postgres_store.h"
#include "platform/executable_directory.h"

namespace chat::board {

void HandOverToPostgresProgram(const char* program_name, char** argv) {
  // The web server's environment, never the request, sets this variable.
  const char* url = std::getenv("CHAT_DATABASE_URL");
  if (url == nullptr || !IsPostgresConnectionString(url)) return;
  const std::string program = platform::ExecutableDirectory() + "/" + program_name;
  ::execv(program.c_str(), argv);
}

}  // namespace chat::board
