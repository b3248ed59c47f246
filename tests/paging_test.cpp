// The message list and stateless paging, through the real chat.cgi.
#include <gtest/gtest.h>

#include <numeric>

#include "board_test_support.h"

namespace chat::testing {
namespace {

// Seeds `count` messages straight into the store, ids as the store gives them.
void Seed(const BoardInstall& board, int count) {
  // Rows go in oldest first with the same time, so in a fresh store id i holds "n<i>".
  for (int i = 1; i <= count; ++i)
    board.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('n" + std::to_string(i) + "', 'a" +
                std::to_string(i) + "@x', 'text " + std::to_string(i) + "', '2026-12-12 09:05:01')");
}

// Ids from `from` down to `down_to`, inclusive; the vector is empty if `from` is below `down_to`.
std::vector<long long> Range(long long from, long long down_to) {
  std::vector<long long> ids;
  for (long long id = from; id >= down_to; --id) ids.push_back(id);
  return ids;
}

// Ten per page, newest first. For 25 messages the first page shows 25..16 with previous 15, and
// previous=5 shows 5..1 with no older value (-1), while its newer value is 20.
TEST(Paging, WorkedExampleOf25Messages) {
  BoardInstall board;
  Seed(board, 25);
  const struct {
    std::string query;
    std::vector<long long> ids;
    long long older, newer;
  } steps[] = {
      {"", Range(25, 16), 15, 25},
      {"B3=x&previous=15", Range(15, 6), 5, 25},
      {"B3=x&previous=5", Range(5, 1), -1, 20},
      {"B2=x&next=20", Range(20, 11), 10, 25},
      {"B2=x&next=25", Range(25, 16), 15, 25},
  };
  for (const auto& step : steps) {
    const CgiResponse response = board.Get(step.query);
    SCOPED_TRACE(step.query);
    EXPECT_FALSE(IsErrorPage(response.output));
    EXPECT_EQ(ShownIds(response.output), step.ids);
    EXPECT_EQ(HiddenValue(response.output, "previous"), step.older);
    EXPECT_EQ(HiddenValue(response.output, "next"), step.newer);
    // The older-page button appears exactly when there is an older value.
    EXPECT_EQ(response.output.find("name=B3") != std::string::npos, step.older != -1);
  }
}

TEST(Paging, FirstPageLinesExactly) {
  BoardInstall board;
  Seed(board, 25);
  const std::vector<std::string> lines = PageLines(board.Get().output);
  // The first 15 lines are the frame before the list, so section[0] is the first heading.
  const std::vector<std::string> section(lines.begin() + 15, lines.end());
  ASSERT_GE(section.size(), 20u);
  EXPECT_EQ(section[0], "<HR><SMALL>NO.0025　　<A HREF=mailto:a25@x>n25</A>　　2026/12/12 9:05:01<P><P></SMALL>");
  EXPECT_EQ(section[1], "text 25");
  // The last 8 lines: the paging form with both values, then the footer and closing tags.
  const std::vector<std::string> tail(section.end() - 8, section.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "<P><HR><form method=POST action=/chat.cgi>",
                      "15<input type=hidden name=previous value=15>",
                      "<input type=submit value=次の発言を読む name=B3 tabindex=1>",
                      "25<input type=hidden name=next value=25>",
                      "<input type=submit value=前の発言を読む name=B2 tabindex=2>",
                      "</form>",
                      "<P><HR><SMALL>Quarlen Velmiro Ver 0.9 by <A "
                      "HREF=mailto:set-CHAT_AUTHOR_ADDRESS@example.invalid>set-CHAT_AUTHOR_NAME</A></SMALL>",
                      "</BODY></HTML>"}));
}

TEST(Paging, SmallTablesAndBoundaries) {
  // Counts on each side of one and two full pages.
  for (int count : {1, 9, 10, 11, 19, 20, 21}) {
    BoardInstall board;
    Seed(board, count);
    SCOPED_TRACE(count);
    const std::string page = board.Get().output;
    // Up to ten ids from the newest down; 9 messages show 9..1.
    EXPECT_EQ(ShownIds(page), Range(count, std::max(1, count - 9)));
    // More than ten messages leave an older value of count - 10; for 21 that is 11.
    EXPECT_EQ(HiddenValue(page, "previous"), count > 10 ? count - 10 : -1);
    EXPECT_EQ(HiddenValue(page, "next"), count);
    if (count > 10) {
      // The next older page starts at position count - 10. When its list
      // reaches the oldest message, its newer value is the id at position
      // 20 or the newest; otherwise the id 10 positions up.
      const int start = count - 10;
      const std::string older = board.Get("B3=1&previous=" + std::to_string(start)).output;
      // For 21 messages, start 11 is above 10, so next is 21. For 19, start 9 gives min(19, 20) =
      // 19.
      EXPECT_EQ(HiddenValue(older, "next"), start <= 10 ? std::min(count, 20) : start + 10);
    }
  }
}

