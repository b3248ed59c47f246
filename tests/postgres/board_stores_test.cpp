// The board's end-to-end cases, each run against SQLite and against
// PostgreSQL, and the two stores' pages compared byte for byte.
#include <gtest/gtest.h>

#include <regex>

#include "board_test_support.h"
#include "store_board.h"

namespace chat::testing {
namespace {

// Gives the ids from `from` down to `down_to` inclusive, newest first as pages list them;
// Range(25, 16) is ten ids.
std::vector<long long> Range(long long from, long long down_to) {
  std::vector<long long> ids;
  for (long long id = from; id >= down_to; --id) ids.push_back(id);
  return ids;
}

// This is the exact text a paging value that names no record must produce, including the two
// spaces before the number.
const std::string kNoCurrentRecord =
    "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current "
    "record. Error Number =  3021";

// Each TEST_P below runs once for every setup that EverySetup gives.
class BothStores : public ::testing::TestWithParam<BoardSetup> {};

TEST_P(BothStores, FirstVisitOnAnEmptyStore) {
  StoreBoard board(GetParam());
  const std::string page = board.Get().output;
  EXPECT_FALSE(IsErrorPage(page));
  std::vector<std::string> lines = PageLines(page);
  // The page needs at least the head lines plus two more before its head can be compared and its
  // last line read.
  ASSERT_GE(lines.size(), FrameHeadLines().size() + 2);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + FrameHeadLines().size()), FrameHeadLines());
  EXPECT_EQ(page.find("<form method=POST"), std::string::npos);
  EXPECT_EQ(lines.back(), "</BODY></HTML>");
}

// The row stores the UTF-8 text as sent. The page carries the name and text converted to cp932,
// with each CRLF inside the text shown as "\r<BR>".
TEST_P(BothStores, JapanesePostingRoundTripsToTheSameBytes) {
  StoreBoard board(GetParam());
  const std::string text = "こんにちは①～髙﨑\r\n二行目　です";
  const CgiResponse response = board.Post(PostingBody("山田太郎", "taro@example.jp", text));
  EXPECT_FALSE(IsErrorPage(response.output));
  EXPECT_EQ(board.Query("SELECT id, Name, address, kakikomi FROM CHAT"),
            (std::vector<std::string>{"1|山田太郎|taro@example.jp|" + text}));
  // The bytes sent come back out.
  const std::string sent_name = Utf8ToCp932("山田太郎");
  EXPECT_NE(response.output.find(">" + sent_name + "</A>"), std::string::npos);
  EXPECT_NE(response.output.find(Utf8ToCp932("こんにちは①～髙﨑\r<BR>二行目　です\r\n")), std::string::npos);
  // The time shows in the regional form, as stored, to the second.
  const std::regex shown("</A>　　([0-9]{4})/([0-9]{2})/([0-9]{2}) ([0-9]{1,2}):([0-9]{2}):([0-9]{2})<P>");
  std::smatch match;
  const std::string utf8 = Cp932ToUtf8(response.output);
  ASSERT_TRUE(std::regex_search(utf8, match, shown));
  char stored[32];
  std::snprintf(stored, sizeof stored, "%s-%s-%s %02d:%s:%s", match[1].str().c_str(), match[2].str().c_str(),
                match[3].str().c_str(), std::stoi(match[4].str()), match[5].str().c_str(), match[6].str().c_str());
  EXPECT_EQ(board.Query("SELECT Time FROM CHAT"), (std::vector<std::string>{stored}));
}

// Seed(25) gives ids 1 to 25, shown ten to a page. The older value is the id just below the last
// one shown, and it is -1 on the page that reaches id 1. Each step's values are the ones the next
// step sends back.
TEST_P(BothStores, WorkedPagingExample) {
  StoreBoard board(GetParam());
  board.Seed(25);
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
    SCOPED_TRACE(step.query);
    const std::string page = board.Get(step.query).output;
    EXPECT_FALSE(IsErrorPage(page));
    EXPECT_EQ(ShownIds(page), step.ids);
    EXPECT_EQ(HiddenValue(page, "previous"), step.older);
    EXPECT_EQ(HiddenValue(page, "next"), step.newer);
    // The older-page button B3 appears exactly when there is an older id to go to.
    EXPECT_EQ(page.find("name=B3") != std::string::npos, step.older != -1);
  }
}

