// Moves between the two stores with chat-admin export and import keep the
// id counter: ids that the old store gave out are never given out again,
// also when the newest messages were removed before the move.
#include <gtest/gtest.h>

#include "server_store.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

// chat-admin's environment for the board's store.
std::map<std::string, std::string> AdminEnvironment(const BoardInstall& board) {
  std::map<std::string, std::string> environment = board.deployment;
  environment["CHAT_DATABASE_URL"] = board.ConnectionString();
  return environment;
}

std::string IdOf(const BoardInstall& board, const std::string& text) {
  const std::vector<std::string> ids = board.Query("SELECT id FROM CHAT WHERE kakikomi = '" + text + "'");
  return ids.size() == 1 ? ids[0] : "none";
}

class StoreMoves : public ::testing::TestWithParam<std::pair<const StoreKind*, const StoreKind*>> {};

TEST_P(StoreMoves, RemovedNewestIdsAreNeverGivenOutAgain) {
  const auto [from, to] = GetParam();
  BoardInstall source(*from);
  for (int i = 1; i <= 6; ++i)
    ASSERT_FALSE(IsErrorPage(source.Post(PostingBody("名前", "a@x", "本文 " + std::to_string(i))).output));
  ASSERT_EQ(RunAdmin({"delete", "6", "5", "2"}, AdminEnvironment(source)).exit_status, 0);
  const ChildOutcome exported = RunAdmin({"export"}, AdminEnvironment(source));
  ASSERT_EQ(exported.exit_status, 0) << exported.errors;
  EXPECT_EQ(exported.errors, "exported 3 messages; ids given out up to 6\n");
  ASSERT_TRUE(exported.output.ends_with("\n{\"id_counter\":6}\n")) << exported.output;
  const std::vector<std::string> rows = source.Query("SELECT id, Name, address, kakikomi, Time FROM CHAT ORDER BY id");

  const struct {
    const char* what;
    std::string file;
    const char* next_id;
  } moves[] = {
      {"with the id counter", exported.output, "7"},
      // A file from before the id counter knows only the highest moved id.
      {"an old export", exported.output.substr(0, exported.output.rfind("{\"id_counter\"")), "5"},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.what);
    BoardInstall target(*to);
    const ChildOutcome imported = RunAdmin({"import", "-"}, AdminEnvironment(target), move.file);
    ASSERT_EQ(imported.exit_status, 0) << imported.errors;
    EXPECT_EQ(target.Query("SELECT id, Name, address, kakikomi, Time FROM CHAT ORDER BY id"), rows);
    if (move.file == exported.output) {
      EXPECT_EQ(RunAdmin({"export"}, AdminEnvironment(target)).output, exported.output);
    }
    ASSERT_FALSE(IsErrorPage(target.Post(PostingBody("n", "a", "after the move")).output));
    EXPECT_EQ(IdOf(target, "after the move"), move.next_id);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreMoves,
                         ::testing::Values(std::pair(&SqliteStore(), &PostgresStore()),
                                           std::pair(&PostgresStore(), &SqliteStore())),
                         [](const auto& info) { return info.param.first->Name() + "To" + info.param.second->Name(); });

// A counter above every message, and one without any message, reach the
// identity sequence of a fresh PostgreSQL table (an input without a message
// is taken only when asked for with --allow-empty).
TEST(StoreMovesToPostgres, CounterWithoutTheMessagesBelowIt) {
  for (const auto& [file, next_id] : std::vector<std::pair<std::string, std::string>>{
           {"{\"id\":3,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}\n"
            "{\"id_counter\":40}\n",
            "41"},
           {"{\"id_counter\":12}\n", "13"},
           {"", "1"}}) {
    SCOPED_TRACE(file);
    BoardInstall target(PostgresStore());
    const ChildOutcome imported = RunAdmin({"import", "--allow-empty", "-"}, AdminEnvironment(target), file);
    ASSERT_EQ(imported.exit_status, 0) << imported.errors;
    ASSERT_FALSE(IsErrorPage(target.Post(PostingBody("n", "a", "next")).output));
    EXPECT_EQ(IdOf(target, "next"), next_id);
  }
}

// An import that the server refuses half way leaves the table empty and
// nothing behind on the server's connection: through pgbouncer the next
// import runs on the same server connection, where a statement prepared by
// name would still stand.
TEST(StoreMovesToPostgres, ARefusedImportLeavesNothingBehind) {
  const std::string good = "{\"id\":1,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}\n";
  const std::string refused = good + "{\"id\":2,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\\u0000\",\"Time\":\"2026-12-12 09:05:01\"}\n";
  BoardInstall target(PostgresStore());
  for (int i = 0; i < 3; ++i) {
    const ChildOutcome failed = RunAdmin({"import", "-"}, AdminEnvironment(target), refused);
    EXPECT_NE(failed.exit_status, 0);
    EXPECT_NE(failed.errors.find("22021"), std::string::npos) << failed.errors;
    EXPECT_EQ(target.Query("SELECT count(*) FROM CHAT"), std::vector<std::string>{"0"});
  }
  const ChildOutcome imported = RunAdmin({"import", "-"}, AdminEnvironment(target), good);
  EXPECT_EQ(imported.exit_status, 0) << imported.errors;
  EXPECT_EQ(target.Query("SELECT id FROM CHAT"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace chat::testing
