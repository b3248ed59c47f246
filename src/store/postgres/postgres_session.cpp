// PostgreSQL backend over libpq: the reading view's snapshot with its
// read-ahead, the posting's durable insert, and the operator's operations.
#include "store/postgres/postgres_session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "store/postgres/postgres_posting_rules.h"
#include "store/postgres/postgres_read_ahead.h"
#include "store/sql_text.h"
#include "store/store_failure.h"

namespace chat::store::postgres {
namespace {

// The store's one select list: a row as RowToRecord reads it, the time in
// its stored text form.
constexpr char kSelectMessages[] =
    "SELECT id, name, address, kakikomi, to_char(time, 'YYYY-MM-DD HH24:MI:SS') FROM chat";
constexpr auto kReadMessage = JoinSql(kSelectMessages, " WHERE id = $1");
constexpr auto kNewestMessages = JoinSql(kSelectMessages, " ORDER BY id DESC LIMIT $1");
constexpr auto kAllMessages = JoinSql(kSelectMessages, " ORDER BY id");
// The records at and before $1 with their fields, and the ids after it.
constexpr auto kReadAround = JoinSql("(", kSelectMessages,
                                     " WHERE id <= $1 ORDER BY id DESC LIMIT $2) UNION ALL "
                                     "(SELECT id, NULL, NULL, NULL, NULL FROM chat WHERE id > $1 ORDER BY id LIMIT $3)");
constexpr const char* kFirstId = "SELECT id FROM chat ORDER BY id LIMIT 1";

// A row of the select list, from column 0.
MessageRecord RowToRecord(const Libpq& pq, const PGresult* result, int row) {
  const auto text = [&](int column) {
    return std::string_view(pq.PQgetvalue(result, row, column),
                            static_cast<size_t>(pq.PQgetlength(result, row, column)));
  };
  return MessageFromRow(ParseId(pq.PQgetvalue(result, row, 0)), text(1), text(2), text(3), text(4));
}

// The records at and before `anchor` and the ids after it, of a result of
// kReadAround or of the newest records.
RowsAround RowsAroundOf(const Libpq& pq, const PGresult* result, std::int64_t anchor) {
  RowsAround rows;
  for (int row = 0; row < pq.PQntuples(result); ++row) {
    const std::int64_t id = ParseId(pq.PQgetvalue(result, row, 0));
    if (id <= anchor)
      rows.at_and_before.push_back(RowToRecord(pq, result, row));
    else
      rows.after.push_back(id);
  }
  return rows;
}

class PostgresSession final : public StoreSession, private ReadAheadSource {
 public:
  explicit PostgresSession(std::unique_ptr<PostgresConnection> connection)
      : connection_(std::move(connection)), pq_(connection_->pq()), read_ahead_(*this) {}
  ~PostgresSession() override { ReleaseConnection(std::move(connection_)); }

  // The snapshot begins with the view's first read, in the same round trip;
  // for a planned page, that read is the whole page's and ends it.
  void BeginReading(const std::optional<PagePlan>& plan) override {
    read_ahead_.Begin();
    mode_ = Mode::kSnapshotToBegin;
    plan_ = plan;
  }
  void EndReading() override {
    mode_ = Mode::kIdle;
    plan_.reset();
    read_ahead_.End();
    if (!connection_->OutsideTransaction()) connection_->Command("COMMIT");
  }
  // The insert runs in a transaction of its own, bounded like the page's;
  // it begins with the table check, in the same round trip, which also takes
  // the posting lock and reads the posting rules.
  void BeginPosting() override {
    read_ahead_.End();
    mode_ = Mode::kPosting;
  }
  void CheckTable() override {
    if (mode_ != Mode::kPosting) {
      Run("SELECT id FROM chat LIMIT 0", {});
      return;
    }
    rules_ = BeginPostingUnderRules(*connection_,
                                    "BEGIN; " + connection_->TransactionBound() + "; SELECT id FROM chat LIMIT 0");
  }

