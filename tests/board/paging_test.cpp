// The message list and stateless paging, through the real chat.cgi, on each
// store.
#include <gtest/gtest.h>

#include "store/message_store.h"
#include "support/board_install.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

std::vector<long long> Range(long long from, long long down_to) {
  std::vector<long long> ids;
  for (long long id = from; id >= down_to; --id) ids.push_back(id);
  return ids;
}

const std::string kNoCurrentRecord = FailureMessage(
    "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current "
    "record.",
    store::kNoCurrentRecord);

// One request of a walk through the pages and the page it must give: the ids
// shown and the values of the two buttons (-1: no older-page button), or the
// error page with `error`.
struct PageStep {
  std::string query;
  std::vector<long long> ids;
  long long older;
  long long newer;
  std::string error;
};

PageStep Shows(const std::string& query, std::vector<long long> ids, long long older, long long newer) {
  return {query, std::move(ids), older, newer, ""};
}

// A value that names no message: the request ends with the error page.
PageStep FindsNoRecord(const std::string& query) { return {query, {}, -1, -1, kNoCurrentRecord}; }

void ExpectPages(const BoardInstall& board, const std::vector<PageStep>& steps) {
  for (const PageStep& step : steps) {
    SCOPED_TRACE(step.query);
    const std::string page = board.Get(step.query).output;
    EXPECT_EQ(ErrorMessageOf(page), step.error);
    if (!step.error.empty()) {
      // The frame was written before the store was read; the error page
      // takes its place, with the status of a value that names nothing.
      EXPECT_EQ(StatusOf(page), "404 Not Found");
      EXPECT_EQ(page.find("<form"), std::string::npos);
      continue;
    }
    EXPECT_EQ(ShownIds(page), step.ids);
    EXPECT_EQ(HiddenValue(page, "previous"), step.older);
    EXPECT_EQ(HiddenValue(page, "next"), step.newer);
    EXPECT_EQ(page.find("name=B3") != std::string::npos, step.older != -1);
  }
}

class Paging : public ::testing::TestWithParam<BoardSetup> {};

TEST_P(Paging, TwentyFiveMessagesPageOlderAndNewer) {
  BoardInstall board(GetParam());
  board.Seed(25);
  ExpectPages(board, {
                         Shows("", Range(25, 16), 15, 25),
                         Shows("B3=x&previous=15", Range(15, 6), 5, 25),
                         Shows("B3=x&previous=5", Range(5, 1), -1, 20),
                         Shows("B2=x&next=20", Range(20, 11), 10, 25),
                         Shows("B2=x&next=25", Range(25, 16), 15, 25),
                     });
}

