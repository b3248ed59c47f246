// The open SQLite store, and the one kept between sessions.
#include "store/sqlite/sqlite_database.h"

#include "store/connection_keeping.h"
#include "store/sqlite/sqlite_store.h"

namespace chat::store::sqlite {
namespace {

// What the process keeps between board operations.
std::unique_ptr<SqliteDatabase> kept;

// Closes a connection whose file may no longer be the store at its path:
// the close touches nothing there by name (it neither checkpoints nor
// removes the journals beside the path, which may belong to the store put
// in its place). What it committed stays in its write-ahead log.
void CloseStale(std::unique_ptr<SqliteDatabase> database) {
  sqlite3_db_config(database->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  database.reset();
}

}  // namespace

std::optional<StoreIdentity> IdentifyStore(const std::string& path) {
  const std::optional<platform::FileIdentity> file = platform::IdentifyFile(path);
  std::optional<platform::FileIdentity> directory = platform::IdentifyFile(DirectoryOf(path));
  if (!file || !directory) return std::nullopt;
  // Journals come and go in the directory: only the directory itself and
  // its permissions count.
  directory->change_seconds = directory->change_nanoseconds = 0;
  return StoreIdentity{*file, *directory};
}

bool SqliteDatabase::Settle() {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) sqlite3_reset(s);
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return sqlite3_get_autocommit(db) != 0;
}

std::unique_ptr<SqliteDatabase> TakeKeptDatabase(const std::string& path) {
  if (!kept) return nullptr;
  std::unique_ptr<SqliteDatabase> database = std::move(kept);
  if (database->path == path && database->identity && IdentifyStore(path) == database->identity) return database;
  CloseStale(std::move(database));
  return nullptr;
}

void ReleaseDatabase(std::unique_ptr<SqliteDatabase> database) {
  if (!ConnectionsKeptOpen()) return;  // closed as a CGI process closes it
  if (!database->Settle()) return CloseStale(std::move(database));
  if (database->wrote) {
    // Leaves the write-ahead log empty, as the close of chat.cgi's posting
    // does, so that no frame of this store waits beside a file that may be
    // replaced before the next request. A checkpoint that would have to
    // wait for readers is left to the next posting.
    sqlite3_busy_timeout(database->db, 0);
    sqlite3_wal_checkpoint_v2(database->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(database->db, kBusyTimeoutMilliseconds);
    database->wrote = false;
    database->identity = IdentifyStore(database->path);
  }
  if (kept) CloseStale(std::move(kept));
  kept = std::move(database);
}

}  // namespace chat::store::sqlite
