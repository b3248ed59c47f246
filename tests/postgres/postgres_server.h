// Test support: a private PostgreSQL server for the tests, made with initdb
// in a temporary directory and stopped when the tests end, however they end.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace chat::testing {

class PostgresServer {
 public:
  ~PostgresServer() { Stop(); }

  // Runs initdb, starts the server on a free loopback port (a socket
  // directory in the temporary directory too), makes the role "chat" with a
  // password and its database "chat". As root the server runs as the
  // "postgres" user.
  // Throws std::runtime_error with the server's log when it cannot.
  void Start();
  // Starts pgbouncer in front of the running server, in
  // transaction pooling mode, on a free loopback port (its socket in the
  // same directory), logging in as "chat" with the same password; from then
  // on Url() and UrlWithPassword() lead through it. Throws with its log when
  // it cannot.
  void StartPooler();
  // Stops the server (and pgbouncer) and removes the directory;
  // harmless twice.
  void Stop();

  // The URI the board is given: TCP on 127.0.0.1 (pgbouncer's port once it
  // runs), no password in it.
  std::string Url() const;
  // The URI with a password spelled out in it, for the failure cases; port 0
  // is the board's port.
  std::string UrlWithPassword(const std::string& password, int port = 0) const;
  // Whether the board's connections go through pgbouncer.
  bool pooled() const { return pooler_port_ != 0; }
  // The environment that lets libpq find the password: PGPASSFILE.
  std::map<std::string, std::string> ClientEnvironment() const;
  const std::string& password() const { return password_; }
  int port() const { return port_; }
  // The port of Url(): pgbouncer's once it runs, else the server's.
  int board_port() const { return pooled() ? pooler_port_ : port_; }

  // Stops (SIGSTOP) or continues (SIGCONT) what the board talks
  // to, as a network partition looks to it: pgbouncer when it runs, else the
  // server with all its processes.
  void Freeze(bool frozen) const;

  // The superuser's libpq connection string for the database "chat", over
  // the server's own socket.
  std::string SuperuserConninfo() const;
  // Runs SQL on the database "chat" as the superuser, over the socket;
  // rows as "col1|col2" lines. Throws with the server's message.
  std::vector<std::string> Exec(const std::string& sql) const;

 private:
  // A program run by a guard process (as the server user) until this
  // process ends or the guard is told to stop, by the end of the guard's
  // input; `script` is sh code that starts it in the background as $pid and
  // sets $signal to the signal it takes for a fast shutdown.
  std::unique_ptr<ChildProcess> StartGuarded(const std::string& script, const std::vector<std::string>& arguments) const;
  // Stops what `guard` runs; the program named by `pid_file` is ended at
  // once when it is still running after a bound.
  void StopGuarded(std::unique_ptr<ChildProcess>& guard, const std::string& pid_file) const;
  void WritePasswordFile() const;

  std::string directory_;
  std::string password_;
  int port_ = 0;
  int pooler_port_ = 0;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> pooler_;
};

// Starts the test server, and pgbouncer in front of it when the variable
// CHAT_TEST_POOLER is "pgbouncer" (the suite then runs through the pooler).
void StartTestServer();

// The one server of this test program.
PostgresServer& TestServer();

}  // namespace chat::testing
