// chat-admin: the board operator's tool. `chat-admin init [DIR]` makes the
// message store.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/postgres_store.h"
#include "board/sqlite_store.h"
#include "gateway/request_failure.h"
#include "platform/utf8.h"
#include "platform/executable_directory.h"

namespace {

constexpr const char* kUsage =
    "usage: chat-admin init [DIR]\n"
    "  init [DIR]  create DIR/chat.db with the table CHAT (default DIR: the\n"
    "              directory of chat-admin itself); harmless when it exists.\n"
    "              With CHAT_DATABASE_URL=postgresql://..., creates the table\n"
    "              chat in that PostgreSQL database instead\n";

// Reports the failed step with SQLite's message, or "out of memory" when no handle was made,
// closes the handle (sqlite3_close_v2 takes a null one harmlessly) and gives exit status 1.
int Fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "chat-admin: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  sqlite3_close_v2(db);
  return 1;
}

// The store in PostgreSQL, when the deployment names one.
int InitPostgres(const std::string& url) {
  try {
    std::printf("%s is ready\n", chat::board::CreatePostgresTable(url).c_str());
    return 0;
  } catch (const chat::gateway::RequestFailure& failure) {
    // The failure's description is UTF-16; it is written to standard error as UTF-8.
    std::fprintf(stderr, "chat-admin: %s\n", chat::platform::Utf16ToUtf8(failure.Description).c_str());
    return 1;
  }
}

int Init(const std::string& directory) {
  // A CHAT_DATABASE_URL that is not a PostgreSQL connection string is passed over, and the SQLite
  // file is made as if it were unset.
  if (const char* url = std::getenv("CHAT_DATABASE_URL"); url != nullptr && chat::board::IsPostgresConnectionString(url))
    return InitPostgres(url);
  const std::string path = directory + "/chat.db";
  sqlite3* db = nullptr;
  // sqlite3_open_v2 can hand back a handle even when it fails, so Fail can report its message and
  // close it.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return Fail(db, path.c_str());
  sqlite3_busy_timeout(db, chat::board::kBusyTimeoutMilliseconds);
  // WAL lets the board's readers and its one writer proceed without waiting
  // on each other; the setting is kept in the file.
  if (sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
    return Fail(db, "setting WAL journal mode");
  if (sqlite3_exec(db, chat::board::kSqliteSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
    return Fail(db, "creating table CHAT");
  sqlite3_close_v2(db);
  std::printf("%s is ready\n", path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Accepts init with zero or one argument: "chat-admin init /srv/board" makes /srv/board/chat.db,
  // while plain "chat-admin init" uses the directory chat-admin lives in.
  if (argc >= 2 && std::strcmp(argv[1], "init") == 0 && argc <= 3)
    return Init(argc == 3 ? argv[2] : chat::platform::ExecutableDirectory());
  // Anything else, extra arguments included, prints the usage to standard error with status 2,
  // apart from the 1 of a failed init.
  std::fputs(kUsage, stderr);
  return 2;
}
