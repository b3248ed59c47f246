// A libpq that cannot be loaded whole gives the store's error page (and
// chat-admin's failure), never a process that dies.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "board/postgres_store.h"
#include "board_test_support.h"
#include "store_board.h"

namespace chat::testing {
namespace {

constexpr const char* kCannotLoad = "the PostgreSQL client library cannot be loaded: ";

// The deployment of a PostgreSQL board whose libpq.so.5 is the incomplete
// one built beside the tests (INCOMPLETE_LIBPQ_DIR).
std::map<std::string, std::string> IncompleteLibpqDeployment() {
  return {{"CHAT_DATABASE_URL", "postgresql://chat@127.0.0.1/chat"}, {"LD_LIBRARY_PATH", INCOMPLETE_LIBPQ_DIR}};
}

TEST(LibpqLoading, AMissingFunctionGivesTheErrorPage) {
  StoreBoard board(StoreKind::kSqlite);
  board.deployment = IncompleteLibpqDeployment();
  const std::string expected = std::string(kCannotLoad) + INCOMPLETE_LIBPQ_DIR +
                               "/libpq.so.5: undefined symbol: PQtransactionStatus Error Number =  " +
                               std::to_string(board::SqlStateNumber("08001"));
  for (const CgiResponse& response : {board.Get(), board.Post(PostingBody("n", "a", "t"))}) {
    EXPECT_EQ(response.exit_status, 0);
    EXPECT_EQ(ErrorMessageOf(response.output), expected);
  }
}

TEST(LibpqLoading, AMissingFunctionFailsChatAdmin) {
  std::string command;
  for (const auto& [name, value] : IncompleteLibpqDeployment()) command += name + "='" + value + "' ";
  for (const char* subcommand : {"init", "list"}) {
    SCOPED_TRACE(subcommand);
    FILE* pipe = popen((command + CHAT_ADMIN_PATH + " " + subcommand + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_NE(said.find(kCannotLoad), std::string::npos) << said;
    EXPECT_NE(said.find("undefined symbol: PQtransactionStatus"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace chat::testing
