// Test support: the real chat.cgi or chat.fcgi over either store, SQLite or
// PostgreSQL, so that one table of cases runs against all four.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cgi_process.h"
#include "fastcgi_client.h"

namespace chat::testing {

enum class StoreKind { kSqlite, kPostgres };
std::string StoreName(StoreKind kind);

// chat.cgi, one process per request, or chat.fcgi, one process for all.
enum class Program { kCgi, kFcgi };

struct BoardSetup {
  StoreKind store;
  Program program;
};
// "SqliteCgi", "PostgresFcgi", ...
std::string SetupName(const BoardSetup& setup);
// Both stores through both programs.
std::vector<BoardSetup> EverySetup();

class StoreBoard {
 public:
  // A fresh board with an empty store made by chat-admin init: a new chat.db,
  // or the table dropped and made again in the test server's database.
  explicit StoreBoard(StoreKind kind, Program program = Program::kCgi);
  explicit StoreBoard(const BoardSetup& setup) : StoreBoard(setup.store, setup.program) {}

  CgiResponse Get(const std::string& query = "") const;
  CgiResponse Post(const std::string& body, const std::string& query = "") const;
  // Runs a request with these CGI variables and the deployment's own (for
  // chat.fcgi, the variables go as the request's parameters; the
  // deployment's are its process environment).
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

  // chat.fcgi's process, when the board runs it.
  fastcgi::Responder* responder() const { return responder_.get(); }

 private:
  // Makes the table afresh in the test server and sets `deployment`.
  void PrepareTestServer();

  StoreKind kind_;
  BoardInstall install_;
  std::unique_ptr<fastcgi::Responder> responder_;
};

}  // namespace chat::testing
