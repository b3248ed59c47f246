// Which message store the deployment names: the environment variable
// CHAT_DATABASE_URL, or the SQLite file chat.db in the directory the build
// fixed, by default beside the program. The board, its PostgreSQL hand-over
// and chat-admin all decide it here.
#pragma once

#include <string>
#include <string_view>

namespace chat::store {

// The value of CHAT_DATABASE_URL, which the web server's environment sets
// (no request can); empty when the variable is unset.
std::string DatabaseUrlSetting();

// True when `connection_string` is a PostgreSQL connection URI
// ("postgresql://" or "postgres://"); anything else names an SQLite file.
bool IsPostgresConnectionString(std::string_view connection_string);

// The SQLite store in `directory`: its file chat.db.
std::string SqliteStoreIn(const std::string& directory);

// The directory of the SQLite store when CHAT_DATABASE_URL names none: the one
// the build fixed (CHAT_STORE_DIR), else that of the program's executable.
std::string DefaultStoreDirectory();

// Where the deployment keeps the messages: DatabaseUrlSetting() when it is not
// empty, else the SQLite store in DefaultStoreDirectory().
std::string MessageStoreConnectionString();

}  // namespace chat::store
