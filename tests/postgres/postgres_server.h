// Test support: the private PostgreSQL server of this test program, started
// the one way the tests and the benchmarks start one
// (tests/e2e/database_servers.py, run as a program), and stopped when the
// tests end, however they end.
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

  // Starts the server on a free loopback port (its socket in a temporary
  // directory), with the role "chat", a password and its database "chat";
  // with `pooled`, pgbouncer in front of it in transaction pooling mode, on
  // a free loopback port of its own. As root the server runs as the
  // "postgres" user. Throws std::runtime_error when it cannot (the
  // starter's words are on the test's standard error).
  void Start(bool pooled);
  // Stops the server (and pgbouncer) and removes the directory;
  // harmless twice.
  void Stop();

  // The URI the board is given: TCP on 127.0.0.1 (pgbouncer's port when it
  // runs), no password in it.
  std::string Url() const;
  // The URI with a password spelled out in it, for the failure cases; port 0
  // is the board's port.
  std::string UrlWithPassword(const std::string& password, int port = 0) const;
  // Whether the board's connections go through pgbouncer.
  bool pooled() const { return pooler_pid_ != 0; }
  // The environment that lets libpq find the password: PGPASSFILE.
  std::map<std::string, std::string> ClientEnvironment() const;
  const std::string& password() const { return Value("PG_PASSWORD"); }
  int port() const { return std::stoi(Value("PG_PORT")); }
  // The directory of the server's Unix socket (trust for every user).
  const std::string& socket_directory() const { return Value("PG_SOCKET_DIR"); }
  // The port of Url(): pgbouncer's when it runs, else the server's.
  int board_port() const { return std::stoi(Value("PG_BOARD_PORT")); }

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
  const std::string& Value(const std::string& name) const;

  // The starter, which serves until its standard input ends.
  std::unique_ptr<ChildProcess> starter_;
  std::string env_directory_;
  // What the starter says of the server: PG_PORT, PG_SOCKET_DIR, ...
  std::map<std::string, std::string> values_;
  int pooler_pid_ = 0;
};

// Starts the test server, with pgbouncer in front of it when the variable
// CHAT_TEST_POOLER is "pgbouncer" (the suite then runs through the pooler).
void StartTestServer();

// The one server of this test program.
PostgresServer& TestServer();

}  // namespace chat::testing
