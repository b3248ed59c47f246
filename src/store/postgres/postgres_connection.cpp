// The PostgreSQL store's libpq connection, and the one kept between
// sessions.
#include "store/postgres/postgres_connection.h"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include "platform/utf8.h"
#include "store/connection_keeping.h"
#include "store/postgres/postgres_failure.h"
#include "store/postgres/postgres_wait.h"
#include "store/store_failure.h"

namespace chat::store::postgres {
namespace {

// The server gives this when a connection is lost.
constexpr const char* kConnectionFailure = "08006";

// libpq's least connect_timeout.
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
                     SafeDescription(message, password) + platform::Utf8ToUtf16(" (SQLSTATE " + code + ")"),
                     platform::FailureSource::kPostgres);
}

[[noreturn]] void RaiseNoAnswer(const char* state, const UriSettings& settings) {
  Raise(state, "PostgreSQL did not answer within " + std::to_string(settings.wait_seconds) + " s", "");
}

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

// The connection a process keeps between its sessions.
std::unique_ptr<PostgresConnection> kept;

// Parameters as the three arrays libpq takes.
struct ParameterArrays {
  explicit ParameterArrays(const std::vector<Parameter>& parameters) {
    for (const Parameter& p : parameters) {
      values.push_back(p.value.c_str());
      lengths.push_back(static_cast<int>(p.value.size()));
      formats.push_back(p.binary ? 1 : 0);
    }
  }
  int count() const { return static_cast<int>(values.size()); }
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
};

}  // namespace

Parameter Integer(std::int64_t value) { return {std::to_string(value), false}; }
Parameter Text(std::u16string_view value) { return {platform::Utf16ToUtf8(value), true}; }
Parameter Utf8(std::string value) { return {std::move(value), false}; }

