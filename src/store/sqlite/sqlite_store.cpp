// Opening an SQLite store, kept or afresh, and making a new one.
#include "store/sqlite/sqlite_store.h"

#include "platform/utf8.h"
#include "store/connection_keeping.h"
#include "store/sqlite/sqlite_database.h"
#include "store/sqlite/sqlite_posting_rules.h"
#include "store/sqlite/sqlite_session.h"

namespace chat::store {
namespace {

// Before SQLite's first use in the process (later it has no effect): no
// bulk page cache per connection, since the bulk's 20 slots are all touched
// when it is made, 16 page faults in a process that reads a handful of
// pages; and, the program having one thread, no mutexes and no memory
// statistics, which cost a lock around every allocation.
void ConfigureSqliteOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

// The failure of `step` of making the store: SQLite's code, the step and
// SQLite's message.
[[noreturn]] void RaiseCreateFailure(sqlite3* db, int code, const char* step) {
  throw StoreFailure(code, platform::Utf8ToUtf16(std::string(step) + ": " + SqliteMessage(db)),
                     platform::FailureSource::kSqlite);
}

}  // namespace

std::unique_ptr<StoreSession> OpenSqliteSession(const std::string& path) {
  if (std::unique_ptr<sqlite::SqliteDatabase> database = sqlite::TakeKeptDatabase(path))
    return sqlite::NewSqliteSession(std::move(database));
  ConfigureSqliteOnce();
  // Taken before the file is opened: a file put in its place meanwhile
  // differs from it, and the next operation opens the store afresh.
  std::optional<sqlite::StoreIdentity> identity;
  if (ConnectionsKeptOpen()) identity = sqlite::IdentifyStore(path);
  SqliteOpening opened = OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (opened.code != SQLITE_OK) throw sqlite::SqliteFailure(opened.db.get(), opened.code, path);
  sqlite3_busy_timeout(opened.db.get(), kBusyTimeoutMilliseconds);
  auto database = std::make_unique<sqlite::SqliteDatabase>(std::move(opened.db), path);
  database->identity = identity;
  return sqlite::NewSqliteSession(std::move(database));
}

void CreateSqliteStore(const std::string& path) {
  const SqliteOpening opened = OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* const db = opened.db.get();
  if (opened.code != SQLITE_OK) RaiseCreateFailure(db, opened.code, "cannot open");
  sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
  int rc = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) RaiseCreateFailure(db, rc, "setting WAL journal mode");
  rc = sqlite3_exec(db, kSqliteSchema, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) RaiseCreateFailure(db, rc, "creating table CHAT");
  try {
    sqlite::InTransaction(db, "BEGIN IMMEDIATE", [&] {
      sqlite::MakeRulesTable(db);
      return 0;
    });
  } catch (const StoreFailure& failure) {
    throw StoreFailure(failure.Number, u"creating the posting rules' tables: " + failure.Description);
  }
}

}  // namespace chat::store
