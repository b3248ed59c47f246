// PostgreSQL backend over libpq: every value is a bound $n parameter, every
// result text; one physical connection per process.
#include "board/postgres_store.h"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <vector>

#include "board/libpq_library.h"
#include "board/store_failure.h"
#include "gateway/request_failure.h"
#include "platform/utf8.h"

namespace chat::board {
namespace {

// The server gives these when a connection cannot be made or is lost.
constexpr const char* kUnableToConnect = "08001";
constexpr const char* kConnectionFailure = "08006";

// Read-ahead of the reading view: the records at and before a position with
// their fields (a page of 10 and the id that starts the older page), and the
// ids after it (the walk to the newer page's start and the end beyond it).
constexpr int kRowsBack = 11;
constexpr int kIdsForward = 21;

constexpr const char* kTimeText = "to_char(time, 'YYYY-MM-DD HH24:MI:SS')";

// A description fit for the error page: one line, without the password.
std::u16string SafeDescription(std::string message, const std::string& password) {
  if (!password.empty()) {
    for (size_t at = message.find(password); at != std::string::npos; at = message.find(password, at))
      message.replace(at, password.size(), "********");
  }
  std::string line;
  for (char c : message) {
    if (c == '\n' || c == '\r' || c == '\t') {
      if (!line.empty() && line.back() != ' ') line.push_back(' ');
    } else {
      line.push_back(c);
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return platform::Utf8ToUtf16(line);
}

[[noreturn]] void Raise(const char* state, const std::string& message, const std::string& password) {
  const std::string code = state;
  throw StoreFailure(SqlStateNumber(state),
                     SafeDescription(message, password) + platform::Utf8ToUtf16(" (SQLSTATE " + code + ")"));
}

// Owners of a PGresult and a PGconn. Each holds the libpq function that
// frees it, resolved when libpq was loaded, so freeing cannot fail.
struct ResultClearer {
  decltype(Libpq::PQclear) clear = nullptr;
  void operator()(PGresult* result) const noexcept { clear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;
Result OwnedResult(const Libpq& pq, PGresult* result) { return Result(result, ResultClearer{pq.PQclear}); }

struct ConnectionCloser {
  decltype(Libpq::PQfinish) finish = nullptr;
  void operator()(PGconn* connection) const noexcept { finish(connection); }
};
using PgConnection = std::unique_ptr<PGconn, ConnectionCloser>;

std::int64_t ParseId(const char* text) {
  std::int64_t value = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

std::string IdText(std::int64_t id) { return std::to_string(id); }

// A row of id, name, address, kakikomi, time text, from column 0.
MessageRecord RowToRecord(const Libpq& pq, const PGresult* result, int row) {
  const auto text = [&](int column) {
    return std::string_view(pq.PQgetvalue(result, row, column),
                            static_cast<size_t>(pq.PQgetlength(result, row, column)));
  };
  MessageRecord record;
  record.id = ParseId(pq.PQgetvalue(result, row, 0));
  record.Name = platform::Utf8ToUtf16(text(1));
  record.address = platform::Utf8ToUtf16(text(2));
  record.kakikomi = platform::Utf8ToUtf16(text(3));
  record.Time = StoredTimeFromText(text(4));
  return record;
}

// One parameter. Texts go in binary form, which for the type text is the
// UTF-8 bytes with an explicit length: a character the server cannot hold
// (U+0000) is refused by the server instead of cutting the text short.
struct Parameter {
  std::string value;
  bool binary = false;
};
Parameter Integer(std::int64_t value) { return {IdText(value), false}; }
Parameter Text(std::u16string_view value) { return {platform::Utf16ToUtf8(value), true}; }
Parameter Utf8(std::string value) { return {std::move(value), false}; }

// Parameters as the three arrays libpq takes.
struct ParameterArrays {
  explicit ParameterArrays(const std::vector<Parameter>& parameters) {
    for (const Parameter& p : parameters) {
      values.push_back(p.value.c_str());
      lengths.push_back(static_cast<int>(p.value.size()));
      formats.push_back(p.binary ? 1 : 0);
    }
  }
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
};

// The connection a process keeps between its sessions.
struct KeptConnection {
  std::string url;
  PgConnection connection;
};
KeptConnection kept;

// The password the URI (or libpq's defaults) carries, to keep it out of
// every description; nullopt when the URI does not parse.
std::optional<std::string> PasswordOf(const Libpq& pq, const std::string& url) {
  char* error = nullptr;
  PQconninfoOption* options = pq.PQconninfoParse(url.c_str(), &error);
  if (options == nullptr) {
    pq.PQfreemem(error);
    return std::nullopt;
  }
  std::string password;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option)
    if (std::string_view(option->keyword) == "password" && option->val != nullptr) password = option->val;
  pq.PQconninfoFree(options);
  return password;
}

// The password of `url`; a URI that does not parse is refused with a message
// of our own, since libpq's would quote the malformed part, which may be the
// password.
std::string CheckedPasswordOf(const Libpq& pq, const std::string& url) {
  std::optional<std::string> password = PasswordOf(pq, url);
  if (!password) Raise(kUnableToConnect, "CHAT_DATABASE_URL is not a valid PostgreSQL connection URI", "");
  return std::move(*password);
}

// Whether a kept connection may serve the next session. An idle connection
// has nothing to say (the board listens for no notification): any input on
// it, or its end, means that the server ended it (a restart, an
// administrator) or changed something under it, and a new connection
// serves instead. One poll, no round trip; a connection lost without a
// word is found out by the next statement, which costs that request its
// page.
bool StillConnected(const Libpq& pq, const PGconn* connection) {
  if (pq.PQstatus(connection) != CONNECTION_OK || pq.PQtransactionStatus(connection) != PQTRANS_IDLE) return false;
  pollfd socket{pq.PQsocket(connection), POLLIN, 0};
  return poll(&socket, 1, 0) == 0;
}

PgConnection Connect(const Libpq& pq, const std::string& url, const std::string& password) {
  // Keys after "dbname" override the URI: the client encoding is always
  // UTF-8, whatever the URI or the environment say.
  const char* keys[] = {"fallback_application_name", "dbname", "client_encoding", nullptr};
  const char* values[] = {"chat", url.c_str(), "UTF8", nullptr};
  PgConnection connection(pq.PQconnectdbParams(keys, values, 1), ConnectionCloser{pq.PQfinish});
  if (connection == nullptr) Raise(kUnableToConnect, "out of memory", password);
  if (pq.PQstatus(connection.get()) != CONNECTION_OK)
    Raise(kUnableToConnect, pq.PQerrorMessage(connection.get()), password);
  return connection;
}

// Raises the failure that `result` reports (the connection's when there is
// no result): the server's SQLSTATE and primary message.
[[noreturn]] void RaiseResult(const Libpq& pq, const PGconn* connection, const PGresult* result,
                              const std::string& password) {
  const char* state = result != nullptr ? pq.PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = result != nullptr ? pq.PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  Raise(state != nullptr ? state : kConnectionFailure, primary != nullptr ? primary : pq.PQerrorMessage(connection),
        password);
}

class PostgresSession final : public StoreSession {
 public:
  PostgresSession(const Libpq& pq, std::string url, PgConnection connection, std::string password)
      : pq_(pq), url_(std::move(url)), connection_(std::move(connection)), password_(std::move(password)) {}
  ~PostgresSession() override {
    // An idle connection goes back to the process for its next session. One
    // left inside a transaction by a failure on the way (a page whose paging
    // value matches no record) is rolled back first; one that cannot get
    // back to idle is closed (by its owner). Every libpq function was
    // resolved when the library was loaded, and moves cannot raise: nothing
    // here can.
    const PGTransactionStatusType state = pq_.PQtransactionStatus(connection_.get());
    if (pq_.PQstatus(connection_.get()) == CONNECTION_OK && (state == PQTRANS_INTRANS || state == PQTRANS_INERROR))
      OwnedResult(pq_, pq_.PQexec(connection_.get(), "ROLLBACK"));
    if (pq_.PQstatus(connection_.get()) == CONNECTION_OK &&
        pq_.PQtransactionStatus(connection_.get()) == PQTRANS_IDLE) {
      kept.url = std::move(url_);
      kept.connection = std::move(connection_);
    }
  }

  // The snapshot begins with the view's first read, in the same round trip.
  void BeginReading() override {
    ForgetView();
    reading_ = true;
    begin_pending_ = true;
  }
  void EndReading() override {
    reading_ = false;
    begin_pending_ = false;
    ForgetView();
    if (pq_.PQtransactionStatus(connection_.get()) != PQTRANS_IDLE) Command("COMMIT");
  }
  // Each insert commits on its own, durably by the server's settings.
  void BeginPosting() override { ForgetView(); }
  void CheckTable() override { Run("SELECT id FROM chat LIMIT 0", {}); }

  std::optional<std::int64_t> FirstId() override {
    Fresh();
    if (at_start_) return ids_.empty() ? std::nullopt : std::optional(ids_.front());
    Result result = begin_pending_ ? BeginWith("SELECT id FROM chat ORDER BY id LIMIT 1")
                                   : Run("SELECT id FROM chat ORDER BY id LIMIT 1", {});
    if (pq_.PQntuples(result.get()) == 0) {
      ids_.clear();
      at_start_ = at_end_ = true;
      return std::nullopt;
    }
    const std::int64_t first = ParseId(pq_.PQgetvalue(result.get(), 0, 0));
    if (ids_.empty()) {
      ids_ = {first};
      at_end_ = false;
    }
    if (ids_.front() == first) at_start_ = true;
    return first;
  }

  std::optional<std::int64_t> LastId() override {
    Fresh();
    if (!at_end_) ReadAround(std::numeric_limits<std::int64_t>::max());
    return ids_.empty() ? std::nullopt : std::optional(ids_.back());
  }

  std::optional<std::int64_t> IdAfter(std::int64_t id) override {
    Fresh();
    const bool known = !ids_.empty() && ids_.front() <= id && (id < ids_.back() || at_end_);
    if (!known) ReadAfter(id);
    const auto after = std::upper_bound(ids_.begin(), ids_.end(), id);
    if (after == ids_.end()) return std::nullopt;
    return *after;
  }

  std::optional<std::int64_t> IdBefore(std::int64_t id) override {
    Fresh();
    const bool known = !ids_.empty() && id <= ids_.back() && (ids_.front() < id || at_start_);
    if (!known) {
      if (id == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
      ReadAround(id - 1);
    }
    // The largest id below `id`; the run may hold ids after it too.
    const auto below = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (below == ids_.begin()) return std::nullopt;
    return *(below - 1);
  }

  bool HasId(std::int64_t id) override {
    Fresh();
    if (!Covers(id)) ReadAround(id);
    return std::binary_search(ids_.begin(), ids_.end(), id);
  }

  MessageRecord ReadMessage(std::int64_t id) override {
    Fresh();
    if (auto found = rows_.find(id); found != rows_.end()) return found->second;
    Result result = Run(std::string("SELECT id, name, address, kakikomi, ") + kTimeText + " FROM chat WHERE id = $1",
                        {Integer(id)});
    MessageRecord record;
    record.id = id;
    if (pq_.PQntuples(result.get()) > 0) record = RowToRecord(pq_, result.get(), 0);
    if (reading_) rows_[id] = record;
    return record;
  }

  std::int64_t InsertMessage(const NewMessage& message) override {
    Result result = Run(
        "INSERT INTO chat (name, address, kakikomi, time) VALUES ($1, $2, $3, $4::timestamp) RETURNING id",
        {Text(message.Name), Text(message.address), Text(message.kakikomi),
         Utf8(StoredTimeText(message.Time))});
    return ParseId(pq_.PQgetvalue(result.get(), 0, 0));
  }

  std::vector<MessageRecord> NewestMessages(std::int64_t count) override {
    Result result = Run(std::string("SELECT id, name, address, kakikomi, ") + kTimeText +
                            " FROM chat ORDER BY id DESC LIMIT $1",
                        {Integer(count)});
    std::vector<MessageRecord> records;
    for (int row = 0; row < pq_.PQntuples(result.get()); ++row)
      records.push_back(RowToRecord(pq_, result.get(), row));
    return records;
  }

  std::vector<std::int64_t> DeleteMessages(const std::vector<std::int64_t>& ids) override {
    // One statement: all or none, one round trip.
    std::string list = "{";
    for (std::int64_t id : ids) {
      if (list.size() > 1) list += ',';
      list += IdText(id);
    }
    list += "}";
    Result result = Run("DELETE FROM chat WHERE id = ANY ($1::bigint[]) RETURNING id", {Utf8(list)});
    std::vector<std::int64_t> removed;
    for (int row = 0; row < pq_.PQntuples(result.get()); ++row)
      removed.push_back(ParseId(pq_.PQgetvalue(result.get(), row, 0)));
    std::sort(removed.begin(), removed.end());
    return removed;
  }

  void ForEachMessage(const std::function<void(const MessageRecord&)>& visit) override {
    // One statement is one snapshot; rows arrive one at a time, so a large
    // table is never held in memory whole.
    const std::string sql = std::string("SELECT id, name, address, kakikomi, ") + kTimeText + " FROM chat ORDER BY id";
    if (!pq_.PQsendQueryParams(connection_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
      RaiseResult(nullptr);
    pq_.PQsetSingleRowMode(connection_.get());
    Result failure;
    std::exception_ptr stopped;
    while (PGresult* raw = pq_.PQgetResult(connection_.get())) {
      Result result = Owned(raw);
      const ExecStatusType status = pq_.PQresultStatus(raw);
      if (status == PGRES_SINGLE_TUPLE && !stopped && !failure) {
        try {
          visit(RowToRecord(pq_, raw, 0));
        } catch (...) {
          stopped = std::current_exception();
        }
      } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && !failure) {
        failure = std::move(result);
      }
    }
    // Every result is read before anything is raised, so the connection
    // stays usable.
    if (stopped) std::rethrow_exception(stopped);
    if (failure) RaiseResult(failure.get());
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

  void ImportMessages(const std::vector<MessageRecord>& messages, std::int64_t id_counter) override {
    ForgetView();
    Command("BEGIN");
    try {
      // No posting may slip in between the check and the inserts.
      Command("LOCK TABLE chat IN SHARE ROW EXCLUSIVE MODE");
      if (pq_.PQntuples(Run("SELECT 1 FROM chat LIMIT 1", {}).get()) > 0)
        throw StoreFailure(gateway::kInvalidArgument, u"the store already holds messages");
      Result prepared = Owned(pq_.PQprepare(connection_.get(), "chat_import",
                                "INSERT INTO chat (id, name, address, kakikomi, time) "
                                "VALUES ($1, $2, $3, $4, $5::timestamp)",
                                0, nullptr));
      Check(prepared.get(), PGRES_COMMAND_OK);
      for (const MessageRecord& m : messages) {
        RunPrepared("chat_import", {Integer(m.id), Text(m.Name), Text(m.address), Text(m.kakikomi),
                                    Utf8(StoredTimeText(m.Time))});
      }
      Command("DEALLOCATE chat_import");
      // Later postings get ids above the imported ones and the old store's
      // counter, and never an id this sequence has already given.
      Run("SELECT setval(s.seq, t.top) "
          "FROM (SELECT pg_get_serial_sequence('chat', 'id')::regclass AS seq) s, "
          "LATERAL (SELECT GREATEST($1::bigint, (SELECT max(id) FROM chat), pg_sequence_last_value(s.seq)) AS top) t "
          "WHERE t.top >= 1",
          {Integer(id_counter)});
      Command("COMMIT");
    } catch (...) {
      if (pq_.PQtransactionStatus(connection_.get()) != PQTRANS_IDLE) {
        Result ignored = Owned(pq_.PQexec(connection_.get(), "ROLLBACK"));
        Result deallocated = Owned(pq_.PQexec(connection_.get(), "DEALLOCATE ALL"));
      }
      throw;
    }
  }

 private:
  // --- the reading view's read-ahead --------------------------------------
  // Within the read-only snapshot the table does not change, so ids and
  // rows once read stay true until EndReading. `ids_` is a run of ids with
  // no other id between them; `at_start_` / `at_end_` say that no id lies
  // before / after it.

  void ForgetView() {
    ids_.clear();
    rows_.clear();
    at_start_ = at_end_ = false;
  }
  // Outside the snapshot nothing read before may be trusted.
  void Fresh() {
    if (!reading_) ForgetView();
  }
  bool Covers(std::int64_t id) const {
    if (ids_.empty()) return at_start_ && at_end_;
    return (id >= ids_.front() || at_start_) && (id <= ids_.back() || at_end_);
  }

  // Reads the records at and before `anchor` (with their fields) and the
  // ids after it, in one round trip; they replace the run.
  void ReadAround(std::int64_t anchor) {
    const std::string sql = std::string("(SELECT id, name, address, kakikomi, ") + kTimeText +
                            " FROM chat WHERE id <= $1 ORDER BY id DESC LIMIT $2) UNION ALL "
                            "(SELECT id, NULL, NULL, NULL, NULL FROM chat WHERE id > $1 ORDER BY id LIMIT $3)";
    Result result = Run(sql, {Integer(anchor), Integer(kRowsBack), Integer(kIdsForward)});
    ids_.clear();
    int back = 0;
    int forward = 0;
    for (int row = 0; row < pq_.PQntuples(result.get()); ++row) {
      const std::int64_t id = ParseId(pq_.PQgetvalue(result.get(), row, 0));
      ids_.push_back(id);
      if (id <= anchor) {
        ++back;
        if (reading_) rows_[id] = RowToRecord(pq_, result.get(), row);
      } else {
        ++forward;
      }
    }
    std::sort(ids_.begin(), ids_.end());
    at_start_ = back < kRowsBack;
    at_end_ = forward < kIdsForward;
  }

  // Reads the ids after `id`; they extend the run when it ends at `id`,
  // else replace it.
  void ReadAfter(std::int64_t id) {
    Result result = Run("SELECT id FROM chat WHERE id > $1 ORDER BY id LIMIT $2", {Integer(id), Integer(kIdsForward)});
    const int count = pq_.PQntuples(result.get());
    if (ids_.empty() || ids_.back() != id) {
      // Nothing joins what is known: start a run only when there is one.
      ForgetView();
      if (count == 0) return;
    }
    for (int row = 0; row < count; ++row) ids_.push_back(ParseId(pq_.PQgetvalue(result.get(), row, 0)));
    at_end_ = count < kIdsForward;
  }

  // --- statements ----------------------------------------------------------

  [[noreturn]] void RaiseResult(const PGresult* result) {
    board::RaiseResult(pq_, connection_.get(), result, password_);
  }

  void Check(const PGresult* result, ExecStatusType wanted) {
    if (result == nullptr || pq_.PQresultStatus(result) != wanted) RaiseResult(result);
  }

  Result Owned(PGresult* result) const { return OwnedResult(pq_, result); }

  static constexpr const char* kBeginSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY";

  // Begins the pending snapshot and runs `sql`, which takes no value, in one
  // round trip; gives the result of `sql`.
  Result BeginWith(const char* sql) {
    begin_pending_ = false;
    Result result = Owned(pq_.PQexec(connection_.get(), (std::string(kBeginSnapshot) + "; " + sql).c_str()));
    Check(result.get(), PGRES_TUPLES_OK);
    return result;
  }

  // Runs a fixed statement that takes no value and gives no rows.
  void Command(const char* sql) {
    Result result = Owned(pq_.PQexec(connection_.get(), sql));
    Check(result.get(), PGRES_COMMAND_OK);
  }

  // Runs `sql` with its $n parameters as an unnamed statement: parse, bind
  // and execute in one round trip, which is cheaper than a named prepare for
  // a statement that a request runs once or a few times.
  Result Run(const std::string& sql, const std::vector<Parameter>& parameters) {
    if (begin_pending_) {
      begin_pending_ = false;
      Command(kBeginSnapshot);
    }
    const ParameterArrays arrays(parameters);
    Result result = Owned(pq_.PQexecParams(connection_.get(), sql.c_str(), static_cast<int>(parameters.size()),
                                           nullptr, arrays.values.data(), arrays.lengths.data(),
                                           arrays.formats.data(), 0));
    if (result == nullptr || (pq_.PQresultStatus(result.get()) != PGRES_TUPLES_OK &&
                              pq_.PQresultStatus(result.get()) != PGRES_COMMAND_OK))
      RaiseResult(result.get());
    return result;
  }

  Result RunPrepared(const char* name, const std::vector<Parameter>& parameters) {
    const ParameterArrays arrays(parameters);
    Result result = Owned(pq_.PQexecPrepared(connection_.get(), name, static_cast<int>(parameters.size()),
                                             arrays.values.data(), arrays.lengths.data(), arrays.formats.data(), 0));
    if (result == nullptr || pq_.PQresultStatus(result.get()) != PGRES_COMMAND_OK) RaiseResult(result.get());
    return result;
  }

  const Libpq& pq_;
  std::string url_;
  PgConnection connection_;
  std::string password_;
  bool reading_ = false;
  bool begin_pending_ = false;
  std::vector<std::int64_t> ids_;
  bool at_start_ = false;
  bool at_end_ = false;
  std::map<std::int64_t, MessageRecord> rows_;
};

}  // namespace

std::unique_ptr<StoreSession> OpenPostgresSession(const std::string& url) {
  const Libpq& pq = LoadLibpq();
  std::string password = CheckedPasswordOf(pq, url);
  PgConnection connection;
  if (kept.connection != nullptr && kept.url == url && StillConnected(pq, kept.connection.get()))
    connection = std::move(kept.connection);
  else {
    kept.connection.reset();
    connection = Connect(pq, url, password);
  }
  return std::make_unique<PostgresSession>(pq, url, std::move(connection), std::move(password));
}

std::string CreatePostgresTable(const std::string& url) {
  const Libpq& pq = LoadLibpq();
  const std::string password = CheckedPasswordOf(pq, url);
  const PgConnection connection = Connect(pq, url, password);
  const Result result = OwnedResult(pq, pq.PQexec(connection.get(), kPostgresSchema));
  if (result == nullptr || pq.PQresultStatus(result.get()) != PGRES_COMMAND_OK)
    RaiseResult(pq, connection.get(), result.get(), password);
  return std::string("table chat in database ") + pq.PQdb(connection.get()) + " on " + pq.PQhost(connection.get());
}

}  // namespace chat::board
