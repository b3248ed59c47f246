// chat-admin delete: removal in one transaction, the board's paging over
// the gaps, and removal while visitors post.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "admin_process.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

TEST(AdminDelete, RemovesAndNamesWhatDidNotExist) {
  BoardInstall board;
  board.Seed(25);
  const ChildOutcome some = RunAdmin({"delete", "--dir", board.directory(), "24", "15", "99", "15"});
  EXPECT_EQ(some.exit_status, 1);
  EXPECT_EQ(some.output, "removed 2 messages: 15 24\n");
  EXPECT_EQ(some.errors, "chat-admin delete: no message with id: 99\n");
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT WHERE id IN (15, 24)"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), (std::vector<std::string>{"23"}));

  const ChildOutcome one = RunAdmin({"delete", "--dir", board.directory(), "3"});
  EXPECT_EQ(one.exit_status, 0);
  EXPECT_EQ(one.output, "removed 1 message: 3\n");
  const ChildOutcome again = RunAdmin({"delete", "--dir", board.directory(), "3"});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(again.output, "removed no message\n");

  // A bad id anywhere removes nothing.
  EXPECT_EQ(RunAdmin({"delete", "--dir", board.directory(), "1", "2x"}).exit_status, 2);
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), (std::vector<std::string>{"22"}));
}

TEST(AdminDelete, BoardPagesOverTheGapsAndNeverReusesIds) {
  BoardInstall board;
  board.Seed(25);
  ASSERT_EQ(RunAdmin({"delete", "--dir", board.directory(), "25", "20", "15"}).exit_status, 0);
  const std::string first = board.Get().output;
  EXPECT_EQ(ShownIds(first), (std::vector<long long>{24, 23, 22, 21, 19, 18, 17, 16, 14, 13}));
  EXPECT_EQ(HiddenValue(first, "previous"), 12);
  EXPECT_EQ(ShownIds(board.Get("B3=1&previous=12").output),
            (std::vector<long long>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
  // A page made before the removal names a message that is gone: the board
  // ends that request with the error page, as it always has.
  EXPECT_TRUE(IsErrorPage(board.Get("B3=1&previous=15").output));
  EXPECT_TRUE(IsErrorPage(board.Get("B2=1&next=25").output));
  // The removed newest id is not given out again.
  ASSERT_TRUE(PostThroughBoard(board, "n", "a", "new"));
  EXPECT_EQ(board.Query("SELECT max(id) FROM CHAT"), (std::vector<std::string>{"26"}));
}

TEST(AdminDelete, WhileVisitorsPost) {
  BoardInstall board;
  board.Seed(30);
  constexpr int kPosters = 2, kPostsEach = 12;
  std::atomic<int> stored{0}, refused{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPostsEach; ++i)
        (PostThroughBoard(board, "poster" + std::to_string(p), "p@x", "post " + std::to_string(i)) ? stored
                                                                                                    : refused)++;
    });
  // Remove the seeded messages in batches while the postings run.
  std::vector<ChildOutcome> deletes;
  for (int batch = 0; batch < 6; ++batch) {
    std::vector<std::string> args{"delete", "--dir", board.directory()};
    for (int k = 1; k <= 5; ++k) args.push_back(std::to_string(batch * 5 + k));
    deletes.push_back(RunAdmin(args));
  }
  for (std::thread& t : posters) t.join();

  for (const ChildOutcome& d : deletes) EXPECT_EQ(d.exit_status, 0) << d.output << d.errors;
  EXPECT_EQ(stored.load(), kPosters * kPostsEach);
  EXPECT_EQ(refused.load(), 0);
  // What is left is exactly the postings, with fresh ids above the seeded.
  EXPECT_EQ(board.Query("SELECT count(*), min(id), max(id), count(DISTINCT kakikomi || Name) FROM CHAT"),
            (std::vector<std::string>{"24|31|54|24"}));
}

}  // namespace
}  // namespace chat::testing
