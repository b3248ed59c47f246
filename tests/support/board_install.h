// Test support: the real chat.cgi installed in a scratch directory of its own
// over a fresh store, run as a web server runs it; and chat-admin run as the
// operator runs it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace chat::testing {

// A kind of message store that a test board can keep its messages in.
class StoreKind {
 public:
  virtual ~StoreKind() = default;
  // Names the store in the names of the tests that run on it.
  virtual std::string Name() const = 0;
  // Makes an empty store, with chat-admin init, for the board installed in
  // `directory`; gives the variables that point the board and chat-admin at
  // it (none for chat.db beside chat.cgi).
  virtual std::map<std::string, std::string> MakeEmpty(const std::string& directory) const = 0;
  // Runs SQL that both stores understand on the store; rows as "col1|col2".
  virtual std::vector<std::string> Rows(const std::string& directory, const std::string& sql) const = 0;
  // What CHAT_DATABASE_URL would say for the store: a URI or a file path.
  virtual std::string ConnectionString(const std::string& directory) const = 0;
};

// chat.db beside chat.cgi.
const StoreKind& SqliteStore();

// The stores on which this test program runs the board's store-independent
// suites; each test program that links them says which.
std::vector<const StoreKind*> StoresUnderTest();
// Names a test instance after its store, and prints the store so in failures.
std::string StoreParamName(const ::testing::TestParamInfo<const StoreKind*>& info);
void PrintTo(const StoreKind* store, std::ostream* out);

class BoardInstall {
 public:
  // A copy of chat.cgi over an empty store of `store`'s kind.
  explicit BoardInstall(const StoreKind& store = SqliteStore());
  // With `with_store` false: chat.cgi with no chat.db beside it.
  explicit BoardInstall(bool with_store);
  ~BoardInstall();
  BoardInstall(const BoardInstall&) = delete;
  BoardInstall& operator=(const BoardInstall&) = delete;

  const std::string& directory() const { return directory_; }
  std::string Program() const { return directory_ + "/chat.cgi"; }
  std::string StorePath() const { return directory_ + "/chat.db"; }
  std::string ConnectionString() const { return store_->ConnectionString(directory_); }

  // Starts chat.cgi with the request's CGI variables and the deployment's.
  std::unique_ptr<ChildProcess> Start(ChildSetup request) const;
  // Runs chat.cgi to its end. The calling test fails unless the process
  // ends by itself, with status 0, and what it wrote is one whole response
  // (ResponseFault).
  ChildOutcome Run(ChildSetup request) const;
  ChildOutcome Get(const std::string& query = "") const;
  ChildOutcome Post(const std::string& body, const std::string& query = "") const;

  // Runs SQL on the store; rows as "col1|col2" lines.
  std::vector<std::string> Query(const std::string& sql) const;
  // Seeds messages 1..count with names n<i>, addresses a<i>@x, texts
  // "text <i>" and one fixed time, ids as the store gives them.
  void Seed(int count) const;

  // The variables that choose the store: set by the deployment.
  std::map<std::string, std::string> deployment;

 private:
  const StoreKind* store_;
  std::string directory_;
};

// A GET to /chat.cgi with the query string `query`.
ChildSetup CgiGet(const std::string& query = "");
// A url-encoded POST of `body` to /chat.cgi.
ChildSetup CgiPost(const std::string& body, const std::string& query = "");

// Runs `program` (chat-admin by default) with `arguments`, an environment of
// `environment` only (so a CHAT_DATABASE_URL of the machine never leaks in)
// and `input` on standard input; standard output and error captured.
ChildOutcome RunAdmin(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {}, const std::string& input = "",
                      const std::string& program = CHAT_ADMIN_PATH);

}  // namespace chat::testing
