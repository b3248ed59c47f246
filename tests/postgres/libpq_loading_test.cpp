// A libpq that cannot be loaded whole gives the store's error page (and
// chat-admin's failure), never a process that dies.
#include <gtest/gtest.h>

#include <string>

#include "server_store.h"
#include "store/postgres/postgres_failure.h"
#include "support/board_install.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

constexpr const char* kCannotLoad = "the PostgreSQL client library cannot be loaded: ";

// The deployment of a PostgreSQL board whose libpq.so.5 is the incomplete
// one built beside the tests (INCOMPLETE_LIBPQ_DIR).
std::map<std::string, std::string> IncompleteLibpqDeployment() {
  return {{"CHAT_DATABASE_URL", "postgresql://chat@127.0.0.1/chat"}, {"LD_LIBRARY_PATH", INCOMPLETE_LIBPQ_DIR}};
}

TEST(LibpqLoading, AMissingFunctionGivesTheErrorPage) {
  BoardInstall board;
  board.deployment = IncompleteLibpqDeployment();
  const std::string expected = FailureMessage(
      std::string(kCannotLoad) + INCOMPLETE_LIBPQ_DIR + "/libpq.so.5: undefined symbol: PQtransactionStatus",
      store::SqlStateNumber("08001"));
  for (const ChildOutcome& response : {board.Get(), board.Post(PostingBody("n", "a", "t"))}) {
    EXPECT_EQ(response.exit_status, 0);
    EXPECT_EQ(ErrorMessageOf(response.output), expected);
  }
}

TEST(LibpqLoading, AMissingFunctionFailsChatAdmin) {
  for (const char* subcommand : {"init", "list"}) {
    SCOPED_TRACE(subcommand);
    const ChildOutcome outcome = RunAdmin({subcommand}, IncompleteLibpqDeployment());
    const std::string said = outcome.output + outcome.errors;
    EXPECT_EQ(outcome.exit_status, 1) << said;
    EXPECT_NE(said.find(kCannotLoad), std::string::npos) << said;
    EXPECT_NE(said.find("undefined symbol: PQtransactionStatus"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace chat::testing
