// chat-admin backup: a consistent copy of an SQLite store while the board
// keeps serving, through SQLite's online backup API.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "sqlite_queries.h"
#include "store/sqlite/sqlite_handle.h"
#include "store/sqlite/sqlite_store.h"
#include "store_files.h"
#include "store_location.h"

namespace chat::admin {
namespace {

constexpr const char* kHelp =
    "usage: chat-admin backup [--force] [--dir DIR] FILE\n"
    "Writes a consistent copy of the SQLite store to FILE while the board keeps\n"
    "serving, checks the copy with PRAGMA integrity_check, and only then puts it\n"
    "in place. FILE must not exist unless --force is given. For a PostgreSQL\n"
    "store (CHAT_DATABASE_URL) use pg_dump instead.\n"
    "Exit status: 0 copy written and checked, 1 failure, 2 usage error.\n";

// Removes the unfinished copy (and any journal SQLite left beside it) unless
// it was handed over.
struct PartialFile {
  std::string path;
  bool keep = false;
  ~PartialFile() {
    if (keep) return;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((path + suffix).c_str());
  }
};

// Copies the whole source in one step: one read transaction, so the copy is
// one consistent state; in WAL mode postings go on meanwhile.
void CopyStore(const StoreLocation& store, const std::string& copy_path) {
  const store::SqliteOpening source = store::OpenSqlite(store.connection_string, SQLITE_OPEN_READWRITE);
  if (source.code != SQLITE_OK)
    throw CommandFailure("store " + store.shown + ": " + store::SqliteMessage(source.db.get()));
  sqlite3_busy_timeout(source.db.get(), store::kBusyTimeoutMilliseconds);
  // Only a message store is copied: a file without the table is refused.
  Prepare(source.db.get(), "store " + store.shown, "SELECT id FROM CHAT LIMIT 1");
  const store::SqliteOpening copy = store::OpenSqlite(copy_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (copy.code != SQLITE_OK) throw CommandFailure(copy_path + ": " + store::SqliteMessage(copy.db.get()));
  sqlite3_backup* backup = sqlite3_backup_init(copy.db.get(), "main", source.db.get(), "main");
  if (backup == nullptr) throw CommandFailure(copy_path + ": " + store::SqliteMessage(copy.db.get()));
  int rc = SQLITE_OK;
  // The busy timeout does not apply to backup steps: wait for a writer that
  // holds a rollback-journal lock, at most 300 times 100 ms.
  for (int attempt = 0; attempt < 300; ++attempt) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    sqlite3_sleep(100);
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE)
    throw CommandFailure("store " + store.shown + ": backup failed: " + sqlite3_errstr(rc));
  if (sqlite3_errcode(copy.db.get()) != SQLITE_OK)
    throw CommandFailure(copy_path + ": " + store::SqliteMessage(copy.db.get()));
}

// Opens the finished copy afresh, as a restore would; gives its message
// count once integrity_check has said "ok".
std::string CheckCopy(const std::string& copy_path) {
  const store::SqliteOpening copy = store::OpenSqlite(copy_path, SQLITE_OPEN_READWRITE);
  if (copy.code != SQLITE_OK)
    throw CommandFailure(copy_path + ": the copy does not open: " + store::SqliteMessage(copy.db.get()));
  const std::string integrity = QueryText(copy.db.get(), copy_path, "PRAGMA integrity_check");
  if (integrity != "ok") throw CommandFailure(copy_path + ": integrity_check of the copy: " + integrity);
  return QueryText(copy.db.get(), copy_path, "SELECT count(*) FROM CHAT");
}

}  // namespace

int RunBackup(const std::vector<std::string>& args) {
  const Arguments arguments = ParseArguments(args, {"--dir"}, {"--force"});
  if (arguments.help) {
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  if (arguments.positional.size() != 1) throw UsageError("backup needs exactly one FILE");
  const std::string& file = arguments.positional[0];
  const bool force = arguments.flags.count("--force") > 0;
  const StoreLocation store = SelectStore(arguments);
  if (store.postgres)
    throw CommandFailure("store " + store.shown +
                         ": backup copies SQLite stores only; back up a PostgreSQL store with pg_dump");
  if (!force && access(file.c_str(), F_OK) == 0) throw CommandFailure(file + ": exists (use --force to replace it)");

  // The copy is made beside FILE under another name and put in place only
  // when checked, so FILE is never a half-written store.
  PartialFile partial{file + ".partial-" + std::to_string(getpid())};
  unlink(partial.path.c_str());
  // The copy holds every poster's mail address: it is made no more readable
  // than the store before a byte is written to it.
  CreateFileLike(partial.path, store.connection_string);
  CopyStore(store, partial.path);
  const std::string count = CheckCopy(partial.path);
  if (force) {
    if (std::rename(partial.path.c_str(), file.c_str()) != 0)
      throw CommandFailure(file + ": " + std::strerror(errno));
  } else {
    // link() fails when FILE appeared meanwhile: nothing is overwritten.
    if (link(partial.path.c_str(), file.c_str()) != 0) throw CommandFailure(file + ": " + std::strerror(errno));
  }
  partial.keep = force;
  std::printf("backed up %s messages to %s (integrity_check: ok)\n", count.c_str(), file.c_str());
  FinishStandardOutput();
  return kExitSuccess;
}

}  // namespace chat::admin