// The delete leaves 1, 3, ..., 29 and 51, ..., 59. Pages count ten remaining records, not ten id
// values, so the first page spans 59 down to 21 and previous is 19, the next remaining id below.
TEST_P(BothStores, GapsInIdsCountPositions) {
  StoreBoard board(GetParam());
  board.Seed(60);
  board.Query("DELETE FROM CHAT WHERE id % 2 = 0 OR (id > 30 AND id < 50)");  // 1, 3, ..., 29, 51, ..., 59
  const std::string first = board.Get().output;
  EXPECT_EQ(ShownIds(first), (std::vector<long long>{59, 57, 55, 53, 51, 29, 27, 25, 23, 21}));
  EXPECT_EQ(HiddenValue(first, "previous"), 19);
  EXPECT_EQ(HiddenValue(first, "next"), 59);
  const std::string older = board.Get("B3=1&previous=19").output;
  EXPECT_EQ(ShownIds(older), (std::vector<long long>{19, 17, 15, 13, 11, 9, 7, 5, 3, 1}));
  EXPECT_EQ(HiddenValue(older, "next"), 59);
  // A newer page started at 29 lists ten remaining records from 29 down, and previous is 9, the
  // next remaining id below 11.
  const std::string newer = board.Get("B2=1&next=29").output;
  EXPECT_EQ(ShownIds(newer), (std::vector<long long>{29, 27, 25, 23, 21, 19, 17, 15, 13, 11}));
  EXPECT_EQ(HiddenValue(newer, "previous"), 9);
  EXPECT_EQ(HiddenValue(newer, "next"), 59);
}

// Id 12 is deleted, so previous=12 names no record, and neither does a fraction, an empty value or
// an id above or below the store. "15.0" reads as 15, and its page steps over the gap at 12 while
// still listing ten ids.
TEST_P(BothStores, PagingValueThatMatchesNoRecordFails3021) {
  StoreBoard board(GetParam());
  board.Seed(25);
  board.Query("DELETE FROM CHAT WHERE id = 12");
  for (const char* query :
       {"B3=1&previous=12", "B3=1&previous=15.5", "B3=1&previous=", "B2=1&next=99", "B2=1&next=-3"}) {
    SCOPED_TRACE(query);
    const std::string page = board.Get(query).output;
    EXPECT_EQ(ErrorMessageOf(page), kNoCurrentRecord);
  }
  EXPECT_EQ(ShownIds(board.Get("B3=1&previous=15.0").output), (std::vector<long long>{15, 14, 13, 11, 10, 9, 8, 7, 6, 5}));
}

// Colours 11 and 40000 fail with the shown messages and leave the table empty. Colour 3 wraps the
// stored text in a FONT tag.
TEST_P(BothStores, ColourFailuresStoreNothing) {
  StoreBoard board(GetParam());
  for (const auto& [color, message] : std::vector<std::pair<std::string, std::string>>{
           {"11", "Subscript out of range Error Number =  9"}, {"40000", "Overflow Error Number =  6"}}) {
    const CgiResponse response = board.Post(PostingBody("n", "a", "t", "color=" + color));
    EXPECT_EQ(ErrorMessageOf(response.output), message);
  }
  EXPECT_TRUE(board.Query("SELECT id FROM CHAT").empty());
  board.Post(PostingBody("n", "a", "t", "color=3"));
  EXPECT_EQ(board.Query("SELECT id, kakikomi FROM CHAT"), (std::vector<std::string>{"1|<FONT COLOR=#ff0000>t</FONT>"}));
}