  std::optional<std::int64_t> FirstId() override { return read_ahead_.FirstId(); }
  std::optional<std::int64_t> LastId() override { return read_ahead_.LastId(); }
  std::optional<std::int64_t> IdAfter(std::int64_t id) override { return read_ahead_.IdAfter(id); }
  std::optional<std::int64_t> IdBefore(std::int64_t id) override { return read_ahead_.IdBefore(id); }
  bool HasId(std::int64_t id) override { return read_ahead_.HasId(id); }
  MessageRecord ReadMessage(std::int64_t id) override { return read_ahead_.Message(id); }

  // Committed durably by the server's settings before it returns.
  std::int64_t InsertMessage(const NewMessage& message) override {
    Result result = Run(
        "INSERT INTO chat (name, address, kakikomi, time) VALUES ($1, $2, $3, $4::timestamp) RETURNING id",
        {Text(message.Name), Text(message.address), Text(message.kakikomi), Utf8(StoredTimeText(message.Time))});
    return Commit(ParseId(pq_.PQgetvalue(result.get(), 0, 0)));
  }
  // The rules were read with the table check.
  std::int64_t InsertPosting(const NewMessage& message, const PostingGuard& guard) override {
    if (!rules_) connection_->RaiseResult(nullptr);
    const StoredRules rules = std::move(*rules_);
    rules_.reset();
    const std::optional<std::int64_t> id = InsertUnderRules(*connection_, message, guard, rules);
    return id ? Commit(*id) : InsertMessage(message);
  }

  std::vector<MessageRecord> NewestMessages(std::int64_t count) override {
    Result result = Run(kNewestMessages.data(), {Integer(count)});
    std::vector<MessageRecord> records;
    for (int row = 0; row < pq_.PQntuples(result.get()); ++row) records.push_back(RowToRecord(pq_, result.get(), row));
    return records;
  }

  std::vector<std::int64_t> DeleteMessages(const std::vector<std::int64_t>& ids) override {
    // One statement: all or none, one round trip.
    std::string list = "{";
    for (std::int64_t id : ids) {
      if (list.size() > 1) list += ',';
      list += std::to_string(id);
    }
    list += "}";
    Result result = Run("DELETE FROM chat WHERE id = ANY ($1::bigint[]) RETURNING id", {Utf8(list)});
    std::vector<std::int64_t> removed;
    for (int row = 0; row < pq_.PQntuples(result.get()); ++row)
      removed.push_back(ParseId(pq_.PQgetvalue(result.get(), row, 0)));
    std::sort(removed.begin(), removed.end());
    return removed;
  }

  // One statement is one snapshot.
  void ForEachMessage(const std::function<void(const MessageRecord&)>& visit) override {
    connection_->ForEachRow(kAllMessages.data(), [&](const PGresult* row) { visit(RowToRecord(pq_, row, 0)); });
  }

  // The identity sequence has given out every id up to its last value; an
  // id stored by hand past it counts too.
  std::int64_t IdCounter() override {
    Result result = Run(
        "SELECT GREATEST(pg_sequence_last_value(pg_get_serial_sequence('chat', 'id')::regclass), "
        "(SELECT max(id) FROM chat), 0)",
        {});
    return ParseId(pq_.PQgetvalue(result.get(), 0, 0));
  }

  PostingRules ReadPostingRules() override {
    read_ahead_.End();
    return ReadRules(*connection_);
  }
  void SetPostingRule(const std::string& name, std::optional<RuleValue> value) override {
    SetRule(*connection_, name, value);
  }
  bool ChangeDenied(const std::string& kind, const std::string& pattern, bool add) override {
    return postgres::ChangeDenied(*connection_, kind, pattern, add);
  }

