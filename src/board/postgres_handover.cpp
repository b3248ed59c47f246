// Exec of chat-postgres.cgi for deployments whose store is PostgreSQL.
#include "board/postgres_handover.h"

#include <unistd.h>

#include <string>

#include "board/configured_store.h"
#include "platform/executable_directory.h"

namespace chat::board {

void HandOverToPostgresProgram(const char* program_name, char** argv) {
  if (!IsPostgresConnectionString(DatabaseUrlSetting())) return;
  const std::string program = platform::ExecutableDirectory() + "/" + program_name;
  ::execv(program.c_str(), argv);
}

}  // namespace chat::board
