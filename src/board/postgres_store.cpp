// PostgreSQL backend over libpq: every value is a bound $n parameter, every
// result text; one physical connection per process; every wait bounded.
#include "board/postgres_store.h"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <vector>

#include "board/libpq_library.h"
#include "board/postgres_wait.h"
#include "board/store_failure.h"
#include "gateway/request_failure.h"
#include "platform/keyed_hash.h"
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

// The posting rules: one posting at a time holds this transaction lock, so
// that the interval, duplicate and board-wide checks see every posting
// committed before them, on every host; the rules' tables are made under it.
constexpr const char* kPostingLock = "SELECT pg_advisory_xact_lock(7020001)";
// What a guarded posting reads in its first round trip, after the lock.
constexpr const char* kRulesReads =
    "SELECT kind, name, value, encode(bytes, 'hex') FROM chat_rules ORDER BY kind, name";
constexpr const char* kUndefinedTable = "42P01";

// How long the board waits for the database when the URI sets no
// connect_timeout; libpq's least is 2.
constexpr int kDefaultWaitSeconds = 5;
constexpr int kLeastWaitSeconds = 2;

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

// What the board takes from the URI itself.
struct UriSettings {
  // The password it carries, to keep it out of every description.
  std::string password;
  // The bound on every wait for the database: the URI's connect_timeout
  // (libpq raises 1 to 2), else kDefaultWaitSeconds; never unbounded, not
  // even for connect_timeout=0, which libpq takes as no bound.
  int wait_seconds = kDefaultWaitSeconds;
};

// The settings of `url`; nullopt when the URI does not parse.
std::optional<UriSettings> SettingsOf(const Libpq& pq, const std::string& url) {
  char* error = nullptr;
  PQconninfoOption* options = pq.PQconninfoParse(url.c_str(), &error);
  if (options == nullptr) {
    pq.PQfreemem(error);
    return std::nullopt;
  }
  UriSettings settings;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    const std::string_view value = option->val;
    if (keyword == "password") settings.password = value;
    int seconds = 0;
    if (keyword == "connect_timeout" &&
        std::from_chars(value.data(), value.data() + value.size(), seconds).ec == std::errc() && seconds > 0)
      settings.wait_seconds = std::max(seconds, kLeastWaitSeconds);
  }
  pq.PQconninfoFree(options);
  return settings;
}

// The settings of `url`; a URI that does not parse is refused with a
// message of our own, since libpq's would quote the malformed part, which
// may be the password.
UriSettings CheckedSettingsOf(const Libpq& pq, const std::string& url) {
  std::optional<UriSettings> settings = SettingsOf(pq, url);
  if (!settings) Raise(kUnableToConnect, "CHAT_DATABASE_URL is not a valid PostgreSQL connection URI", "");
  return std::move(*settings);
}

Deadline After(int seconds) { return std::chrono::steady_clock::now() + std::chrono::seconds(seconds); }

// A statement may run for the wait bound on the server, which then cancels
// it and says so; the board waits a second longer for that answer.
Deadline StatementDeadline(const UriSettings& settings) { return After(settings.wait_seconds + 1); }

// The statement that bounds every statement of the transaction it stands
// in: the server cancels one that runs longer than the wait bound (a lock
// wait, a stalled disk), and its transaction with it. The number is the
// board's own, never a visitor's text.
std::string TransactionBound(const UriSettings& settings) {
  return "SET LOCAL statement_timeout = " + std::to_string(settings.wait_seconds * 1000);
}

[[noreturn]] void RaiseNoAnswer(const char* state, const UriSettings& settings) {
  Raise(state, "PostgreSQL did not answer within " + std::to_string(settings.wait_seconds) + " s", "");
}

// The next result of what was sent on `connection`; null once every one
// came. Raises when the deadline passes first.
PGresult* NextResult(const Libpq& pq, PGconn* connection, Deadline deadline, const UriSettings& settings) {
  if (!AwaitResult(pq, connection, deadline)) RaiseNoAnswer(kConnectionFailure, settings);
  return pq.PQgetResult(connection);
}

