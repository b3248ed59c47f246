// Handing a request over to the board program that serves PostgreSQL stores.
#pragma once

namespace chat {

// When the deployment's CHAT_DATABASE_URL names a PostgreSQL store,
// replaces this process with `program_name` from the directory of this
// executable, with the same arguments, environment and standard handles;
// nothing has been read or written yet. Returns only when the store is not
// PostgreSQL or the program cannot be started; the request then goes on, and
// opening the store fails with a description that says what is missing.
void HandOverToPostgresProgram(const char* program_name, char** argv);

}  // namespace chat
