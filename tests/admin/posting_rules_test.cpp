// chat-admin rules, deny and purge: the posting rules shown and changed, the
// deny lists kept, and a flood's messages removed by time or word.
#include <gtest/gtest.h>

#include "admin_process.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

TEST(AdminRules, ShowsDefaultsAndChangesWhatTheBoardChecks) {
  BoardInstall board;
  const std::string dir = board.directory();
  // init made the rules' tables with the store's key.
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT_RULES WHERE kind = 'key'"), std::vector<std::string>{"1"});
  const ChildOutcome shown = RunAdmin({"rules", "--dir", dir});
  EXPECT_EQ(shown.exit_status, 0) << shown.errors;
  EXPECT_NE(shown.output.find("interval          10 seconds (default)\n"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("board-per-minute  off (default)\n"), std::string::npos);
  const ChildOutcome set = RunAdmin({"rules", "--dir", dir, "interval=off", "links=1", "cross-site=default"});
  EXPECT_EQ(set.exit_status, 0) << set.errors;
  EXPECT_NE(set.output.find("interval          off\n"), std::string::npos) << set.output;
  EXPECT_NE(set.output.find("links             1 links\n"), std::string::npos);
  // The board reads them at its next posting, no restart.
  EXPECT_TRUE(IsErrorPage(board.Post("name=n&address=a&kakikomi=http://a.example+http://b.example").output));
  EXPECT_FALSE(IsErrorPage(board.Post("name=n&address=a&kakikomi=http://a.example").output));
  // Nothing is changed when any word is wrong.
  const struct {
    std::vector<std::string> words;
  } usage_errors[] = {{{"interval"}}, {{"interval=-1"}}, {{"interval=86401"}}, {{"nosuch=1"}}, {{"links=2", "cross-site=2"}}};
  for (const auto& c : usage_errors) {
    std::vector<std::string> arguments = {"rules", "--dir", dir};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(RunAdmin(arguments).exit_status, 2) << c.words.back();
  }
  EXPECT_NE(RunAdmin({"rules", "--dir", dir}).output.find("links             1 links\n"), std::string::npos);
  EXPECT_EQ(RunAdmin({"rules", "--dir", dir, "links=default"}).exit_status, 0);
  EXPECT_NE(RunAdmin({"rules", "--dir", dir}).output.find("links             2 links (default)\n"), std::string::npos);
}

TEST(AdminDeny, KeepsWordsAndRangesTheBoardRefuses) {
  BoardInstall board;
  const std::string dir = board.directory();
  EXPECT_EQ(RunAdmin({"deny", "add", "word", "カジノ", "--dir", dir}).exit_status, 0);
  const ChildOutcome added = RunAdmin({"deny", "add", "address", "192.0.2.77/24", "2001:DB8::/32", "--dir", dir});
  EXPECT_EQ(added.output, "denied address 192.0.2.0/24\ndenied address 2001:db8::/32\n");
  EXPECT_EQ(RunAdmin({"deny", "add", "address", "192.0.2.0/33", "--dir", dir}).exit_status, 2);
  EXPECT_EQ(RunAdmin({"deny", "add", "word", "", "--dir", dir}).exit_status, 2);
  EXPECT_EQ(RunAdmin({"deny", "list", "--dir", dir}).output,
            "word     カジノ\naddress  192.0.2.0/24\naddress  2001:db8::/32\n");
  ChildSetup denied = CgiPost("name=n&address=a&kakikomi=hello");
  denied.environment["REMOTE_ADDR"] = "192.0.2.5";
  EXPECT_TRUE(IsErrorPage(board.Run(denied).output));
  EXPECT_TRUE(IsErrorPage(board.Post("name=n&address=a&kakikomi=%B6%BC%DE%C9").output));  // ｶｼﾞﾉ
  EXPECT_EQ(RunAdmin({"deny", "remove", "address", "192.0.2.0/24", "--dir", dir}).exit_status, 0);
  EXPECT_EQ(RunAdmin({"deny", "remove", "address", "192.0.2.0/24", "--dir", dir}).exit_status, 1);
  EXPECT_FALSE(IsErrorPage(board.Run(denied).output));
  EXPECT_EQ(board.Query("SELECT kakikomi FROM CHAT"), std::vector<std::string>{"hello"});
}

TEST(AdminPurge, RemovesAFloodByTimeOrWordAfterADryRun) {
  BoardInstall board;
  board.Seed(6);
  board.Query("UPDATE CHAT SET Time = '2026-12-13 03:0' || id || ':00', kakikomi = 'ＣＡＳＩＮＯ ' || id WHERE id IN (2, 3, 4)");
  const std::string dir = board.directory();
  const ChildOutcome dry = RunAdmin({"purge", "--dir", dir, "--from", "2026-12-13 03:03:00", "--to",
                                     "2026-12-13 03:04:00", "--dry-run"});
  EXPECT_EQ(dry.exit_status, 0) << dry.errors;
  EXPECT_NE(dry.output.find("3  2026-12-13 03:03:00"), std::string::npos) << dry.output;
  EXPECT_NE(dry.output.find("would remove 2 messages\n"), std::string::npos);
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), std::vector<std::string>{"6"});
  EXPECT_EQ(RunAdmin({"purge", "--dir", dir, "--word", "casino"}).output, "removed 3 messages\n");
  EXPECT_EQ(board.Query("SELECT id FROM CHAT ORDER BY id"), (std::vector<std::string>{"1", "5", "6"}));
  EXPECT_EQ(RunAdmin({"purge", "--dir", dir}).exit_status, 2);
  EXPECT_EQ(RunAdmin({"purge", "--dir", dir, "--from", "yesterday"}).exit_status, 2);
}

}  // namespace
}  // namespace chat::testing
