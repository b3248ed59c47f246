// SQLite backend: one module owns the statements; every value is bound.
#include "store/sqlite/sqlite_session.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/utf8.h"
#include "store/connection_keeping.h"
#include "store/sql_text.h"
#include "store/sqlite/sqlite_posting_rules.h"

namespace chat::store::sqlite {
namespace {

// The store's one select list: a row as RowToRecord reads it.
constexpr char kSelectMessages[] = "SELECT id, Name, address, kakikomi, Time FROM CHAT";
constexpr auto kReadMessage = JoinSql(kSelectMessages, " WHERE id = :id");
constexpr auto kNewestMessages = JoinSql(kSelectMessages, " ORDER BY id DESC LIMIT :count");
constexpr auto kAllMessages = JoinSql(kSelectMessages, " ORDER BY id");

MessageRecord RowToRecord(const Statement& s) {
  return MessageFromRow(s.Integer(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4));
}

// Binds a message's fields to the insert's :Name, :address, :kakikomi and
// :Time.
void BindMessage(Statement& s, const std::u16string& name, const std::u16string& address,
                 const std::u16string& kakikomi, const std::string& time_text) {
  s.BindText(":Name", platform::Utf16ToUtf8(name));
  s.BindText(":address", platform::Utf16ToUtf8(address));
  s.BindText(":kakikomi", platform::Utf16ToUtf8(kakikomi));
  s.BindText(":Time", time_text);
}

class SqliteSession final : public StoreSession {
 public:
  explicit SqliteSession(std::unique_ptr<SqliteDatabase> database)
      : database_(std::move(database)), db_(database_->db) {}
  ~SqliteSession() override { ReleaseDatabase(std::move(database_)); }

  // Through kept statements: every page runs both.
  // One file read in place: every page read costs no round trip, so the
  // plan changes nothing.
  void BeginReading(const std::optional<PagePlan>&) override { Prepared(database_->begin, "BEGIN").Run(); }
  void EndReading() override {
    if (!sqlite3_get_autocommit(db_)) Prepared(database_->commit, "COMMIT").Run();
  }
  void BeginPosting() override { Execute(db_, "PRAGMA synchronous = FULL"); }
  // data_version changes whenever another connection has committed, seen
  // as a read begins (the pragma begins one); the connection's own changes
  // are counted apart (total_changes). A kept connection serves only while
  // the file at the store's path is the one it opened (TakeKeptDatabase), so
  // the version also changes with a store put in its place, which a new
  // connection reads. A version that cannot be read proves nothing: none.
  std::optional<ContentVersion> Version() override {
    if (!ConnectionsKeptOpen()) return std::nullopt;
    try {
      const std::optional<std::int64_t> commits =
          Prepared(database_->data_version, "PRAGMA data_version").OptionalInteger();
      if (!commits) return std::nullopt;
      return ContentVersion{database_->serial, *commits, sqlite3_total_changes64(db_)};
    } catch (const StoreFailure&) {
      return std::nullopt;
    }
  }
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
    Statement& s = Prepared(database_->read, kReadMessage.data());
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

  std::vector<MessageRecord> NewestMessages(std::int64_t count) override {
    // SQLite reads a negative LIMIT as "no limit".
    if (count <= 0) return {};
    Statement s;
    s.Prepare(db_, kNewestMessages.data());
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
    s.Prepare(db_, kAllMessages.data());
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

  // The posting rules, each read or change in a transaction of its own.
  PostingRules ReadPostingRules() override {
    return InTransaction(db_, "BEGIN", [&] { return ReadRules(db_); });
  }
  void SetPostingRule(const std::string& name, std::optional<RuleValue> value) override {
    InTransaction(db_, "BEGIN IMMEDIATE", [&] {
      SetRule(db_, name, value);
      return 0;
    });
  }
  bool ChangeDenied(const std::string& kind, const std::string& pattern, bool add) override {
    return InTransaction(db_, "BEGIN IMMEDIATE", [&] { return sqlite::ChangeDenied(db_, kind, pattern, add); });
  }

 protected:
  void BeginImport() override { Execute(db_, "BEGIN IMMEDIATE"); }
  bool HoldsMessages() override {
    Statement any;
    any.Prepare(db_, "SELECT 1 FROM CHAT LIMIT 1");
    return any.OptionalInteger().has_value();
  }
  void ImportIntoEmpty(const std::vector<MessageRecord>& messages, std::int64_t id_counter) override {
    Statement s;
    s.Prepare(db_,
              "INSERT INTO CHAT (id, Name, address, kakikomi, Time) "
              "VALUES (:id, :Name, :address, :kakikomi, :Time)");
    for (const MessageRecord& m : messages) {
      s.BindInteger(":id", m.id);
      BindMessage(s, m.Name, m.address, m.kakikomi, StoredTimeText(m.Time));
      s.Step();
      s.Reset();
    }
    // The inserts have raised the counter to the highest imported id;
    // the old store's counter may stand above it.
    if (id_counter > 0) RaiseIdCounter(id_counter);
  }
  void CommitImport() override { Execute(db_, "COMMIT"); }
  void AbandonImport() noexcept override {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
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

  // The insert of a message, under the posting rules when `guard` is given,
  // in one write transaction.
  std::int64_t Insert(const NewMessage& message, const PostingGuard* guard) {
    Statement& s = Prepared(database_->insert,
                            "INSERT INTO CHAT (Name, address, kakikomi, Time) "
                            "VALUES (:Name, :address, :kakikomi, :Time)");
    return InTransaction(db_, "BEGIN IMMEDIATE", [&] {
      CheckedPosting checked;
      if (guard != nullptr) checked = CheckPosting(db_, *guard);
      BindMessage(s, message.Name, message.address, message.kakikomi, StoredTimeText(message.Time));
      s.Step();
      s.Reset();
      const auto id = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
      RecordPosting(db_, checked);
      database_->wrote = true;
      return id;
    });
  }

  Statement& After() { return Prepared(database_->after, "SELECT id FROM CHAT WHERE id > :id ORDER BY id LIMIT 1"); }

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

}  // namespace

std::unique_ptr<StoreSession> NewSqliteSession(std::unique_ptr<SqliteDatabase> database) {
  return std::make_unique<SqliteSession>(std::move(database));
}

}  // namespace chat::store::sqlite