 protected:
  void BeginImport() override {
    read_ahead_.End();
    connection_->Command("BEGIN");
    // No posting may slip in between the check and the inserts.
    connection_->Command("LOCK TABLE chat IN SHARE ROW EXCLUSIVE MODE");
  }
  bool HoldsMessages() override { return pq_.PQntuples(Run("SELECT 1 FROM chat LIMIT 1", {}).get()) > 0; }
  void ImportIntoEmpty(const std::vector<MessageRecord>& messages, std::int64_t id_counter) override {
    connection_->Prepare(
        "INSERT INTO chat (id, name, address, kakikomi, time) VALUES ($1, $2, $3, $4, $5::timestamp)");
    for (const MessageRecord& m : messages)
      connection_->RunPrepared(
          {Integer(m.id), Text(m.Name), Text(m.address), Text(m.kakikomi), Utf8(StoredTimeText(m.Time))});
    // Later postings get ids above the imported ones and the old store's
    // counter, and never an id this sequence has already given.
    Run("SELECT setval(s.seq, t.top) "
        "FROM (SELECT pg_get_serial_sequence('chat', 'id')::regclass AS seq) s, "
        "LATERAL (SELECT GREATEST($1::bigint, (SELECT max(id) FROM chat), pg_sequence_last_value(s.seq)) AS top) t "
        "WHERE t.top >= 1",
        {Integer(id_counter)});
  }
  void CommitImport() override { connection_->Command("COMMIT"); }
  // A connection that cannot roll back is closed with the session.
  void AbandonImport() noexcept override { connection_->RollBackQuietly(); }

 private:
  // Where the session stands: a reading view whose snapshot begins with its
  // first read, a reading view within its snapshot, a planned page read
  // whole (its snapshot ended), or a posting whose transaction the table
  // check begins and the insert commits.
  enum class Mode { kIdle, kSnapshotToBegin, kReading, kPageRead, kPosting };

  // --- what the read-ahead reads ------------------------------------------

  FirstRead ReadFirstId() override {
    FirstRead read;
    Result result;
    if (mode_ == Mode::kSnapshotToBegin && plan_ && !plan_->start) {
      // The newest page's statements take no value: they go as one text of
      // the simple protocol, which costs the server less than a pipeline of
      // parsed statements, the snapshot ended in it.
      std::vector<Result> results = BeginWith({kFirstId, NewestRecordsSql()}, true);
      read.around = RowsAroundOf(pq_, results[1].get(), std::numeric_limits<std::int64_t>::max());
      result = std::move(results[0]);
    } else if (mode_ == Mode::kSnapshotToBegin && plan_) {
      const std::int64_t anchor = PlannedAnchor(*plan_);
      std::vector<Result> results = ReadWholePage(anchor);
      read.around = RowsAroundOf(pq_, results[1].get(), anchor);
      result = std::move(results[0]);
    } else if (mode_ == Mode::kSnapshotToBegin) {
      // The snapshot's first round trip also reads the newest records,
      // which a first page shows next; a page elsewhere reads its own.
      std::vector<Result> results = BeginWith({kFirstId, NewestRecordsSql()});
      read.around = RowsAroundOf(pq_, results[1].get(), std::numeric_limits<std::int64_t>::max());
      result = std::move(results[0]);
    } else {
      result = Run(kFirstId, {});
    }
    if (pq_.PQntuples(result.get()) > 0) read.first = ParseId(pq_.PQgetvalue(result.get(), 0, 0));
    return read;
  }
  RowsAround ReadAround(std::int64_t anchor) override {
    Result result = Run(kReadAround.data(), {Integer(anchor), Integer(kRowsBack), Integer(kIdsForward)});
    return RowsAroundOf(pq_, result.get(), anchor);
  }
  std::vector<std::int64_t> ReadIdsAfter(std::int64_t id) override {
    Result result = Run("SELECT id FROM chat WHERE id > $1 ORDER BY id LIMIT $2", {Integer(id), Integer(kIdsForward)});
    std::vector<std::int64_t> ids;
    for (int row = 0; row < pq_.PQntuples(result.get()); ++row) ids.push_back(ParseId(pq_.PQgetvalue(result.get(), row, 0)));
    return ids;
  }
  std::optional<MessageRecord> ReadRecord(std::int64_t id) override {
    Result result = Run(kReadMessage.data(), {Integer(id)});
    if (pq_.PQntuples(result.get()) == 0) return std::nullopt;
    return RowToRecord(pq_, result.get(), 0);
  }

  // --- statements ----------------------------------------------------------

