// SQLite backend: one module owns the statements; every value is bound.
#include "board/sqlite_store.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "board/sqlite_handle.h"
#include "board/sqlite_posting_rules.h"
#include "board/store_failure.h"
#include "gateway/request_failure.h"
#include "platform/file_identity.h"
#include "platform/utf8.h"

namespace chat::board {
namespace {

// What the system shows wrong with the place of the store at `path`: a
// read-only file system, a full disk, a directory it may not write, a
// file-size limit; empty when none holds. SQLite reports these faults only
// as "disk I/O error" or "unable to open database file".
std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string StorePlaceCondition(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  struct statvfs place {};
  if (statvfs(directory.c_str(), &place) == 0) {
    if ((place.f_flag & ST_RDONLY) != 0) return "the store's file system is read-only";
    if (place.f_bavail == 0) return "the store's disk is full";
  }
  if (access(directory.c_str(), W_OK) != 0) return "the store's directory is not writable";
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    return "files may grow to at most " + std::to_string(limit.rlim_cur) + " bytes";
  return {};
}

// SQLite's failure on `db` (or `code` when there is no connection), with
// the condition of the store's place for an I/O or open failure.
StoreFailure SqliteFailure(sqlite3* db, int code, const std::string& path) {
  if (db == nullptr) return StoreFailure(code, platform::Utf8ToUtf16(sqlite3_errstr(code)));
  const int number = sqlite3_extended_errcode(db);
  std::string message = sqlite3_errmsg(db);
  const int primary = number & 0xFF;
  if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) {
    const std::string condition = StorePlaceCondition(path);
    if (!condition.empty()) message += " (" + condition + ")";
  }
  return StoreFailure(number, platform::Utf8ToUtf16(message));
}

StoreFailure SqliteFailure(sqlite3* db, int code) {
  const char* path = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  return SqliteFailure(db, code, path != nullptr ? path : "");
}

[[noreturn]] void RaiseSqliteFailure(sqlite3* db, int code) { throw SqliteFailure(db, code); }

// The store file and its directory as they stand: a kept connection serves
// only while both are the ones it was opened on, unchanged.
struct StoreIdentity {
  platform::FileIdentity file;
  platform::FileIdentity directory;
  bool operator==(const StoreIdentity&) const = default;
};

std::optional<StoreIdentity> IdentifyStore(const std::string& path) {
  const std::optional<platform::FileIdentity> file = platform::IdentifyFile(path);
  std::optional<platform::FileIdentity> directory = platform::IdentifyFile(DirectoryOf(path));
  if (!file || !directory) return std::nullopt;
  // Journals come and go in the directory: only the directory itself and
  // its permissions count.
  directory->change_seconds = directory->change_nanoseconds = 0;
  return StoreIdentity{*file, *directory};
}

// A prepared statement, reset after every use so it holds no lock.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Prepare(sqlite3* db, const char* sql) {
    db_ = db;
    sqlite3_stmt* prepared = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    stmt_.reset(prepared);
    if (rc != SQLITE_OK) RaiseSqliteFailure(db, rc);
  }
  void BindInteger(const char* name, std::int64_t value) {
    Check(sqlite3_bind_int64(stmt_.get(), Index(name), value));
  }
  void BindText(const char* name, const std::string& utf8) {
    Check(sqlite3_bind_text(stmt_.get(), Index(name), utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
  }
  // Steps once; true when a row came back.
  bool Step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    StoreFailure failure = SqliteFailure(db_, rc);
    Reset();
    throw failure;
  }
  std::int64_t Integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
  // Valid until the statement steps or is reset.
  std::string_view Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    return text == nullptr ? std::string_view()
                           : std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), column)));
  }
  void Reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
  }
  // Runs a statement that gives no row to read.
  void Run() {
    while (Step()) {
    }
    Reset();
  }
  // Runs a statement that gives at most one integer; nullopt when none.
  std::optional<std::int64_t> OptionalInteger() {
    std::optional<std::int64_t> result;
    if (Step()) result = Integer(0);
    Reset();
    return result;
  }

 private:
  int Index(const char* name) const { return sqlite3_bind_parameter_index(stmt_.get(), name); }
  void Check(int rc) {
    if (rc != SQLITE_OK) RaiseSqliteFailure(db_, rc);
  }

  sqlite3* db_ = nullptr;
  SqliteStatementHandle stmt_;
};

// Runs a fixed statement that takes no value.
void Execute(sqlite3* db, const char* sql) {
  Statement s;
  s.Prepare(db, sql);
  s.Run();
}