std::int64_t ParseId(const char* text) {
  std::int64_t value = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

std::unique_ptr<PostgresConnection> PostgresConnection::Connect(const std::string& url) {
  const Libpq& pq = LoadLibpq();
  auto made = std::make_unique<PostgresConnection>(pq, url, CheckedSettingsOf(pq, url));
  const UriSettings& settings = made->settings_;
  // Keys after "dbname" override the URI: the client encoding is always
  // UTF-8, whatever the URI or the environment say.
  const char* keys[] = {"fallback_application_name", "dbname", "client_encoding", nullptr};
  const char* values[] = {"chat", url.c_str(), "UTF8", nullptr};
  made->connection_.reset(pq.PQconnectStartParams(keys, values, 1));
  PGconn* const connection = made->connection_.get();
  if (connection == nullptr) Raise(kUnableToConnect, "out of memory", settings.password);
  const bool answered =
      pq.PQstatus(connection) == CONNECTION_BAD || AwaitConnection(pq, connection, After(settings.wait_seconds));
  if (!answered) RaiseNoAnswer(kUnableToConnect, settings);
  if (pq.PQstatus(connection) != CONNECTION_OK)
    Raise(kUnableToConnect, pq.PQerrorMessage(connection), settings.password);
  // Sending never blocks either: AwaitResult sends what is queued.
  pq.PQsetnonblocking(connection, 1);
  return made;
}

PostgresConnection::PostgresConnection(const Libpq& pq, std::string url, UriSettings settings)
    : pq_(pq), url_(std::move(url)), settings_(std::move(settings)), connection_(nullptr, {pq.PQfinish}) {}

PostgresConnection::~PostgresConnection() = default;

bool PostgresConnection::Idle() const {
  return pq_.PQstatus(connection_.get()) == CONNECTION_OK &&
         pq_.PQtransactionStatus(connection_.get()) == PQTRANS_IDLE;
}

bool PostgresConnection::OutsideTransaction() const {
  return pq_.PQtransactionStatus(connection_.get()) == PQTRANS_IDLE;
}

bool PostgresConnection::StillConnected() const {
  if (!Idle()) return false;
  pollfd socket{pq_.PQsocket(connection_.get()), POLLIN, 0};
  return poll(&socket, 1, 0) == 0;
}

std::string PostgresConnection::DatabaseAndHost() const {
  return std::string("database ") + pq_.PQdb(connection_.get()) + " on " + pq_.PQhost(connection_.get());
}

std::string PostgresConnection::TransactionBound() const {
  // The number is the board's own, never a visitor's text.
  return "SET LOCAL statement_timeout = " + std::to_string(settings_.wait_seconds * 1000);
}

Result PostgresConnection::Simple(const std::string& sql, ExecStatusType wanted) {
  if (!pq_.PQsendQuery(connection_.get(), sql.c_str())) RaiseResult(nullptr);
  Result result = Await();
  Check(result.get(), wanted);
  return result;
}

std::vector<Result> PostgresConnection::SimpleAll(const std::string& sql, const char* tolerated) {
  if (!pq_.PQsendQuery(connection_.get(), sql.c_str())) RaiseResult(nullptr);
  std::vector<Result> results = AwaitAll();
  for (const Result& result : results) {
    if (pq_.PQresultStatus(result.get()) != PGRES_FATAL_ERROR) continue;
    const char* state = pq_.PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
    if (tolerated != nullptr && state != nullptr && std::string_view(state) == tolerated) return {};
    RaiseResult(result.get());
  }
  return results;
}

Result PostgresConnection::Run(const char* sql, const std::vector<Parameter>& parameters) {
  const ParameterArrays arrays(parameters);
  if (!pq_.PQsendQueryParams(connection_.get(), sql, arrays.count(), nullptr, arrays.values.data(),
                             arrays.lengths.data(), arrays.formats.data(), 0))
    RaiseResult(nullptr);
  Result result = Await();
  if (result == nullptr ||
      (pq_.PQresultStatus(result.get()) != PGRES_TUPLES_OK && pq_.PQresultStatus(result.get()) != PGRES_COMMAND_OK))
    RaiseResult(result.get());
  return result;
}

std::vector<Result> PostgresConnection::Pipeline(const std::vector<Statement>& statements) {
  PGconn* const connection = connection_.get();
  if (!pq_.PQenterPipelineMode(connection)) RaiseResult(nullptr);
  for (const Statement& statement : statements) {
    const ParameterArrays arrays(statement.parameters);
    if (!pq_.PQsendQueryParams(connection, statement.sql, arrays.count(), nullptr, arrays.values.data(),
                               arrays.lengths.data(), arrays.formats.data(), 0))
      RaiseResult(nullptr);
  }
  if (!pq_.PQpipelineSync(connection)) RaiseResult(nullptr);
  // Each statement gives one result and then none; the sync gives its own.
  // A wait past the bound leaves the connection in the pipeline, which
  // then is never kept (it is not idle).
  const Deadline deadline = StatementDeadline(settings_);
  const auto next = [&] {
    if (!AwaitResult(pq_, connection, deadline)) RaiseNoAnswer(kConnectionFailure, settings_);
    return Result(pq_.PQgetResult(connection), ResultClearer{pq_.PQclear});
  };
  std::vector<Result> results;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    results.push_back(next());
    if (results.back() == nullptr) RaiseResult(nullptr);
    while (next() != nullptr) {
    }
  }
  const Result sync = next();
  if (sync == nullptr || pq_.PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) RaiseResult(sync.get());
  if (!pq_.PQexitPipelineMode(connection)) RaiseResult(nullptr);
  for (const Result& result : results) {
    const ExecStatusType status = pq_.PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) RaiseResult(result.get());
  }
  return results;
}

void PostgresConnection::Prepare(const char* sql) {
  if (!pq_.PQsendPrepare(connection_.get(), "", sql, 0, nullptr)) RaiseResult(nullptr);
  Check(Await().get(), PGRES_COMMAND_OK);
}