  // Ends a posting: its transaction committed durably by the server's
  // settings; gives the message's `id`.
  std::int64_t Commit(std::int64_t id) {
    if (!connection_->OutsideTransaction()) connection_->Command("COMMIT");
    mode_ = Mode::kIdle;
    return id;
  }

  // The id a planned page's read is around: the start when it can be an id
  // (Recordset::Find seeks no other), else the greatest, which reads the
  // newest records (a page whose start matches nothing needs none).
  static std::int64_t PlannedAnchor(const PagePlan& plan) {
    const bool id = plan.start && std::isfinite(*plan.start) && *plan.start == std::floor(*plan.start) &&
                    std::fabs(*plan.start) < 9.0e18;
    return id ? static_cast<std::int64_t>(*plan.start) : std::numeric_limits<std::int64_t>::max();
  }

  // A planned page in one round trip: its snapshot begins, bounded, reads
  // the first id and the records around `anchor`, and ends, all in one
  // pipeline; gives the two reads' results. What they hold is all the
  // page's walk asks (postgres_read_ahead.h), so nothing is read after.
  std::vector<Result> ReadWholePage(std::int64_t anchor) {
    mode_ = Mode::kPageRead;
    const std::string bound = connection_->TransactionBound();
    std::vector<Result> results = connection_->Pipeline({
        {"BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY", {}},
        {bound.c_str(), {}},
        {kFirstId, {}},
        {kReadAround.data(), {Integer(anchor), Integer(kRowsBack), Integer(kIdsForward)}},
        {"COMMIT", {}},
    });
    std::vector<Result> reads;
    reads.push_back(std::move(results[2]));
    reads.push_back(std::move(results[3]));
    return reads;
  }

  // The records at and before the last id with their fields, as kReadAround
  // reads them for the greatest anchor; the number is the board's own.
  static std::string NewestRecordsSql() {
    return std::string(kSelectMessages) + " ORDER BY id DESC LIMIT " + std::to_string(kRowsBack);
  }

  // The snapshot's first statements: the transaction and its bound.
  std::string BeginSnapshot() const {
    return "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY; " + connection_->TransactionBound();
  }

  // Begins the snapshot and runs the statements `sql`, which take no value,
  // in the same round trip, and with `end` ends it there too (a planned
  // page's one read); gives their results.
  std::vector<Result> BeginWith(const std::vector<std::string>& sql, bool end = false) {
    mode_ = end ? Mode::kPageRead : Mode::kReading;
    std::string text = BeginSnapshot();
    for (const std::string& statement : sql) text += "; " + statement;
    if (end) text += "; COMMIT";
    std::vector<Result> results = connection_->SimpleAll(text);
    // BEGIN and SET first, COMMIT last.
    if (results.size() != sql.size() + 2 + (end ? 1 : 0)) connection_->RaiseResult(nullptr);
    if (end) {
      connection_->Check(results.back().get(), PGRES_COMMAND_OK);
      results.pop_back();
    }
    results.erase(results.begin(), results.begin() + 2);
    for (const Result& result : results) connection_->Check(result.get(), PGRES_TUPLES_OK);
    return results;
  }

  // Runs `sql` with its $n parameters, in the snapshot when one is to begin.
  // After a planned page's one read, whose snapshot has ended, nothing more
  // is read: a walk past the page fails as a walk past the table's end does.
  Result Run(const char* sql, const std::vector<Parameter>& parameters) {
    if (mode_ == Mode::kPageRead) RaiseNoCurrentRecord();
    if (mode_ == Mode::kSnapshotToBegin) {
      mode_ = Mode::kReading;
      connection_->Command(BeginSnapshot());
    }
    return connection_->Run(sql, parameters);
  }

  std::unique_ptr<PostgresConnection> connection_;
  const Libpq& pq_;
  Mode mode_ = Mode::kIdle;
  std::optional<PagePlan> plan_;
  ReadAhead read_ahead_;
  // What a posting's table check read, until its insert.
  std::optional<StoredRules> rules_;
};

}  // namespace

std::unique_ptr<StoreSession> NewPostgresSession(std::unique_ptr<PostgresConnection> connection) {
  return std::make_unique<PostgresSession>(std::move(connection));
}

}  // namespace chat::store::postgres
