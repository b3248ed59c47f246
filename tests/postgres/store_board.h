// Test support: the real chat.cgi over either store, SQLite or PostgreSQL,
// so that one table of cases runs against both.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cgi_process.h"

namespace chat::testing {

enum class StoreKind { kSqlite, kPostgres };
std::string StoreName(StoreKind kind);

class StoreBoard {
 public:
  // A fresh board with an empty store made by chat-admin init: a new chat.db,
  // or the table dropped and made again in the test server's database.
  explicit StoreBoard(StoreKind kind);

  CgiResponse Get(const std::string& query = "") const;
  CgiResponse Post(const std::string& body, const std::string& query = "") const;
  // Runs a request with these CGI variables and the deployment's own.
  CgiResponse Run(CgiRequest request) const;

  // Runs SQL that both stores understand; rows as "col1|col2" lines.
  std::vector<std::string> Query(const std::string& sql) const;
  // Seeds messages 1..count with names n<i>, addresses a<i>@x, texts
  // "text <i>" and one fixed time.
  void Seed(int count) const;

  // What CHAT_DATABASE_URL would say for this store: a URI or a file path.
  std::string ConnectionString() const;

  // The CGI variables that choose the store: set by the deployment.
  std::map<std::string, std::string> deployment;

 private:
  StoreKind kind_;
  BoardInstall install_;
};

}  // namespace chat::testing