// A form field and a header both name a store that cannot be reached. The page still lists the
// three seeded ids, so the board kept the store it was set up with.
TEST_P(BothStores, ARequestCannotChooseTheStore) {
  StoreBoard board(GetParam());
  board.Seed(3);
  // A header becomes HTTP_..., a form field stays a form field: neither is
  // the deployment's variable.
  CgiRequest request;
  request.environment = {{"REQUEST_METHOD", "GET"},
                         {"SCRIPT_NAME", "/chat.cgi"},
                         {"QUERY_STRING", "CHAT_DATABASE_URL=postgresql%3A%2F%2Fx%40127.0.0.1%3A1%2Fx"},
                         {"HTTP_CHAT_DATABASE_URL", "postgresql://x@127.0.0.1:1/x"}};
  EXPECT_EQ(ShownIds(board.Run(request).output), Range(3, 1));
}

// Each store's run is named by SetupName, so failures say which store they came from.
INSTANTIATE_TEST_SUITE_P(Stores, BothStores, ::testing::ValuesIn(EverySetup()),
                         [](const auto& info) { return SetupName(info.param); });

// The same requests against both stores give the same bytes. Postings take
// the clock's time, so every time is set to one value before the pages that
// are compared; the posting responses are compared with their times masked.
TEST(StoresAgree, SameRequestsGiveTheSameBytes) {
  // Both boards get the same requests in the same order, so their ids stay in step.
  StoreBoard sqlite(StoreKind::kSqlite);
  StoreBoard postgres(StoreKind::kPostgres);
  // The postings cover markup, half-width kana, an attribute-like address, a valid colour, an
  // out-of-range colour and a body with only name and address, so error pages are compared too.
  const std::vector<std::string> postings = {
      PostingBody("山田太郎", "taro@example.jp", "こんにちは①\r\n<b>二行目</b>"),
      PostingBody("ｶﾀｶﾅ", "x onmouseover=1", "半角ｶﾞ &amp; 全角", "color=5"),
      PostingBody("n", "a", "t", "color=9"),
      PostingBody("n", "a", "t", "color=11"),
      "name=a&address=b",
  };
  // Past two pages, so that paging has somewhere to go.
  std::vector<std::string> more;
  // Twenty-two more postings push the total past two pages of ten.
  for (int i = 0; i < 22; ++i) more.push_back(PostingBody("名前" + std::to_string(i), "m@x", "本文 " + std::to_string(i)));
  // The regional time is masked in posting responses because each store takes the clock at its own
  // moment.
  const std::regex time("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{1,2}:[0-9]{2}:[0-9]{2}");
  for (const std::vector<std::string>* list : std::initializer_list<const std::vector<std::string>*>{&postings, &more}) {
    for (const std::string& body : *list) {
      const std::string a = std::regex_replace(sqlite.Post(body).output, time, "TIME");
      const std::string b = std::regex_replace(postgres.Post(body).output, time, "TIME");
      EXPECT_EQ(a, b) << body;
    }
  }
  // Setting every Time to one value makes the listing pages comparable byte for byte without
  // masking.
  sqlite.Query("UPDATE CHAT SET Time = '2026-01-02 03:04:05'");
  postgres.Query("UPDATE CHAT SET Time = '2026-01-02 03:04:05'");
  // The queries cover paging both ways, a paging value with no record, a bad percent escape and
  // both buttons in one request.
  for (const char* query : {"", "B3=1&previous=15", "B3=1&previous=5", "B2=1&next=20", "B2=1&next=25",
                            "B3=1&previous=99", "a=%zz", "B2=1&next=3&B3=1&previous=14"}) {
    const std::string a = sqlite.Get(query).output;
    EXPECT_EQ(a, postgres.Get(query).output) << query;
    // Each page is either an error page carrying an error number or a listing that shows the fixed
    // time in the regional form, with the hour unpadded.
    EXPECT_NE(a.find(IsErrorPage(a) ? "Error Number" : "2026/01/02 3:04:05"), std::string::npos) << query;
  }
}

}  // namespace
}  // namespace chat::testing
