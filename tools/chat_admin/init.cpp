// chat-admin init: creates the message store.
#include "init.h"

#include <cstdio>

#include "board/configured_store.h"
#include "board/postgres_store.h"
#include "board/sqlite_handle.h"
#include "board/sqlite_store.h"
#include "command_line.h"
#include "commands.h"
#include "store_files.h"
#include "store_location.h"

namespace chat::admin {
namespace {

constexpr const char* kHelp =
    "usage: chat-admin init [DIR]\n"
    "       chat-admin init [--dir DIR]\n"
    "Creates the message store DIR/chat.db with the table CHAT (DIR defaults to\n"
    "%s; CHAT_DATABASE_URL, when set, names the store instead).\n"
    "Harmless when the store exists.\n"
    "Exit status: 0 ready, 1 failure, 2 usage error.\n";

[[noreturn]] void Fail(sqlite3* db, const std::string& path, const char* what) {
  throw CommandFailure(path + ": " + what + ": " + board::SqliteMessage(db));
}

}  // namespace

void InitSqliteStore(const std::string& path) {
  // Never readable by others: SQLite would make the file as readable as the
  // umask lets it, and its journal files take its permissions.
  CreateStoreFile(path);
  const board::SqliteOpening opened = board::OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* const db = opened.db.get();
  if (opened.code != SQLITE_OK) Fail(db, path, "cannot open");
  sqlite3_busy_timeout(db, board::kBusyTimeoutMilliseconds);
  // WAL lets the board's readers and its one writer proceed without waiting
  // on each other; the setting is kept in the file.
  if (sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail(db, path, "setting WAL journal mode");
  if (sqlite3_exec(db, board::kSqliteSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail(db, path, "creating table CHAT");
}

int RunInit(const std::vector<std::string>& args) {
  Arguments arguments = ParseArguments(args, {"--dir"}, {});
  if (arguments.help) {
    std::printf(kHelp, board::DefaultStoreDirectory().c_str());
    return kExitSuccess;
  }
  if (arguments.positional.size() > 1) throw UsageError("init takes at most one directory");
  if (arguments.positional.size() == 1) {
    if (arguments.values.count("--dir")) throw UsageError("give the directory either as DIR or as --dir DIR");
    arguments.values["--dir"] = arguments.positional[0];
  }
  const StoreLocation store = SelectStore(arguments);
  if (store.postgres) {
    std::string made;
    WithStore(store, [&] { made = board::CreatePostgresTable(store.connection_string); });
    std::printf("%s is ready\n", made.c_str());
    return kExitSuccess;
  }
  InitSqliteStore(store.connection_string);
  std::printf("%s is ready\n", store.connection_string.c_str());
  return kExitSuccess;
}

}  // namespace chat::admin