// Collects every result of what was sent on `connection`, one for each
// statement run. Raises when the deadline passes first.
std::vector<Result> AwaitAnswers(const Libpq& pq, PGconn* connection, Deadline deadline,
                                 const UriSettings& settings) {
  std::vector<Result> answers;
  while (PGresult* raw = NextResult(pq, connection, deadline, settings)) answers.push_back(OwnedResult(pq, raw));
  return answers;
}

// The answer as PQexec gives it: the first result that failed, else the
// last; null when there is none.
Result AwaitAnswer(const Libpq& pq, PGconn* connection, Deadline deadline, const UriSettings& settings) {
  std::vector<Result> answers = AwaitAnswers(pq, connection, deadline, settings);
  for (Result& answer : answers)
    if (pq.PQresultStatus(answer.get()) == PGRES_FATAL_ERROR) return std::move(answer);
  return answers.empty() ? Result() : std::move(answers.back());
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

// libpq's words on a failed connection, with what this program's libpq
// refuses when they are about GSSAPI or LDAP.
std::string ConnectionFailure(const Libpq& pq, const PGconn* connection) {
  std::string message = pq.PQerrorMessage(connection);
  if (pq.refused_services != nullptr &&
      (message.find("GSSAPI") != std::string::npos || message.find("LDAP") != std::string::npos))
    message.erase(message.find_last_not_of("\n ") + 1).append(" ").append(pq.refused_services);
  return message;
}

PgConnection Connect(const Libpq& pq, const std::string& url, const UriSettings& settings) {
  // Keys after "dbname" override the URI: the client encoding is always
  // UTF-8, whatever the URI or the environment say.
  const char* keys[] = {"fallback_application_name", "dbname", "client_encoding", nullptr};
  const char* values[] = {"chat", url.c_str(), "UTF8", nullptr};
  PgConnection connection(pq.PQconnectStartParams(keys, values, 1), ConnectionCloser{pq.PQfinish});
  if (connection == nullptr) Raise(kUnableToConnect, "out of memory", settings.password);
  const bool answered = pq.PQstatus(connection.get()) == CONNECTION_BAD ||
                        AwaitConnection(pq, connection.get(), After(settings.wait_seconds));
  if (!answered) RaiseNoAnswer(kUnableToConnect, settings);
  if (pq.PQstatus(connection.get()) != CONNECTION_OK)
    Raise(kUnableToConnect, ConnectionFailure(pq, connection.get()), settings.password);
  // Sending never blocks either: AwaitResult sends what is queued.
  pq.PQsetnonblocking(connection.get(), 1);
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

// The posting rules and the store's key, as a posting's first round trip
// read them.
struct ReadRules {
  store::PostingRules rules;
  platform::HashKey key{};
};

class PostgresSession final : public StoreSession {
 public:
  PostgresSession(const Libpq& pq, std::string url, PgConnection connection, UriSettings settings)
      : pq_(pq), url_(std::move(url)), connection_(std::move(connection)), settings_(std::move(settings)) {}
  ~PostgresSession() override {
    // An idle connection goes back to the process for its next session. One
    // left inside a transaction by a failure on the way (a page whose paging
    // value matches no record) is rolled back first, within the wait bound;
    // one that cannot get back to idle is closed (by its owner).
    const PGTransactionStatusType state = pq_.PQtransactionStatus(connection_.get());
    if (pq_.PQstatus(connection_.get()) == CONNECTION_OK && (state == PQTRANS_INTRANS || state == PQTRANS_INERROR)) {
      try {
        Command("ROLLBACK");
      } catch (...) {
        // The connection is closed below.
      }
    }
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
  // The insert runs in a transaction of its own, bounded like the page's;
  // it begins with the table check, in the same round trip.
  void BeginPosting() override {
    ForgetView();
    posting_ = true;
  }
  // A posting's first round trip also takes the posting lock and reads the
  // rules; a store without the rules' tables gets them first.
  void CheckTable() override {
    if (!posting_) {
      Run("SELECT id FROM chat LIMIT 0", {});
      return;
    }
    const std::string begin = "BEGIN; " + TransactionBound(settings_) + "; SELECT id FROM chat LIMIT 0; ";
    std::vector<Result> results = SimpleAll(begin + kPostingLock + "; " + kRulesReads, kUndefinedTable);
    // BEGIN, SET, the check, the lock, then the read.
    if (results.size() == 5 && TakeRules(results[4].get(), false)) return;
    Command("ROLLBACK");
    MakeRulesTables();
    results = SimpleAll(begin + kPostingLock + "; " + kRulesReads, nullptr);
    if (results.size() != 5) RaiseResult(nullptr);
    TakeRules(results[4].get());
  }

  std::optional<std::int64_t> FirstId() override {
    Fresh();
    if (at_start_) return ids_.empty() ? std::nullopt : std::optional(ids_.front());
    constexpr const char* kFirstIdSql = "SELECT id FROM chat ORDER BY id LIMIT 1";
    Result result;
    if (begin_pending_) {
      // The snapshot's first round trip also reads the newest records,
      // which a first page shows next; a page elsewhere reads its own.
      std::vector<Result> results = BeginWith({kFirstIdSql, NewestRecordsSql()});
      TakeAround(results[1].get(), std::numeric_limits<std::int64_t>::max());
      result = std::move(results[0]);
    } else {
      result = Run(kFirstIdSql, {});
    }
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

  // Committed durably by the server's settings before it returns.
  std::int64_t InsertMessage(const NewMessage& message) override {
    Result result = Run(
        "INSERT INTO chat (name, address, kakikomi, time) VALUES ($1, $2, $3, $4::timestamp) RETURNING id",
        {Text(message.Name), Text(message.address), Text(message.kakikomi),
         Utf8(StoredTimeText(message.Time))});
    const std::int64_t id = ParseId(pq_.PQgetvalue(result.get(), 0, 0));
    if (pq_.PQtransactionStatus(connection_.get()) != PQTRANS_IDLE) Command("COMMIT");
    posting_ = false;
    return id;
  }

  // The posting's rules were read with the table check; one round trip
  // reads the recent postings, one inserts the message with its record.
  std::int64_t InsertPosting(const NewMessage& message, const PostingGuard& guard) override {
    if (!rules_) RaiseResult(nullptr);
    const store::PostingRules rules = std::move(rules_->rules);
    const platform::HashKey key = rules_->key;
    rules_.reset();
    store::RecentPostings recent;
    const bool keep = rules.NeedsRecentPostings();
    const std::int64_t kept_seconds = store::RecentPostingsKeptSeconds(rules);
    const auto address_key = static_cast<std::int64_t>(platform::KeyedHash(key, 'a' + guard.address));
    const auto content_key =
        static_cast<std::int64_t>(platform::KeyedHash(key, 'm' + guard.name + '\0' + guard.message));
    if (keep) {
      const std::int64_t duplicate_seconds = rules[store::Rule::kDuplicate] * 60;
      Result facts = Run(
          "SELECT (SELECT max(posted_at) FROM chat_recent WHERE address_key = $1 AND posted_at > $2), "
          "EXISTS (SELECT 1 FROM chat_recent WHERE content_key = $3 AND posted_at > $4), "
          "(SELECT count(*) FROM (SELECT 1 FROM chat_recent WHERE posted_at > $5 LIMIT $6) AS m), "
          "(SELECT min(posted_at) FROM chat_recent WHERE posted_at > $5)",
          {Integer(address_key), Integer(guard.now - kept_seconds), Integer(content_key),
           Integer(guard.now - duplicate_seconds), Integer(guard.now - 60),
           Integer(rules[store::Rule::kBoardPerMinute] + 1)});
      const PGresult* row = facts.get();
      // A NULL comes as the empty text, which no number is.
      if (pq_.PQgetlength(row, 0, 0) > 0) recent.address_last_posted = ParseId(pq_.PQgetvalue(row, 0, 0));
      recent.duplicate = duplicate_seconds > 0 && pq_.PQgetvalue(row, 0, 1)[0] == 't';
      recent.board_last_minute = ParseId(pq_.PQgetvalue(row, 0, 2));
      if (pq_.PQgetlength(row, 0, 3) > 0) recent.board_oldest_in_minute = ParseId(pq_.PQgetvalue(row, 0, 3));
    }
    guard.check(rules, recent);
    if (!keep) return InsertMessage(message);
    Result result = Run(
        "WITH m AS (INSERT INTO chat (name, address, kakikomi, time) VALUES ($1, $2, $3, $4::timestamp) "
        "RETURNING id), r AS (INSERT INTO chat_recent (posted_at, address_key, content_key) VALUES ($5, $6, $7)), "
        "f AS (DELETE FROM chat_recent WHERE posted_at <= $8) SELECT id FROM m",
        {Text(message.Name), Text(message.address), Text(message.kakikomi), Utf8(StoredTimeText(message.Time)),
         Integer(guard.now), Integer(address_key), Integer(content_key), Integer(guard.now - kept_seconds)});
    const std::int64_t id = ParseId(pq_.PQgetvalue(result.get(), 0, 0));
    if (pq_.PQtransactionStatus(connection_.get()) != PQTRANS_IDLE) Command("COMMIT");
    posting_ = false;
    return id;
  }

  store::PostingRules ReadPostingRules() override {
    ForgetView();
    std::vector<Result> results = SimpleAll(std::string("BEGIN; ") + kRulesReads, kUndefinedTable);
    Command(results.empty() ? "ROLLBACK" : "COMMIT");
    if (results.empty()) return store::DefaultPostingRules();
    if (results.size() != 2) RaiseResult(nullptr);
    TakeRules(results[1].get(), false);
    store::PostingRules rules = std::move(rules_->rules);
    rules_.reset();
    return rules;
  }

  void SetPostingRule(const std::string& name, std::optional<store::RuleValue> value) override {
    MakeRulesTables();
    if (value)
      Run("INSERT INTO chat_rules (kind, name, value) VALUES ('rule', $1, $2) "
          "ON CONFLICT (kind, name) DO UPDATE SET value = EXCLUDED.value",
          {Utf8(name), Integer(*value)});
    else
      Run("DELETE FROM chat_rules WHERE kind = 'rule' AND name = $1", {Utf8(name)});
  }

  bool ChangeDenied(const std::string& kind, const std::string& pattern, bool add) override {
    MakeRulesTables();
    Result result = Run(add ? "INSERT INTO chat_rules (kind, name) VALUES ($1, $2) ON CONFLICT DO NOTHING RETURNING 1"
                            : "DELETE FROM chat_rules WHERE kind = $1 AND name = $2 RETURNING 1",
                        {Utf8(kind), Text(platform::Utf8ToUtf16(pattern))});
    return pq_.PQntuples(result.get()) > 0;
  }

  std::vector<MessageRecord> NewestMessages(std::int64_t count) override {
    Result result = Run(std::string("SELECT id, name, address, kakikomi, ") + kTimeText +
                            " FROM chat ORDER BY id DESC LIMIT $1",
                        {Integer(count)});
    std::vector<MessageRecord> records;
    for (int row = 0; row < pq_.PQntuples(result.get()); ++row) records.push_back(RowToRecord(pq_, result.get(), row));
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
    // The wait bound holds between rows, not for the whole table.
    const std::string sql = std::string("SELECT id, name, address, kakikomi, ") + kTimeText + " FROM chat ORDER BY id";
    if (!pq_.PQsendQueryParams(connection_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
      RaiseResult(nullptr);
    pq_.PQsetSingleRowMode(connection_.get());
    Result failure;
    std::exception_ptr stopped;
    while (PGresult* raw = NextResult(pq_, connection_.get(), StatementDeadline(settings_), settings_)) {
      Result result = OwnedResult(pq_, raw);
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
      // The unnamed statement: it lives only until the next statement is
      // parsed, so nothing outlasts this transaction on the server's
      // connection, which a pooler hands to other clients afterwards.
      if (!pq_.PQsendPrepare(connection_.get(), "",
                             "INSERT INTO chat (id, name, address, kakikomi, time) "
                             "VALUES ($1, $2, $3, $4, $5::timestamp)",
                             0, nullptr))
        RaiseResult(nullptr);
      Check(AwaitAnswer(pq_, connection_.get(), StatementDeadline(settings_), settings_).get(), PGRES_COMMAND_OK);
      for (const MessageRecord& m : messages) {
        RunPrepared({Integer(m.id), Text(m.Name), Text(m.address), Text(m.kakikomi), Utf8(StoredTimeText(m.Time))});
      }
      // Later postings get ids above the imported ones and the old store's
      // counter, and never an id this sequence has already given.
      Run("SELECT setval(s.seq, t.top) "
          "FROM (SELECT pg_get_serial_sequence('chat', 'id')::regclass AS seq) s, "
          "LATERAL (SELECT GREATEST($1::bigint, (SELECT max(id) FROM chat), pg_sequence_last_value(s.seq)) AS top) t "
          "WHERE t.top >= 1",
          {Integer(id_counter)});
      Command("COMMIT");
    } catch (...) {
      // A connection that cannot roll back is closed with the session.
      if (pq_.PQtransactionStatus(connection_.get()) != PQTRANS_IDLE) {
        try {
          Command("ROLLBACK");
        } catch (const StoreFailure&) {
        }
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
    TakeAround(result.get(), anchor);
  }

  // The records at and before the last id with their fields, as ReadAround
  // reads them for the greatest anchor; the numbers are the board's own.
  static std::string NewestRecordsSql() {
    return std::string("SELECT id, name, address, kakikomi, ") + kTimeText + " FROM chat ORDER BY id DESC LIMIT " +
           std::to_string(kRowsBack);
  }

  // Makes the rows of `result`, the records at and before `anchor` and the
  // ids after it, the run.
  void TakeAround(const PGresult* result, std::int64_t anchor) {
    ids_.clear();
    int back = 0;
    int forward = 0;
    for (int row = 0; row < pq_.PQntuples(result); ++row) {
      const std::int64_t id = ParseId(pq_.PQgetvalue(result, row, 0));
      ids_.push_back(id);
      if (id <= anchor) {
        ++back;
        if (reading_) rows_[id] = RowToRecord(pq_, result, row);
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
    board::RaiseResult(pq_, connection_.get(), result, settings_.password);
  }

  void Check(const PGresult* result, ExecStatusType wanted) {
    if (result == nullptr || pq_.PQresultStatus(result) != wanted) RaiseResult(result);
  }

  // The snapshot's first statements: the transaction and its bound.
  std::string BeginSnapshot() const {
    return "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY; " + TransactionBound(settings_);
  }

  // Runs `sql`, fixed statements that take no value, in one round trip;
  // gives the result of the last, which must have the status `wanted`.
  Result Simple(const std::string& sql, ExecStatusType wanted) {
    if (!pq_.PQsendQuery(connection_.get(), sql.c_str())) RaiseResult(nullptr);
    Result result = AwaitAnswer(pq_, connection_.get(), StatementDeadline(settings_), settings_);
    Check(result.get(), wanted);
    return result;
  }

  // Begins the pending snapshot and runs the statements `sql`, which take no
  // value, in the same round trip; gives their results.
  std::vector<Result> BeginWith(const std::vector<std::string>& sql) {
    begin_pending_ = false;
    std::string text = BeginSnapshot();
    for (const std::string& statement : sql) text += "; " + statement;
    if (!pq_.PQsendQuery(connection_.get(), text.c_str())) RaiseResult(nullptr);
    std::vector<Result> results = AwaitAnswers(pq_, connection_.get(), StatementDeadline(settings_), settings_);
    for (const Result& result : results)
      if (pq_.PQresultStatus(result.get()) == PGRES_FATAL_ERROR) RaiseResult(result.get());
    // BEGIN and SET first.
    if (results.size() != sql.size() + 2) RaiseResult(nullptr);
    results.erase(results.begin(), results.begin() + 2);
    for (const Result& result : results) Check(result.get(), PGRES_TUPLES_OK);
    return results;
  }

  // Runs a fixed statement that takes no value and gives no rows.
  void Command(const std::string& sql) { Simple(sql, PGRES_COMMAND_OK); }

  // Runs `sql`, fixed statements that take no value, in one round trip;
  // gives every result. A failure with the SQLSTATE `tolerated` gives no
  // result (the transaction then stands aborted); any other is raised.
  std::vector<Result> SimpleAll(const std::string& sql, const char* tolerated) {
    if (!pq_.PQsendQuery(connection_.get(), sql.c_str())) RaiseResult(nullptr);
    std::vector<Result> results = AwaitAnswers(pq_, connection_.get(), StatementDeadline(settings_), settings_);
    for (const Result& result : results) {
      if (pq_.PQresultStatus(result.get()) != PGRES_FATAL_ERROR) continue;
      const char* state = pq_.PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      if (tolerated != nullptr && state != nullptr && std::string_view(state) == tolerated) return {};
      RaiseResult(result.get());
    }
    return results;
  }

  // Makes the rules' tables and the store's key when missing, in a
  // transaction of its own under the posting lock, so that of many hosts and
  // processes at once exactly one makes them. The table "chat" must exist.
  void MakeRulesTables() {
    // The server's notice that a table exists already is no news here.
    Simple("BEGIN; " + TransactionBound(settings_) + "; SET LOCAL client_min_messages = warning; " + kPostingLock +
               "; SELECT id FROM chat LIMIT 0; " + kPostgresRulesSchema,
           PGRES_COMMAND_OK);
    const platform::HashKey key = platform::NewHashKey();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : key) hex += {kHex[byte >> 4], kHex[byte & 0xF]};
    Run("INSERT INTO chat_rules (kind, name, bytes) VALUES ('key', 'address hash', decode($1, 'hex')) "
        "ON CONFLICT DO NOTHING",
        {Utf8(hex)});
    Command("COMMIT");
  }

  // The rules of kRulesReads' result: the values set, the deny lists and
  // the key; false when the key is missing (raised when `with_key`).
  bool TakeRules(const PGresult* rows, bool with_key = true) {
    rules_.emplace();
    rules_->rules = store::DefaultPostingRules();
    bool keyed = false;
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (int row = 0; row < pq_.PQntuples(rows); ++row) {
      const std::string_view kind = pq_.PQgetvalue(rows, row, 0);
      const std::string_view name(pq_.PQgetvalue(rows, row, 1), pq_.PQgetlength(rows, row, 1));
      if (kind == "rule") {
        for (int i = 0; i < store::kRuleCount; ++i) {
          const store::RuleDefinition& rule = store::kRuleDefinitions[i];
          if (name == rule.name) {
            rules_->rules.values[i] = std::clamp<store::RuleValue>(ParseId(pq_.PQgetvalue(rows, row, 2)), 0, rule.largest);
            rules_->rules.set[i] = true;
          }
        }
      } else if (kind == store::kDeniedWord) {
        rules_->rules.denied_words.push_back(platform::Utf8ToUtf16(name));
      } else if (kind == store::kDeniedAddress) {
        rules_->rules.denied_addresses.emplace_back(name);
      } else if (kind == "key" && pq_.PQgetlength(rows, row, 3) == 32) {
        const char* hex = pq_.PQgetvalue(rows, row, 3);
        for (std::size_t i = 0; i < rules_->key.size(); ++i)
          rules_->key[i] = static_cast<std::uint8_t>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
        keyed = true;
      }
    }
    if (with_key && !keyed) Raise("XX001", "the store's key for the posting rules cannot be read", "");
    return keyed;
  }

  // Runs `sql` with its $n parameters as an unnamed statement: parse, bind
  // and execute in one round trip, which is cheaper than a named prepare for
  // a statement that a request runs once or a few times.
  Result Run(const std::string& sql, const std::vector<Parameter>& parameters) {
    if (begin_pending_) {
      begin_pending_ = false;
      Command(BeginSnapshot());
    }
    const ParameterArrays arrays(parameters);
    if (!pq_.PQsendQueryParams(connection_.get(), sql.c_str(), static_cast<int>(parameters.size()), nullptr,
                               arrays.values.data(), arrays.lengths.data(), arrays.formats.data(), 0))
      RaiseResult(nullptr);
    Result result = AwaitAnswer(pq_, connection_.get(), StatementDeadline(settings_), settings_);
    if (result == nullptr ||
        (pq_.PQresultStatus(result.get()) != PGRES_TUPLES_OK && pq_.PQresultStatus(result.get()) != PGRES_COMMAND_OK))
      RaiseResult(result.get());
    return result;
  }

  // Runs the unnamed statement that PQsendPrepare made last.
  Result RunPrepared(const std::vector<Parameter>& parameters) {
    const ParameterArrays arrays(parameters);
    if (!pq_.PQsendQueryPrepared(connection_.get(), "", static_cast<int>(parameters.size()), arrays.values.data(),
                                 arrays.lengths.data(), arrays.formats.data(), 0))
      RaiseResult(nullptr);
    Result result = AwaitAnswer(pq_, connection_.get(), StatementDeadline(settings_), settings_);
    if (result == nullptr || pq_.PQresultStatus(result.get()) != PGRES_COMMAND_OK) RaiseResult(result.get());
    return result;
  }

  const Libpq& pq_;
  std::string url_;
  PgConnection connection_;
  UriSettings settings_;
  bool reading_ = false;
  bool posting_ = false;
  bool begin_pending_ = false;
  std::vector<std::int64_t> ids_;
  bool at_start_ = false;
  bool at_end_ = false;
  std::map<std::int64_t, MessageRecord> rows_;
  // What a posting's first round trip read, until its insert.
  std::optional<ReadRules> rules_;
};

}  // namespace

std::unique_ptr<StoreSession> OpenPostgresSession(const std::string& url) {
  const Libpq& pq = LoadLibpq();
  UriSettings settings = CheckedSettingsOf(pq, url);
  PgConnection connection;
  if (kept.connection != nullptr && kept.url == url && StillConnected(pq, kept.connection.get())) {
    connection = std::move(kept.connection);
  } else {
    kept.connection.reset();
    connection = Connect(pq, url, settings);
  }
  return std::make_unique<PostgresSession>(pq, url, std::move(connection), std::move(settings));
}

std::string CreatePostgresTable(const std::string& url) {
  const Libpq& pq = LoadLibpq();
  const UriSettings settings = CheckedSettingsOf(pq, url);
  const PgConnection connection = Connect(pq, url, settings);
  Result result;
  if (pq.PQsendQuery(connection.get(), kPostgresSchema))
    result = AwaitAnswer(pq, connection.get(), StatementDeadline(settings), settings);
  if (result == nullptr || pq.PQresultStatus(result.get()) != PGRES_COMMAND_OK)
    RaiseResult(pq, connection.get(), result.get(), settings.password);
  return std::string("table chat in database ") + pq.PQdb(connection.get()) + " on " + pq.PQhost(connection.get());
}

}  // namespace chat::board