TEST(Paging, GapsCountPositionsNotIds) {
  BoardInstall board;
  Seed(board, 30);
  // Deleting half the rows leaves gaps, so paging must count positions, not subtract from ids.
  board.Query("DELETE FROM CHAT WHERE id % 2 = 0");  // ids 1, 3, ..., 29
  const std::string first = board.Get().output;
  EXPECT_EQ(ShownIds(first), (std::vector<long long>{29, 27, 25, 23, 21, 19, 17, 15, 13, 11}));
  // The first page holds ten records, and the older value is the next id below them, 9, not 29 -
  // 10.
  EXPECT_EQ(HiddenValue(first, "previous"), 9);
  const std::string older = board.Get("B3=1&previous=9").output;
  EXPECT_EQ(ShownIds(older), (std::vector<long long>{9, 7, 5, 3, 1}));
  EXPECT_EQ(HiddenValue(older, "next"), 29);  // position 20 is beyond the 15 records
  // A value that names a removed record ends with the error page.
  const std::string removed = board.Get("B3=1&previous=10").output;
  EXPECT_TRUE(IsErrorPage(removed));
}

TEST(Paging, PagingValuesThatMatchNoRecordFail3021) {
  BoardInstall board;
  Seed(board, 25);
  const std::string no_current =
      "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current "
      "record. Error Number =  3021";
  // A fraction, an empty value, a missing value, an id past the newest and a non-number all give
  // the same error page.
  for (const char* query : {"B3=1&previous=15.5", "B3=1&previous=", "B3=1", "B2=1&next=99", "B2=1&next=abc"}) {
    SCOPED_TRACE(query);
    const std::string page = board.Get(query).output;
    EXPECT_TRUE(IsErrorPage(page));
    EXPECT_EQ(ErrorMessageOf(page), no_current);
    // The frame went out first; the error page follows it on a pipe.
    EXPECT_EQ(PageLines(page).at(10), "<form ACTION=/chat.cgi METHOD=POST>");
  }
  // "15.0" reads as 15, and "+1+5" decodes to " 1 5", whose spaces are skipped, so it reads as 15
  // too.
  EXPECT_EQ(ShownIds(board.Get("B3=1&previous=15.0").output), Range(15, 6));
  EXPECT_EQ(ShownIds(board.Get("B3=1&previous=+1+5").output), Range(15, 6));
  // Both buttons: "previous" wins.
  EXPECT_EQ(ShownIds(board.Get("B2=1&next=25&B3=1&previous=5").output), Range(5, 1));
}

TEST(Paging, EmptyTableWritesNoSection) {
  BoardInstall board;
  // With no records, even a paging value that matches nothing gives a normal page without the
  // paging form.
  const std::string page = board.Get("B3=1&previous=99").output;
  EXPECT_FALSE(IsErrorPage(page));
  EXPECT_EQ(page.find("<form method=POST"), std::string::npos);
}

TEST(Paging, HeadingIdsHaveAtLeastFourDigits) {
  BoardInstall board;
  // Ids below four digits are padded with zeros while longer ones are kept whole, and the hour has
  // no leading zero. Each message takes two lines, newest first, so 123456 comes before 7.
  board.Query("INSERT INTO CHAT (id, Name, address, kakikomi, Time) VALUES "
              "(7, 'a', 'b', 'c', '2026-01-02 03:04:05'), (123456, 'd', 'e', 'f', '2026-01-02 13:04:05')");
  const std::vector<std::string> lines = PageLines(board.Get().output);
  EXPECT_EQ(lines.at(15), "<HR><SMALL>NO.123456　　<A HREF=mailto:e>d</A>　　2026/01/02 13:04:05<P><P></SMALL>");
  EXPECT_EQ(lines.at(17), "<HR><SMALL>NO.0007　　<A HREF=mailto:b>a</A>　　2026/01/02 3:04:05<P><P></SMALL>");
}

}  // namespace
}  // namespace chat::testing
