// The posting rules in the store, on both stores, through the posting's
// own transaction with an injected clock: each rule at its edge, the tables
// made for an old store, what is kept of the recent postings.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <optional>

#include "board/posting_checks.h"
#include "board/posting_refusals.h"
#include "platform/utf8.h"
#include "store/message_store.h"
#include "support/board_install.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

using store::Connection;
using store::Recordset;

class PostingRulesInTheStore : public ::testing::TestWithParam<const StoreKind*> {};

// Posts `message` as `name` from `address` at `now` (seconds) under the
// store's rules; gives the refusal's number, 0 when it was stored.
std::int32_t PostAt(const BoardInstall& board, const std::string& address, const std::u16string& name,
                    const std::u16string& message, std::int64_t now) {
  Connection connection;
  connection.Open(board.ConnectionString(), u"", u"", store::adConnectUnspecified);
  Recordset records;
  records.Open(u"CHAT", connection, store::adOpenKeyset, store::adLockOptimistic, store::adCmdTable);
  records.AddNew();
  records.SetCollect(u"Name", name);
  records.SetCollect(u"address", u"a@example.jp");
  records.SetCollect(u"kakikomi", message);
  records.SetCollect(u"Time", platform::DateTime{2026, 1, 1, 0, 0, 0});
  const std::u16string remote = platform::Utf8ToUtf16(address);
  const board::PostingRequest posting{name, u"a@example.jp", message, remote, u"", u"", u"board.example.jp"};
  store::PostingGuard guard;
  guard.address = address;
  guard.name = platform::Utf16ToUtf8(name);
  guard.message = platform::Utf16ToUtf8(message);
  guard.now = now;
  guard.check = [&](const store::PostingRules& rules, const store::RecentPostings& recent) {
    board::CheckPostingItself(rules, posting);
    board::CheckRecentPostings(rules, recent, now);
  };
  try {
    records.Update(guard);
  } catch (const board::PostingRefusal& refusal) {
    return refusal.Number;
  }
  records.Close();
  connection.Close();
  return 0;
}

// The postings the store keeps for the rules, with a time at or before
// `until` when given: rows 'posted' of the SQLite store's one rules table,
// rows of the PostgreSQL store's chat_recent.
std::string KeptPostings(const BoardInstall& board, std::optional<std::int64_t> until = std::nullopt) {
  const bool sqlite = board.deployment.count("CHAT_DATABASE_URL") == 0;
  std::string sql = sqlite ? "SELECT count(*) FROM CHAT_RULES WHERE kind = 'posted'" : "SELECT count(*) FROM chat_recent";
  if (until) sql += (sqlite ? " AND value <= " : " WHERE posted_at <= ") + std::to_string(*until);
  return board.Query(sql).at(0);
}

TEST_P(PostingRulesInTheStore, EachRuleHoldsToItsEdgeWithTheDefaults) {
  BoardInstall board(*GetParam());
  constexpr std::int64_t t = 1'800'000'000;
  const struct {
    const char* address;
    const char16_t* message;
    std::int64_t now;
    std::int32_t refusal;
  } steps[] = {
      {"198.51.100.1", u"first", t, 0},
      {"198.51.100.1", u"second", t + 9, platform::kRefusedInterval},  // interval - 1
      {"198.51.100.1", u"second", t + 11, 0},                       // interval + 1
      {"198.51.100.2", u"first", t + 20, platform::kRefusedDuplicate},  // same name and message
      {"198.51.100.3", u"first", t + 599, platform::kRefusedDuplicate},  // just inside 10 minutes
      {"198.51.100.4", u"first", t + 601, 0},                        // just outside
      {"", u"no address 1", t + 700, 0},
      {"", u"no address 2", t + 701, platform::kRefusedInterval},  // no REMOTE_ADDR is one address, not exempt
      {"2001:db8::1", u"v6", t + 702, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.address) + " at +" + std::to_string(step.now - t));
    EXPECT_EQ(PostAt(board, step.address, u"n", step.message, step.now), step.refusal);
  }
  EXPECT_EQ(board.Query("SELECT kakikomi FROM CHAT ORDER BY id"),
            (std::vector<std::string>{"first", "second", "first", "no address 1", "v6"}));
  // Kept only as long as the longest rule needs (10 minutes): the postings
  // of t and t + 11 are gone.
  EXPECT_EQ(KeptPostings(board, t + 702 - 600), "0");
  EXPECT_EQ(KeptPostings(board), "3");
}