// Runs `body` between `begin` and COMMIT; rolls back when it fails.
template <typename Body>
auto InTransaction(sqlite3* db, const char* begin, Body&& body) {
  Execute(db, begin);
  try {
    auto result = body();
    Execute(db, "COMMIT");
    return result;
  } catch (...) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// A row of id, Name, address, kakikomi, Time.
MessageRecord RowToRecord(const Statement& s) {
  MessageRecord record;
  record.id = s.Integer(0);
  record.Name = platform::Utf8ToUtf16(s.Text(1));
  record.address = platform::Utf8ToUtf16(s.Text(2));
  record.kakikomi = platform::Utf8ToUtf16(s.Text(3));
  record.Time = StoredTimeFromText(s.Text(4));
  return record;
}

// The open store: the connection and the statements prepared on it. A
// session uses it for one board operation; a long-lived process keeps it
// for the next one (KeepSqliteStoreOpen).
struct SqliteDatabase {
  SqliteDatabase(SqliteHandle opened, std::string file)
      : connection(std::move(opened)), db(connection.get()), path(std::move(file)) {}
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Back to rest for the next operation: no statement running, no
  // transaction open (a failed page leaves its snapshot open). False when
  // the connection cannot get there.
  bool Settle() {
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s))
      sqlite3_reset(s);
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return sqlite3_get_autocommit(db) != 0;
  }

  // Declared first, closed last: after the statements prepared on it.
  SqliteHandle connection;
  sqlite3* const db;
  std::string path;
  std::unique_ptr<Statement> begin, commit, after, before, read, insert;
  // The store's place when the connection was opened or last wrote to it.
  std::optional<StoreIdentity> identity;
  bool wrote = false;
};

void KeepOrClose(std::unique_ptr<SqliteDatabase> database);

class SqliteSession final : public StoreSession {
 public:
  explicit SqliteSession(std::unique_ptr<SqliteDatabase> database)
      : database_(std::move(database)), db_(database_->db) {}
  ~SqliteSession() override { KeepOrClose(std::move(database_)); }

  // Through kept statements: every page runs both.
  void BeginReading() override { Prepared(database_->begin, "BEGIN").Run(); }
  void EndReading() override {
    if (!sqlite3_get_autocommit(db_)) Prepared(database_->commit, "COMMIT").Run();
  }
  void BeginPosting() override { Execute(db_, "PRAGMA synchronous = FULL"); }
  void CheckTable() override { After(); }

  // The first and last ids are the neighbours of the ends of the id range,
  // so that a page prepares two statements for its walks, not four.
  std::optional<std::int64_t> FirstId() override { return IdAfter(std::numeric_limits<std::int64_t>::min()); }
  std::optional<std::int64_t> LastId() override { return IdBefore(std::numeric_limits<std::int64_t>::max()); }
  std::optional<std::int64_t> IdAfter(std::int64_t id) override {
    Statement& s = After();
    s.BindInteger(":id", id);
    return s.OptionalInteger();
  }
  std::optional<std::int64_t> IdBefore(std::int64_t id) override {
    Statement& s = Prepared(database_->before, "SELECT id FROM CHAT WHERE id < :id ORDER BY id DESC LIMIT 1");
    s.BindInteger(":id", id);
    return s.OptionalInteger();
  }
  // Through the statement the page's walk prepares anyway.
  bool HasId(std::int64_t id) override {
    return id != std::numeric_limits<std::int64_t>::min() && IdAfter(id - 1) == id;
  }
  MessageRecord ReadMessage(std::int64_t id) override {
    Statement& s = Prepared(database_->read, "SELECT id, Name, address, kakikomi, Time FROM CHAT WHERE id = :id");
    s.BindInteger(":id", id);
    MessageRecord record;
    record.id = id;
    if (s.Step()) record = RowToRecord(s);
    s.Reset();
    return record;
  }
  std::int64_t InsertMessage(const NewMessage& message) override { return Insert(message, nullptr); }
  std::int64_t InsertPosting(const NewMessage& message, const PostingGuard& guard) override {
    return Insert(message, &guard);
  }

