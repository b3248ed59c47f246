// Test support: the real chat.cgi (or chat.fcgi) installed in a scratch
// directory of its own over a fresh store, run as a web server runs it; and
// chat-admin run as the operator runs it.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fastcgi_client.h"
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
  // Whether ids follow the order in which postings commit, so that a page
  // read at any moment is a run of the final order. SQLite: yes, one writer
  // at a time. PostgreSQL: no, an identity gives the id when the insert
  // starts, and a later one may commit first.
  virtual bool IdsInCommitOrder() const = 0;
};

// chat.db beside chat.cgi.
const StoreKind& SqliteStore();

// chat.cgi, one process per request, or chat.fcgi, one process for all.
enum class Program { kCgi, kFcgi };

// A store and the program that serves it: what the board's store-independent
// suites run on.
struct BoardSetup {
  const StoreKind* store;
  Program program;
};

// The setups on which this test program runs those suites; each test
// program that links them says which.
std::vector<BoardSetup> SetupsUnderTest();
// The stores on which this test program runs the store suites (tests/store),
// below the board; said as SetupsUnderTest is.
std::vector<const StoreKind*> StoresUnderTest();
// Names a test instance after its setup ("SqliteCgi", "PostgresFcgi"), and
// prints the setup so in failures.
std::string SetupParamName(const ::testing::TestParamInfo<BoardSetup>& info);
void PrintTo(const BoardSetup& setup, std::ostream* out);
// Names a test instance after its store, and prints the store so.
std::string StoreParamName(const ::testing::TestParamInfo<const StoreKind*>& info);
void PrintTo(const StoreKind* store, std::ostream* out);

class BoardInstall {
 public:
  // A copy of chat.cgi over an empty store of `store`'s kind; with
  // Program::kFcgi, chat.fcgi beside it serves the board, started with the
  // deployment's variables as its environment.
  explicit BoardInstall(const StoreKind& store = SqliteStore(), Program program = Program::kCgi);
  explicit BoardInstall(const BoardSetup& setup) : BoardInstall(*setup.store, setup.program) {}
  // With `with_store` false: chat.cgi with no chat.db beside it.
  explicit BoardInstall(bool with_store);
  ~BoardInstall();
  BoardInstall(const BoardInstall&) = delete;
  BoardInstall& operator=(const BoardInstall&) = delete;

  const std::string& directory() const { return directory_; }
  std::string CgiPath() const { return directory_ + "/chat.cgi"; }
  std::string StorePath() const { return directory_ + "/chat.db"; }
  std::string ConnectionString() const { return store_->ConnectionString(directory_); }
  // chat.fcgi's process when it serves the board; null for chat.cgi.
  fastcgi::Responder* responder() const { return responder_.get(); }

  // Starts chat.cgi with the request's CGI variables and the deployment's.
  std::unique_ptr<ChildProcess> Start(ChildSetup request) const;
  // Runs the request to its end: chat.cgi with the request's variables and
  // the deployment's, or chat.fcgi with the request's variables as its
  // parameters and its input as the request's (chat.fcgi takes nothing else
  // of the setup). The calling test fails unless the request ends by itself
  // (for chat.cgi with status 0) and what it wrote is one whole response
  // (ResponseFault).
  ChildOutcome Run(ChildSetup request) const;
  ChildOutcome Get(const std::string& query = "") const;
  ChildOutcome Post(const std::string& body, const std::string& query = "") const;
  // Runs the request on a thread of its own, without Run's checks, so that
  // many run at once.
  std::future<ChildOutcome> Begin(ChildSetup request) const;

  // Runs SQL on the store; rows as "col1|col2" lines.
  std::vector<std::string> Query(const std::string& sql) const;
  // Sets posting rules with chat-admin rules ("interval=off", ...); the
  // calling test fails unless chat-admin succeeds. A suite that checks
  // something else than the rules turns off the rule its fixture must break
  // (texts longer than a rule allows, the same message posted again).
  void SetPostingRules(const std::vector<std::string>& assignments) const;
  // Seeds messages 1..count with names n<i>, addresses a<i>@x, texts
  // "text <i>" and one fixed time, ids as the store gives them.
  void Seed(int count) const;

  // The variables that choose the store: set by the deployment.
  std::map<std::string, std::string> deployment;

 private:
  ChildOutcome Answer(ChildSetup request) const;

  const StoreKind* store_;
  std::string directory_;
  std::unique_ptr<fastcgi::Responder> responder_;
};

// A GET to /chat.cgi with the query string `query`.
ChildSetup CgiGet(const std::string& query = "");
// A url-encoded POST of `body` to /chat.cgi.
ChildSetup CgiPost(const std::string& body, const std::string& query = "");

// The request's CGI variables as FastCGI parameters, with its input.
fastcgi::Request ToFastCgi(const ChildSetup& request);

// Runs `program` (chat-admin by default) with `arguments`, an environment of
// `environment` only (so a CHAT_DATABASE_URL of the machine never leaks in)
// and `input` on standard input; standard output and error captured.
ChildOutcome RunAdmin(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {}, const std::string& input = "",
                      const std::string& program = CHAT_ADMIN_PATH);

}  // namespace chat::testing