TEST_P(Paging, FirstPageLinesExactly) {
  BoardInstall board(GetParam());
  board.Seed(25);
  const std::vector<std::string> lines = PageLines(board.Get().output);
  const std::vector<std::string> section(lines.begin() + 15, lines.end());
  ASSERT_GE(section.size(), 20u);
  EXPECT_EQ(section[0], "<HR><SMALL>NO.0025　　<A HREF=mailto:a25@x>n25</A>　　2026/12/12 9:05:01<P><P></SMALL>");
  EXPECT_EQ(section[1], "text 25");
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

TEST_P(Paging, SmallTablesAndBoundaries) {
  for (int count : {1, 9, 10, 11, 19, 20, 21}) {
    BoardInstall board(GetParam());
    board.Seed(count);
    SCOPED_TRACE(count);
    const std::string page = board.Get().output;
    EXPECT_EQ(ShownIds(page), Range(count, std::max(1, count - 9)));
    EXPECT_EQ(HiddenValue(page, "previous"), count > 10 ? count - 10 : -1);
    EXPECT_EQ(HiddenValue(page, "next"), count);
    if (count > 10) {
      // The next older page starts at position count - 10. When its list
      // reaches the oldest message, its newer value is the id at position
      // 20 or the newest; otherwise the id 10 positions up.
      const int start = count - 10;
      const std::string older = board.Get("B3=1&previous=" + std::to_string(start)).output;
      EXPECT_EQ(HiddenValue(older, "next"), start <= 10 ? std::min(count, 20) : start + 10);
    }
  }
}

TEST_P(Paging, GapsCountPositionsNotIds) {
  const struct {
    int seeded;
    std::string removed;  // the condition of the rows removed
    std::vector<PageStep> steps;
  } boards[] = {
      // Ids 1, 3, ..., 29.
      {30,
       "id % 2 = 0",
       {
           Shows("", {29, 27, 25, 23, 21, 19, 17, 15, 13, 11}, 9, 29),
           // Position 20 is beyond the 15 records.
           Shows("B3=1&previous=9", {9, 7, 5, 3, 1}, -1, 29),
           // A value that names a removed record ends with the error page.
           FindsNoRecord("B3=1&previous=10"),
       }},
      // Ids 1, 3, ..., 29, 51, ..., 59.
      {60,
       "id % 2 = 0 OR (id > 30 AND id < 50)",
       {
           Shows("", {59, 57, 55, 53, 51, 29, 27, 25, 23, 21}, 19, 59),
           Shows("B3=1&previous=19", {19, 17, 15, 13, 11, 9, 7, 5, 3, 1}, -1, 59),
           Shows("B2=1&next=29", {29, 27, 25, 23, 21, 19, 17, 15, 13, 11}, 9, 59),
       }},
  };
  for (const auto& b : boards) {
    SCOPED_TRACE(b.removed);
    BoardInstall board(GetParam());
    board.Seed(b.seeded);
    board.Query("DELETE FROM CHAT WHERE " + b.removed);
    ExpectPages(board, b.steps);
  }
}

TEST_P(Paging, PagingValuesThatMatchNoRecordFail) {
  BoardInstall board(GetParam());
  board.Seed(25);
  board.Query("DELETE FROM CHAT WHERE id = 12");
  ExpectPages(board, {
                         FindsNoRecord("B3=1&previous=12"),
                         FindsNoRecord("B3=1&previous=15.5"),
                         FindsNoRecord("B3=1&previous="),
                         FindsNoRecord("B3=1"),
                         FindsNoRecord("B2=1&next=99"),
                         FindsNoRecord("B2=1&next=abc"),
                         FindsNoRecord("B2=1&next=-3"),
                     });
  const std::vector<long long> from_15 = {15, 14, 13, 11, 10, 9, 8, 7, 6, 5};
  EXPECT_EQ(ShownIds(board.Get("B3=1&previous=15.0").output), from_15);
  EXPECT_EQ(ShownIds(board.Get("B3=1&previous=+1+5").output), from_15);
  // Both buttons: "previous" wins.
  EXPECT_EQ(ShownIds(board.Get("B2=1&next=25&B3=1&previous=5").output), Range(5, 1));
}

TEST_P(Paging, EmptyTableWritesNoSection) {
  BoardInstall board(GetParam());
  const std::string page = board.Get("B3=1&previous=99").output;
  EXPECT_FALSE(IsErrorPage(page));
  EXPECT_EQ(page.find("<form method=POST"), std::string::npos);
}

TEST_P(Paging, HeadingIdsHaveAtLeastFourDigits) {
  BoardInstall board(GetParam());
  board.Query("INSERT INTO CHAT (id, Name, address, kakikomi, Time) VALUES "
              "(7, 'a', 'b', 'c', '2026-01-02 03:04:05'), (123456, 'd', 'e', 'f', '2026-01-02 13:04:05')");
  const std::vector<std::string> lines = PageLines(board.Get().output);
  EXPECT_EQ(lines.at(15), "<HR><SMALL>NO.123456　　<A HREF=mailto:e>d</A>　　2026/01/02 13:04:05<P><P></SMALL>");
  EXPECT_EQ(lines.at(17), "<HR><SMALL>NO.0007　　<A HREF=mailto:b>a</A>　　2026/01/02 3:04:05<P><P></SMALL>");
}

INSTANTIATE_TEST_SUITE_P(Stores, Paging, ::testing::ValuesIn(SetupsUnderTest()), SetupParamName);

}  // namespace
}  // namespace chat::testing