  store::PostingRules ReadPostingRules() override {
    return InTransaction(db_, "BEGIN", [&] { return ReadSqliteRules(db_); });
  }
  void SetPostingRule(const std::string& name, std::optional<store::RuleValue> value) override {
    Statement set;
    InTransaction(db_, "BEGIN IMMEDIATE", [&] {
      MakeSqliteRulesTables(db_);
      if (value) {
        set.Prepare(db_, "INSERT INTO CHAT_RULES (kind, name, value) VALUES ('rule', :name, :value) "
                         "ON CONFLICT (kind, name) DO UPDATE SET value = excluded.value");
        set.BindInteger(":value", *value);
      } else {
        set.Prepare(db_, "DELETE FROM CHAT_RULES WHERE kind = 'rule' AND name = :name");
      }
      set.BindText(":name", name);
      set.Run();
      return 0;
    });
  }
  bool ChangeDenied(const std::string& kind, const std::string& pattern, bool add) override {
    Statement change;
    return InTransaction(db_, "BEGIN IMMEDIATE", [&] {
      MakeSqliteRulesTables(db_);
      change.Prepare(db_, add ? "INSERT OR IGNORE INTO CHAT_RULES (kind, name) VALUES (:kind, :pattern)"
                              : "DELETE FROM CHAT_RULES WHERE kind = :kind AND name = :pattern");
      change.BindText(":kind", kind);
      change.BindText(":pattern", pattern);
      change.Run();
      return sqlite3_changes(db_) > 0;
    });
  }

 private:
  // The insert of a message, under the posting rules when `guard` is given,
  // in one write transaction.
  std::int64_t Insert(const NewMessage& message, const PostingGuard* guard) {
    Statement& s = Prepared(database_->insert,
                            "INSERT INTO CHAT (Name, address, kakikomi, Time) "
                            "VALUES (:Name, :address, :kakikomi, :Time)");
    return InTransaction(db_, "BEGIN IMMEDIATE", [&] {
      CheckedPosting checked;
      if (guard != nullptr) checked = CheckSqlitePosting(db_, *guard);
      s.BindText(":Name", platform::Utf16ToUtf8(message.Name));
      s.BindText(":address", platform::Utf16ToUtf8(message.address));
      s.BindText(":kakikomi", platform::Utf16ToUtf8(message.kakikomi));
      s.BindText(":Time", StoredTimeText(message.Time));
      s.Step();
      s.Reset();
      const auto id = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
      RecordSqlitePosting(db_, checked);
      database_->wrote = true;
      return id;
    });
  }

 public:

  std::vector<MessageRecord> NewestMessages(std::int64_t count) override {
    // SQLite reads a negative LIMIT as "no limit".
    if (count <= 0) return {};
    Statement s;
    s.Prepare(db_, "SELECT id, Name, address, kakikomi, Time FROM CHAT ORDER BY id DESC LIMIT :count");
    s.BindInteger(":count", count);
    std::vector<MessageRecord> records;
    while (s.Step()) records.push_back(RowToRecord(s));
    return records;
  }

  std::vector<std::int64_t> DeleteMessages(const std::vector<std::int64_t>& ids) override {
    Statement s;
    s.Prepare(db_, "DELETE FROM CHAT WHERE id = :id");
    return InTransaction(db_, "BEGIN IMMEDIATE", [&] {
      std::vector<std::int64_t> removed;
      for (std::int64_t id : ids) {
        s.BindInteger(":id", id);
        s.Step();
        s.Reset();
        if (sqlite3_changes(db_) > 0) removed.push_back(id);
      }
      std::sort(removed.begin(), removed.end());
      removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
      return removed;
    });
  }

  void ForEachMessage(const std::function<void(const MessageRecord&)>& visit) override {
    Statement s;
    s.Prepare(db_, "SELECT id, Name, address, kakikomi, Time FROM CHAT ORDER BY id");
    InTransaction(db_, "BEGIN", [&] {
      while (s.Step()) visit(RowToRecord(s));
      s.Reset();
      return 0;
    });
  }

  // AUTOINCREMENT keeps the counter in sqlite_sequence; a table made
  // without it (by hand) has none, and its highest id stands in.
  std::int64_t IdCounter() override {
    Statement s;
    s.Prepare(db_, HasSequenceTable()
                       ? "SELECT max(COALESCE((SELECT max(seq) FROM sqlite_sequence WHERE name = 'CHAT' COLLATE "
                         "NOCASE), 0), COALESCE((SELECT max(id) FROM CHAT), 0))"
                       : "SELECT COALESCE(max(id), 0) FROM CHAT");
    return s.OptionalInteger().value_or(0);
  }

