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
  // Stops the server and removes the directory; harmless twice.
  void Stop();

  // The URI the board is given: TCP on 127.0.0.1, no password in it.
  std::string Url() const;
  // The URI with a password spelled out in it, for the failure cases.
  std::string UrlWithPassword(const std::string& password, int port = 0) const;
  // The environment that lets libpq find the password: PGPASSFILE.
  std::map<std::string, std::string> ClientEnvironment() const;
  const std::string& password() const { return password_; }
  int port() const { return port_; }

  // Runs SQL on the database "chat" as the superuser, over the socket;
  // rows as "col1|col2" lines. Throws with the server's message.
  std::vector<std::string> Exec(const std::string& sql) const;

 private:
  void StopServer();

  std::string directory_;
  std::string password_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> guard_;  // runs the server while its input is open
};

// The one server of this test program.
PostgresServer& TestServer();

}  // namespace chat::testing
