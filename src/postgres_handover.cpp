// Exec of chat-postgres.cgi for deployments whose store is PostgreSQL.
#include "postgres_handover.h"

#include <unistd.h>

#include <string>

#include "platform/executable_directory.h"
#include "store/configured_store.h"

namespace chat {

void HandOverToPostgresProgram(const char* program_name, char** argv) {
  if (!store::IsPostgresConnectionString(store::DatabaseUrlSetting())) return;
  const std::string program = platform::ExecutableDirectory() + "/" + program_name;
  ::execv(program.c_str(), argv);
}

}  // namespace chat