void PostgresConnection::RunPrepared(const std::vector<Parameter>& parameters) {
  const ParameterArrays arrays(parameters);
  if (!pq_.PQsendQueryPrepared(connection_.get(), "", arrays.count(), arrays.values.data(), arrays.lengths.data(),
                               arrays.formats.data(), 0))
    RaiseResult(nullptr);
  Check(Await().get(), PGRES_COMMAND_OK);
}

void PostgresConnection::ForEachRow(const char* sql, const std::function<void(const PGresult*)>& visit) {
  if (!pq_.PQsendQueryParams(connection_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0)) RaiseResult(nullptr);
  pq_.PQsetSingleRowMode(connection_.get());
  Result failure;
  std::exception_ptr stopped;
  for (;;) {
    if (!AwaitResult(pq_, connection_.get(), StatementDeadline(settings_)))
      RaiseNoAnswer(kConnectionFailure, settings_);
    PGresult* raw = pq_.PQgetResult(connection_.get());
    if (raw == nullptr) break;
    Result result(raw, ResultClearer{pq_.PQclear});
    const ExecStatusType status = pq_.PQresultStatus(raw);
    if (status == PGRES_SINGLE_TUPLE && !stopped && !failure) {
      try {
        visit(raw);
      } catch (...) {
        stopped = std::current_exception();
      }
    } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && !failure) {
      failure = std::move(result);
    }
  }
  if (stopped) std::rethrow_exception(stopped);
  if (failure) RaiseResult(failure.get());
}

void PostgresConnection::RollBackQuietly() noexcept {
  const PGTransactionStatusType state = pq_.PQtransactionStatus(connection_.get());
  if (pq_.PQstatus(connection_.get()) != CONNECTION_OK || (state != PQTRANS_INTRANS && state != PQTRANS_INERROR))
    return;
  try {
    Command("ROLLBACK");
  } catch (...) {
    // The connection is closed by its owner.
  }
}

void PostgresConnection::RaiseResult(const PGresult* result) const {
  const char* state = result != nullptr ? pq_.PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = result != nullptr ? pq_.PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  Raise(state != nullptr ? state : kConnectionFailure,
        primary != nullptr ? primary : pq_.PQerrorMessage(connection_.get()), settings_.password);
}

// The answer as PQexec gives it: the first result that failed, else the
// last; null when there is none.
Result PostgresConnection::Await() {
  std::vector<Result> answers = AwaitAll();
  for (Result& answer : answers)
    if (pq_.PQresultStatus(answer.get()) == PGRES_FATAL_ERROR) return std::move(answer);
  return answers.empty() ? Result() : std::move(answers.back());
}

// Every result of what was sent, one for each statement run. Raises when the
// wait bound passes first.
std::vector<Result> PostgresConnection::AwaitAll() {
  const Deadline deadline = StatementDeadline(settings_);
  std::vector<Result> answers;
  for (;;) {
    if (!AwaitResult(pq_, connection_.get(), deadline)) RaiseNoAnswer(kConnectionFailure, settings_);
    PGresult* raw = pq_.PQgetResult(connection_.get());
    if (raw == nullptr) return answers;
    answers.push_back(Result(raw, ResultClearer{pq_.PQclear}));
  }
}

void PostgresConnection::Check(const PGresult* result, ExecStatusType wanted) const {
  if (result == nullptr || pq_.PQresultStatus(result) != wanted) RaiseResult(result);
}

std::unique_ptr<PostgresConnection> TakeConnection(const std::string& url) {
  // A kept connection's URI was checked when it was made.
  if (kept != nullptr && kept->url() == url && kept->StillConnected()) return std::move(kept);
  kept.reset();
  return PostgresConnection::Connect(url);
}

void ReleaseConnection(std::unique_ptr<PostgresConnection> connection) {
  if (!ConnectionsKeptOpen()) return;
  connection->RollBackQuietly();
  if (connection->Idle()) kept = std::move(connection);
}

}  // namespace chat::store::postgres
