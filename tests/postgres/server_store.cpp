// The board's store on the test server; the store postgres_tests runs the
// store-independent suites on.
#include "server_store.h"

#include <stdexcept>

#include "postgres_server.h"

namespace chat::testing {
namespace {

// Every board made from this kind shares TestServer()'s one database. MakeEmpty therefore wipes
// whatever an earlier board left there, and the directory argument goes unused.
class Postgres final : public StoreKind {
 public:
  std::string Name() const override { return "Postgres"; }
  std::map<std::string, std::string> MakeEmpty(const std::string&) const override {
    PostgresServer& server = TestServer();
    // All three tables are dropped so chat-admin init starts from nothing. IF EXISTS lets the very
    // first run, when no table exists yet, succeed too.
    server.Exec("DROP TABLE IF EXISTS chat, chat_rules, chat_recent");
    std::map<std::string, std::string> deployment = server.ClientEnvironment();
    deployment["CHAT_DATABASE_URL"] = server.Url();
    // init runs with the same variables the board will get, so it finds the password the same way
    // the board does.
    const ChildOutcome init = RunAdmin({"init"}, deployment);
    if (init.exit_status != 0) throw std::runtime_error("chat-admin init on PostgreSQL failed: " + init.errors);
    return deployment;
  }
  std::vector<std::string> Rows(const std::string&, const std::string& sql) const override {
    return TestServer().Exec(sql);
  }
  std::string ConnectionString(const std::string&) const override { return TestServer().Url(); }
  bool IdsInCommitOrder() const override { return false; }
};

}  // namespace

const StoreKind& PostgresStore() {
  static const Postgres store;
  return store;
}

std::vector<BoardSetup> SetupsUnderTest() {
  // Both programs over the one store, so each store-independent suite runs twice: once through
  // chat.cgi and once through chat.fcgi.
  return {{&PostgresStore(), Program::kCgi}, {&PostgresStore(), Program::kFcgi}};
}

std::vector<const StoreKind*> StoresUnderTest() { return {&PostgresStore()}; }

}  // namespace chat::testing