TEST_P(PostingRulesInTheStore, RulesChangeBetweenPostingsAndTheBoardWideCapHolds) {
  BoardInstall board(*GetParam());
  constexpr std::int64_t t = 1'800'000'000;
  EXPECT_EQ(PostAt(board, "192.0.2.1", u"n", u"one", t), 0);
  board.SetPostingRules({"board-per-minute=2", "interval=off"});
  EXPECT_EQ(PostAt(board, "192.0.2.2", u"n", u"two", t + 1), 0);
  EXPECT_EQ(PostAt(board, "192.0.2.3", u"n", u"three", t + 2), platform::kRefusedBoardBusy);
  EXPECT_EQ(PostAt(board, "192.0.2.3", u"n", u"three", t + 61), 0);  // the first left the minute
  EXPECT_EQ(PostAt(board, "192.0.2.4", u"n", u"four", t + 61), 0);
  EXPECT_EQ(PostAt(board, "192.0.2.5", u"n", u"five", t + 62), platform::kRefusedBoardBusy);
  std::vector<std::string> deny = {"deny", "add", "address", "203.0.113.0/24"};
  if (board.deployment.count("CHAT_DATABASE_URL") == 0) deny.insert(deny.end(), {"--dir", board.directory()});
  EXPECT_EQ(RunAdmin(deny, board.deployment).exit_status, 0);
  board.SetPostingRules({"board-per-minute=off", "message-length=5"});
  EXPECT_EQ(PostAt(board, "203.0.113.50", u"n", u"x", t + 200), platform::kRefusedDeniedAddress);
  EXPECT_EQ(PostAt(board, "198.51.100.9", u"n", u"sixsix", t + 201), platform::kRefusedTooLong);
  EXPECT_EQ(PostAt(board, "198.51.100.9", u"n", u"five!", t + 202), 0);
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), std::vector<std::string>{"5"});
}

// A store as older versions, or plain SQL, made it: "CHAT" alone.
void MakeOld(const BoardInstall& board) {
  board.Query("DROP TABLE CHAT_RULES");
  if (board.deployment.count("CHAT_DATABASE_URL") != 0) board.Query("DROP TABLE chat_recent");
}

TEST_P(PostingRulesInTheStore, AnOldStoreGetsTheTablesAndNoAddressIsKeptInClear) {
  BoardInstall board(*GetParam());
  MakeOld(board);
  EXPECT_EQ(PostAt(board, "203.0.113.77", u"山田", u"こんにちは", 1'800'000'000), 0);
  EXPECT_EQ(KeptPostings(board), "1");
  if (board.deployment.count("CHAT_DATABASE_URL") != 0) {
    for (const std::string& row : board.Query("SELECT r::text FROM chat_rules r UNION ALL SELECT k::text FROM chat_recent k"))
      EXPECT_EQ(row.find("203.0.113.77"), std::string::npos) << row;
  } else {
    // Nowhere in the file, its tables and free pages included.
    board.Query("PRAGMA wal_checkpoint(TRUNCATE)");
    std::ifstream file(board.StorePath(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("203.0.113.77"), std::string::npos);
    EXPECT_NE(bytes.find("こんにちは"), std::string::npos);  // the message is there, in clear
  }
}

TEST_P(PostingRulesInTheStore, AnOldStorePostedToByManyProcessesAtOnceMakesTheTablesOnce) {
  BoardInstall board(*GetParam());
  MakeOld(board);
  std::vector<std::future<ChildOutcome>> requests;
  for (int i = 0; i < 24; ++i) {
    // Postings, each from a visitor of its own, and pages between them.
    requests.push_back(board.Begin(i % 4 == 3 ? CgiGet() : CgiPost("name=n&address=a&kakikomi=at+once+" +
                                                                    std::to_string(i))));
  }
  for (auto& request : requests) {
    const ChildOutcome outcome = request.get();
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_FALSE(IsErrorPage(outcome.output)) << ErrorMessageOf(outcome.output);
  }
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), std::vector<std::string>{"18"});
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT_RULES WHERE kind = 'key'"), std::vector<std::string>{"1"});
  EXPECT_EQ(KeptPostings(board), "18");
}

INSTANTIATE_TEST_SUITE_P(Stores, PostingRulesInTheStore, ::testing::ValuesIn(StoresUnderTest()),
                         StoreParamName);

}  // namespace
}  // namespace chat::testing
