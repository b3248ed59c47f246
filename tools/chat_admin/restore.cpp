// chat-admin restore: puts the messages of a backup back into the live
// SQLite store while the board serves, in one write transaction, keeping
// the store's id counter where it was when that is above the backup's.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "sqlite_queries.h"
#include "store/sqlite/sqlite_handle.h"
#include "store/sqlite/sqlite_store.h"
#include "store_location.h"

namespace chat::admin {
namespace {

constexpr const char* kHelp =
    "usage: chat-admin restore [--dir DIR] FILE\n"
    "Replaces the messages of the SQLite store with those of FILE, a copy made\n"
    "by `chat-admin backup`, while the board keeps serving: in one transaction,\n"
    "so postings wait for it and nothing is half-restored. Messages posted after\n"
    "the copy was made are gone afterwards, but their ids are not given out\n"
    "again: the store's id counter stays at the higher of its own and the\n"
    "copy's. FILE is checked with PRAGMA integrity_check first and never\n"
    "written. For a PostgreSQL store (CHAT_DATABASE_URL) use pg_restore.\n"
    "Exit status: 0 restored, 1 failure (the store unchanged), 2 usage error.\n";

// `path` as an SQLite URI path: every byte but unreserved ones escaped.
std::string UriPath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri;
  for (const unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
        c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

// Opens the backup read-only. Without a write-ahead log beside it (a copy
// from `chat-admin backup` has none) it is opened as immutable, so that
// reading it leaves no -wal or -shm file in the backups' directory.
store::SqliteHandle OpenBackup(const std::string& file) {
  if (access(file.c_str(), R_OK) != 0) throw CommandFailure(file + ": cannot be read");
  struct stat log {};
  const bool has_log = stat((file + "-wal").c_str(), &log) == 0 && log.st_size > 0;
  const std::string uri = "file:" + UriPath(file) + (has_log ? "?mode=ro" : "?mode=ro&immutable=1");
  store::SqliteOpening opened = store::OpenSqlite(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  if (opened.code != SQLITE_OK) throw CommandFailure(file + ": " + store::SqliteMessage(opened.db.get()));
  const std::string integrity = QueryText(opened.db.get(), file, "PRAGMA integrity_check");
  if (integrity != "ok") throw CommandFailure(file + ": integrity_check: " + integrity);
  return std::move(opened.db);
}

// Runs a statement that gives no row; raises naming `what`.
void Run(sqlite3* db, const std::string& what, const store::SqliteStatementHandle& statement) {
  if (sqlite3_step(statement.get()) != SQLITE_DONE) throw CommandFailure(what + ": " + store::SqliteMessage(db));
  sqlite3_reset(statement.get());
}

void Execute(sqlite3* db, const std::string& what, const char* sql) { Run(db, what, Prepare(db, what, sql)); }

// Rolls back whatever `db` has not committed when it goes.
struct Transaction {
  sqlite3* db;
  ~Transaction() {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
};

struct Restored {
  long long messages = 0;
  std::int64_t id_counter = 0;
};

// Replaces the messages of `live` with those of `backup` and sets the id
// counter, all in one write transaction on `live`, read from one snapshot
// of `backup`.
Restored ReplaceMessages(sqlite3* live, const std::string& store, sqlite3* backup, const std::string& file) {
  // Declared first, so that every statement is finalized before them.
  const Transaction reading{backup};
  const Transaction writing{live};
  const store::SqliteStatementHandle rows =
      Prepare(backup, file, "SELECT id, Name, address, kakikomi, Time FROM CHAT ORDER BY id");
  const store::SqliteStatementHandle insert =
      Prepare(live, store,
              "INSERT INTO CHAT (id, Name, address, kakikomi, Time) "
              "VALUES (:id, :Name, :address, :kakikomi, :Time)");
  Execute(backup, file, "BEGIN");
  const std::int64_t backup_counter = SqliteIdCounter(backup, file);

  // BEGIN IMMEDIATE takes the write lock first: postings wait for the
  // restore (their busy timeout), and no id is given out between the
  // reading of the counter and the commit.
  Execute(live, store, "BEGIN IMMEDIATE");
  const std::int64_t live_counter = SqliteIdCounter(live, store);
  Execute(live, store, "DELETE FROM CHAT");
  Restored restored;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
    for (int column = 0; column < 5; ++column)
      if (sqlite3_bind_value(insert.get(), column + 1, sqlite3_column_value(rows.get(), column)) != SQLITE_OK)
        throw CommandFailure(store + ": " + store::SqliteMessage(live));
    Run(live, store, insert);
    ++restored.messages;
  }
  if (rc != SQLITE_DONE) throw CommandFailure(file + ": " + store::SqliteMessage(backup));
  restored.id_counter = std::max({live_counter, backup_counter, SqliteIdCounter(live, store)});
  // The inserts raised the counter to the highest restored id; it may have
  // to stand higher. The row is made when the table gave out no id yet.
  const store::SqliteStatementHandle raise = Prepare(
      live, store, "UPDATE sqlite_sequence SET seq = :counter WHERE name = 'CHAT' COLLATE NOCASE AND seq < :counter");
  sqlite3_bind_int64(raise.get(), 1, restored.id_counter);
  Run(live, store, raise);
  const store::SqliteStatementHandle add =
      Prepare(live, store,
              "INSERT INTO sqlite_sequence (name, seq) SELECT name, :counter FROM sqlite_master "
              "WHERE type = 'table' AND name = 'CHAT' COLLATE NOCASE AND :counter > 0 "
              "AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'CHAT' COLLATE NOCASE)");
  sqlite3_bind_int64(add.get(), 1, restored.id_counter);
  Run(live, store, add);
  Execute(live, store, "COMMIT");
  return restored;
}

// True when `a` and `b` are one file.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

int RunRestore(const std::vector<std::string>& args) {
  const Arguments arguments = ParseArguments(args, {"--dir"}, {});
  if (arguments.help) {
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  if (arguments.positional.size() != 1) throw UsageError("restore needs exactly one FILE");
  const std::string& file = arguments.positional[0];
  const StoreLocation store = SelectStore(arguments);
  if (store.postgres)
    throw CommandFailure("store " + store.shown +
                         ": restore takes SQLite copies only; restore a PostgreSQL store with pg_restore");
  const std::string shown = "store " + store.shown;
  if (SameFile(file, store.connection_string)) throw CommandFailure(file + ": is the store itself");

  const store::SqliteHandle backup = OpenBackup(file);
  const store::SqliteOpening live = store::OpenSqlite(store.connection_string, SQLITE_OPEN_READWRITE);
  if (live.code != SQLITE_OK) throw CommandFailure(shown + ": " + store::SqliteMessage(live.db.get()));
  sqlite3_busy_timeout(live.db.get(), store::kBusyTimeoutMilliseconds);
  // Without AUTOINCREMENT SQLite gives out the ids above the highest one
  // held: a restore would hand out again the ids of newer messages.
  if (!KeepsIdCounter(live.db.get(), shown))
    throw CommandFailure(shown + ": its table CHAT keeps no id counter (made without AUTOINCREMENT), so a "
                                 "restore would give ids out again; make the store with chat-admin init and "
                                 "move the messages with export and import");
  const Restored restored = ReplaceMessages(live.db.get(), shown, backup.get(), file);
  std::printf("restored %lld message%s from %s; new postings get ids above %lld\n", restored.messages,
              restored.messages == 1 ? "" : "s", file.c_str(), static_cast<long long>(restored.id_counter));
  FinishStandardOutput();
  return kExitSuccess;
}

}  // namespace chat::admin
