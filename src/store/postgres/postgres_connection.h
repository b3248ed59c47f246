// One libpq connection as the PostgreSQL store uses it: made and awaited
// within the wait bound of the URI, UTF-8 on the wire, every value a bound
// $n parameter, every result text, and every failure raised as the store's
// failure with the server's SQLSTATE and a description that never holds the
// password. And the one connection a process keeps from a session to the
// next when the program keeps its connections.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/postgres/libpq_library.h"

namespace chat::store::postgres {

// Owner of a PGresult, freed through the loaded libpq.
struct ResultClearer {
  decltype(Libpq::PQclear) clear = nullptr;
  void operator()(PGresult* result) const noexcept { clear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

// One parameter. Texts go in binary form, which for the type text is the
// UTF-8 bytes with an explicit length: a character the server cannot hold
// (U+0000) is refused by the server instead of cutting the text short.
struct Parameter {
  std::string value;
  bool binary = false;
};
Parameter Integer(std::int64_t value);
Parameter Text(std::u16string_view value);
Parameter Utf8(std::string value);

// A whole number as the server writes it in a result.
std::int64_t ParseId(const char* text);

// What the board takes from the URI itself.
struct UriSettings {
  // The password it carries, to keep it out of every description.
  std::string password;
  // The bound on every wait for the database: the URI's connect_timeout
  // (libpq raises 1 to 2), else 5 s; never unbounded, not even for
  // connect_timeout=0, which libpq takes as no bound.
  int wait_seconds = 5;
};

class PostgresConnection {
 public:
  // Connects to the database that the libpq URI `url` names, with UTF-8
  // client encoding, within the wait bound. Passwords come from libpq's own
  // means (.pgpass, PGPASSFILE, a service file). Raises the failure of libpq
  // or the server (08001 when no connection can be made, a URI that does not
  // parse included).
  static std::unique_ptr<PostgresConnection> Connect(const std::string& url);

  PostgresConnection(const Libpq& pq, std::string url, UriSettings settings);
  ~PostgresConnection();
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  const Libpq& pq() const { return pq_; }
  const std::string& url() const { return url_; }
  // Made and outside any transaction.
  bool Idle() const;
  // Outside any transaction, as libpq last saw it.
  bool OutsideTransaction() const;
  // Whether it may serve the next session: idle, and nothing arrived on it
  // (the board listens for no notification: any input, or its end, means
  // that the server ended it or changed something under it). One poll, no
  // round trip; a connection lost without a word is found out by the next
  // statement, which costs that request its page.
  bool StillConnected() const;
  // The database and host it reached, for the operator.
  std::string DatabaseAndHost() const;

  // The statement that bounds every statement of the transaction it stands
  // in: the server cancels one that runs longer than the wait bound (a lock
  // wait, a stalled disk), and its transaction with it.
  std::string TransactionBound() const;

  // Runs `sql`, fixed statements that take no value, in one round trip;
  // gives the result of the last, which must have the status `wanted`.
  Result Simple(const std::string& sql, ExecStatusType wanted);
  // Runs a fixed statement that takes no value and gives no rows.
  void Command(const std::string& sql) { Simple(sql, PGRES_COMMAND_OK); }
  // Runs `sql`, fixed statements that take no value, in one round trip;
  // gives every result, raising the first failure. A failure with the
  // SQLSTATE `tolerated` instead gives no result at all (its transaction then
  // stands aborted).
  std::vector<Result> SimpleAll(const std::string& sql, const char* tolerated = nullptr);
  // Runs `sql` with its $n parameters as an unnamed statement: parse, bind
  // and execute in one round trip, which is cheaper than a named prepare for
  // a statement that a request runs once or a few times. The result gives
  // rows or none.
  Result Run(const char* sql, const std::vector<Parameter>& parameters);
  // A statement of a pipeline: `sql` with its $n parameters.
  struct Statement {
    const char* sql;
    std::vector<Parameter> parameters;
  };
  // Sends `statements` at once in libpq's pipeline mode, each as an unnamed
  // statement as Run sends it, with one sync after the last: one round
  // trip. Gives each statement's result, once all have arrived; raises the
  // first failure (the server skips the statements after it, and a
  // transaction the pipeline began then stands failed until rolled back).
  std::vector<Result> Pipeline(const std::vector<Statement>& statements);
  // Makes `sql` the unnamed prepared statement, which lives only until the
  // next statement is parsed, so nothing outlasts it on the server's
  // connection, which a pooler hands to other clients afterwards.
  void Prepare(const char* sql);
  // Runs the unnamed statement that Prepare made last; it gives no rows.
  void RunPrepared(const std::vector<Parameter>& parameters);
  // Runs `sql`, which takes no value, and calls `visit` with each row as it
  // arrives, so a large table is never held in memory whole; the wait bound
  // holds between rows. Every result is read before anything is raised (a
  // failure of `visit` first), so the connection stays usable.
  void ForEachRow(const char* sql, const std::function<void(const PGresult*)>& visit);
  // Rolls back whatever transaction is open; a connection that cannot is
  // left to be closed. Raises nothing.
  void RollBackQuietly() noexcept;

  // Raises the failure that `result` reports (the connection's when there
  // is no result): the server's SQLSTATE and primary message.
  [[noreturn]] void RaiseResult(const PGresult* result) const;
  // Raises as RaiseResult unless `result` has the status `wanted`.
  void Check(const PGresult* result, ExecStatusType wanted) const;

 private:
  struct ConnectionCloser {
    decltype(Libpq::PQfinish) finish = nullptr;
    void operator()(PGconn* connection) const noexcept { finish(connection); }
  };

  Result Await();
  std::vector<Result> AwaitAll();

  const Libpq& pq_;
  std::string url_;
  UriSettings settings_;
  std::unique_ptr<PGconn, ConnectionCloser> connection_;
};

// The connection for a session on `url`: the one the process kept, while it
// still serves, else a new one. Raises like PostgresConnection::Connect.
std::unique_ptr<PostgresConnection> TakeConnection(const std::string& url);

// Ends a session's use of `connection`: what a failure on the way left open
// (a page whose paging value matches no record) is rolled back, within the
// wait bound; then, when the program keeps its connections and it is idle,
// it is kept for the next session, else closed.
void ReleaseConnection(std::unique_ptr<PostgresConnection> connection);

}  // namespace chat::store::postgres