  void ImportMessages(const std::vector<MessageRecord>& messages, std::int64_t id_counter) override {
    Statement any;
    any.Prepare(db_, "SELECT 1 FROM CHAT LIMIT 1");
    Statement s;
    s.Prepare(db_,
              "INSERT INTO CHAT (id, Name, address, kakikomi, Time) "
              "VALUES (:id, :Name, :address, :kakikomi, :Time)");
    InTransaction(db_, "BEGIN IMMEDIATE", [&] {
      if (any.OptionalInteger())
        throw StoreFailure(gateway::kInvalidArgument, u"the store already holds messages");
      for (const MessageRecord& m : messages) {
        s.BindInteger(":id", m.id);
        s.BindText(":Name", platform::Utf16ToUtf8(m.Name));
        s.BindText(":address", platform::Utf16ToUtf8(m.address));
        s.BindText(":kakikomi", platform::Utf16ToUtf8(m.kakikomi));
        s.BindText(":Time", StoredTimeText(m.Time));
        s.Step();
        s.Reset();
      }
      // The inserts have raised the counter to the highest imported id;
      // the old store's counter may stand above it.
      if (id_counter > 0) RaiseIdCounter(id_counter);
      return 0;
    });
  }

 private:
  bool HasSequenceTable() {
    Statement s;
    s.Prepare(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'");
    return s.OptionalInteger().has_value();
  }

  // Ordinary statements on sqlite_sequence are how SQLite lets a counter be
  // set; the row is made when the table has given out no id yet.
  void RaiseIdCounter(std::int64_t id_counter) {
    Statement raise;
    raise.Prepare(db_,
                  "UPDATE sqlite_sequence SET seq = :counter WHERE name = 'CHAT' COLLATE NOCASE AND seq < :counter");
    raise.BindInteger(":counter", id_counter);
    raise.Step();
    Statement add;
    add.Prepare(db_,
                "INSERT INTO sqlite_sequence (name, seq) SELECT name, :counter FROM sqlite_master "
                "WHERE type = 'table' AND name = 'CHAT' COLLATE NOCASE "
                "AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'CHAT' COLLATE NOCASE)");
    add.BindInteger(":counter", id_counter);
    add.Step();
  }

  Statement& After() { return Prepared(database_->after, "SELECT id FROM CHAT WHERE id > :id ORDER BY id LIMIT 1"); }

  // Statements are prepared on first use, so a request pays only for those
  // it runs.
  Statement& Prepared(std::unique_ptr<Statement>& slot, const char* sql) {
    if (!slot) {
      auto statement = std::make_unique<Statement>();
      statement->Prepare(db_, sql);
      slot = std::move(statement);
    }
    return *slot;
  }
  std::unique_ptr<SqliteDatabase> database_;
  sqlite3* db_;
};

// What the process keeps between board operations (KeepSqliteStoreOpen).
bool keep_open = false;
std::unique_ptr<SqliteDatabase> kept;

// Closes a connection whose file may no longer be the store at its path:
// the close touches nothing there by name (it neither checkpoints nor
// removes the journals beside the path, which may belong to the store put
// in its place). What it committed stays in its write-ahead log.
void CloseStale(std::unique_ptr<SqliteDatabase> database) {
  sqlite3_db_config(database->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  database.reset();
}

void KeepOrClose(std::unique_ptr<SqliteDatabase> database) {
  if (!keep_open) return;  // closed as a CGI process closes it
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

// The kept connection when it is on `path` and the store file and its
// directory are still the ones it was opened on, unchanged (same file,
// permissions and owner, not written by anyone else since); else nothing,
// and a kept connection is closed.
std::unique_ptr<SqliteDatabase> TakeKept(const std::string& path) {
  if (!kept) return nullptr;
  std::unique_ptr<SqliteDatabase> database = std::move(kept);
  if (database->path == path && database->identity && IdentifyStore(path) == database->identity) return database;
  CloseStale(std::move(database));
  return nullptr;
}

}  // namespace

void KeepSqliteStoreOpen() { keep_open = true; }

std::unique_ptr<StoreSession> OpenSqliteSession(const std::string& path) {
  if (std::unique_ptr<SqliteDatabase> database = TakeKept(path))
    return std::make_unique<SqliteSession>(std::move(database));
  // Before SQLite's first use in the process (later it has no effect):
  // no bulk page cache per connection, since the bulk's 20 slots are all
  // touched when it is made, 16 page faults in a process that reads a
  // handful of pages; and, the program having one thread, no mutexes and no
  // memory statistics, which cost a lock around every allocation.
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
  // Taken before the file is opened: a file put in its place meanwhile
  // differs from it, and the next operation opens the store afresh.
  std::optional<StoreIdentity> identity;
  if (keep_open) identity = IdentifyStore(path);
  SqliteOpening opened = OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (opened.code != SQLITE_OK) throw SqliteFailure(opened.db.get(), opened.code, path);
  sqlite3_busy_timeout(opened.db.get(), kBusyTimeoutMilliseconds);
  auto database = std::make_unique<SqliteDatabase>(std::move(opened.db), path);
  database->identity = identity;
  return std::make_unique<SqliteSession>(std::move(database));
}

}  // namespace chat::board
