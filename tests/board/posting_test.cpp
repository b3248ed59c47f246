// Posting messages through the real chat.cgi, on each store.
#include <gtest/gtest.h>

#include <regex>

#include "platform/request_failure.h"
#include "support/board_install.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

// Messages come back in id order, which is posting order, so tests can compare whole sequences.
std::vector<std::string> Texts(const BoardInstall& board) {
  return board.Query("SELECT kakikomi FROM CHAT ORDER BY id");
}

// Each test runs once per BoardSetup from SetupsUnderTest.
class Posting : public ::testing::TestWithParam<BoardSetup> {};

// The text must come back as the same bytes: stored as UTF-8, then converted to code page 932 on
// the page.
TEST_P(Posting, JapaneseTextRoundTripsToTheSameBytes) {
  BoardInstall board(GetParam());
  const std::string text = "こんにちは①～髙﨑\r\n二行目　です";
  const ChildOutcome response = board.Post(PostingBody("山田太郎", "taro@example.jp", text));
  EXPECT_FALSE(IsErrorPage(response.output));
  // Stored as UTF-8; shown again as the same code page 932 bytes.
  EXPECT_EQ(board.Query("SELECT id, Name, address, kakikomi FROM CHAT"),
            (std::vector<std::string>{"1|山田太郎|taro@example.jp|" + text}));
  EXPECT_NE(response.output.find(Utf8ToCp932(">山田太郎</A>")), std::string::npos);
  // A stored "\r\n" shows as "\r<BR>", and the entry's line ends in "\r\n".
  EXPECT_NE(response.output.find(Utf8ToCp932("こんにちは①～髙﨑\r<BR>二行目　です\r\n")), std::string::npos);
  // The time is stored as YYYY-MM-DD HH:MM:SS and shows in the regional
  // form, to the second.
  const std::regex shown("</A>　　([0-9]{4})/([0-9]{2})/([0-9]{2}) ([0-9]{1,2}):([0-9]{2}):([0-9]{2})<P>");
  std::smatch match;
  const std::string utf8 = Cp932ToUtf8(response.output);
  ASSERT_TRUE(std::regex_search(utf8, match, shown));
  // The page may show the hour with one digit. %02d pads it back, so an hour shown as 9 compares
  // as 09 with the stored time.
  char stored[32];
  std::snprintf(stored, sizeof stored, "%s-%s-%s %02d:%s:%s", match[1].str().c_str(), match[2].str().c_str(),
                match[3].str().c_str(), std::stoi(match[4].str()), match[5].str().c_str(), match[6].str().c_str());
  EXPECT_EQ(board.Query("SELECT Time FROM CHAT"), (std::vector<std::string>{stored}));
}

TEST_P(Posting, BrowserEscapesDecodeEndToEnd) {
  BoardInstall board(GetParam());
  // As a browser sends them: plain trail bytes, half-width katakana with
  // marks, a character outside the code page as a reference, markup.
  const std::string body =
      "name=%8ER%93c&address=a%40b.jp&kakikomi=%B6%DE%CA%DF%B3%DE%B6%de+%26%2312316%3B+%3Cb%3E%0D%0Ax&B1=1";
  board.Post(body);
  EXPECT_EQ(board.Query("SELECT Name, address, kakikomi FROM CHAT"),
            (std::vector<std::string>{"山田|a@b.jp|ガパヴカ゛ &#12316; <b>\r\nx"}));
  const std::string page = board.Get().output;
  EXPECT_NE(page.find(Utf8ToCp932("ガパヴカ゛ &#12316; &lt;b&gt;\r<BR>x\r\n")), std::string::npos);
}

TEST_P(Posting, IncompletePostingsStoreNothingAndShowTheSamePage) {
  BoardInstall board(GetParam());
  // A plain visit's page is the reference that every incomplete posting must reproduce exactly.
  const std::string visit = board.Get().output;
  for (const std::string body : {"name=a&address=b", "name=a&address=b&kakikomi=", "name=&address=b&kakikomi=c",
                                 "address=b&kakikomi=c&B1=1"}) {
    EXPECT_EQ(board.Post(body).output, visit) << body;
  }
  EXPECT_TRUE(Texts(board).empty());
  // Blanks count as present, and the query string counts like the body.
  board.Post("name=+&address=+&kakikomi=+");
  board.Get("name=q&address=q&kakikomi=from+query");
  EXPECT_EQ(Texts(board), (std::vector<std::string>{" ", "from query"}));
}

// Values below 1, fractions under 1 and non-numbers leave the text bare. 2.5 and 3.5 each land on
// a colour other than 3's, so halves are not all rounded up. 9 and 10 are accepted but wrap the
// text with an empty colour.
TEST_P(Posting, ColourWrapsTheText) {
  BoardInstall board(GetParam());
  // The cases post the same name and message in every colour.
  board.SetPostingRules({"duplicate=off"});
  const struct {
    std::string color;
    std::string stored;
  } cases[] = {
      {"", "t"},
      {"0", "t"},
      {"0.5", "t"},
      {"-4", "t"},
      {"abc", "t"},
      {"3", "<FONT COLOR=#ff0000>t</FONT>"},
      {"+3", "<FONT COLOR=#ff0000>t</FONT>"},
      {"2.5", "<FONT COLOR=#ffff00>t</FONT>"},
      {"3.5", "<FONT COLOR=#00ff00>t</FONT>"},
      {"1", "<FONT COLOR=#000000>t</FONT>"},
      {"8", "<FONT COLOR=#ffffff>t</FONT>"},
      {"9", "<FONT COLOR=>t</FONT>"},
      {"10", "<FONT COLOR=>t</FONT>"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // Each post appends one row, so the expected list follows the order of the cases.
    board.Post("name=n&address=a&kakikomi=t&color=" + c.color);
    expected.push_back(c.stored);
  }
  // Sent twice, first 3 then 5: "3;5" reads as 3.
  board.Post("name=n&address=a&kakikomi=t&color=3&color=5");
  expected.push_back("<FONT COLOR=#ff0000>t</FONT>");
  EXPECT_EQ(Texts(board), expected);
  // The wrapper shows as text, not colour.
  EXPECT_NE(board.Get().output.find("&lt;FONT COLOR=#ff0000&gt;t&lt;/FONT&gt;"), std::string::npos);
}

TEST_P(Posting, ColourOutOfRangeFailsAndStoresNothing) {
  BoardInstall board(GetParam());
  const struct {
    std::string color;
    std::string message;
  } cases[] = {
      {"11", FailureMessage("Subscript out of range", platform::kSubscriptOutOfRange)},
      {"32767", FailureMessage("Subscript out of range", platform::kSubscriptOutOfRange)},
      {"40000", FailureMessage("Overflow", platform::kOverflow)},
  };
  // 32767 still converts and fails only as an index. 40000 fails the conversion itself with
  // Overflow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color);
    const ChildOutcome response = board.Post(PostingBody("n", "a", "t", "color=" + c.color));
    EXPECT_EQ(ErrorMessageOf(response.output), c.message);
    // Nothing of the board page went out before the failure.
    EXPECT_EQ(response.output.find("Quarlix CHAT"), std::string::npos);
  }
  EXPECT_TRUE(Texts(board).empty());
  // The failures took no id: the next posting is the first.
  board.Post(PostingBody("n", "a", "t", "color=3"));
  EXPECT_EQ(board.Query("SELECT id, kakikomi FROM CHAT"), (std::vector<std::string>{"1|<FONT COLOR=#ff0000>t</FONT>"}));
}

// A field sent twice is joined with ";". The page lists the newest posting first, hence ids 3, 2,
// 1.
TEST_P(Posting, RepeatedFieldsJoinAndNewMessageStandsFirst) {
  BoardInstall board(GetParam());
  board.Post("name=a&name=b&address=x&kakikomi=first");
  board.Post("name=c&address=y&kakikomi=second");
  EXPECT_EQ(board.Query("SELECT Name FROM CHAT ORDER BY id"), (std::vector<std::string>{"a;b", "c"}));
  EXPECT_EQ(ShownIds(board.Post("name=d&address=z&kakikomi=third").output), (std::vector<long long>{3, 2, 1}));
}

// Markup is stored as sent. On the page the name is escaped with &lt; and &gt;, and the space and
// "=" inside the mailto address become numeric references.
TEST_P(Posting, NameAndAddressMarkupIsEscapedOnThePageAndKeptInTheStore) {
  BoardInstall board(GetParam());
  board.Post("name=%3Cscript%3Ealert(1)%3C/script%3E&address=x+onmouseover%3Dalert(1)&kakikomi=t");
  EXPECT_EQ(board.Query("SELECT Name, address FROM CHAT"),
            (std::vector<std::string>{"<script>alert(1)</script>|x onmouseover=alert(1)"}));
  const std::string page = Cp932ToUtf8(board.Get().output);
  EXPECT_NE(page.find("<A HREF=mailto:x&#32;onmouseover&#61;alert(1)>&lt;script&gt;alert(1)&lt;/script&gt;</A>"),
            std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

TEST_P(Posting, LowerCasePostAndOtherContentTypesAreNotParsed) {
  BoardInstall board(GetParam());
  ChildSetup request;
  // CONTENT_LENGTH 27 is the exact length of the body below. The same request is rerun with only
  // the method and content type changed.
  request.environment = {{"REQUEST_METHOD", "post"},
                         {"SCRIPT_NAME", "/c"},
                         {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                         {"CONTENT_LENGTH", "27"}};
  request.input = "name=a&address=b&kakikomi=c";
  board.Run(request);
  request.environment["REQUEST_METHOD"] = "POST";
  request.environment["CONTENT_TYPE"] = "multipart/form-data; boundary=x";
  // A lower-case "post" method and a multipart body are both left unparsed, so neither stores a
  // row.
  board.Run(request);
  EXPECT_TRUE(Texts(board).empty());
  request.environment["CONTENT_TYPE"] = "APPLICATION/X-WWW-FORM-URLENCODED";
  // The content type is matched ignoring case, so this upper-case form is parsed and stores "c".
  board.Run(request);
  EXPECT_EQ(Texts(board), (std::vector<std::string>{"c"}));
}

TEST_P(Posting, RawCodePage932BytesInTheBodyConvertExactly) {
  BoardInstall board(GetParam());
  // The bytes are sent unescaped. They are stored exactly, with no half-width to full-width
  // conversion.
  const std::string body = "name=" + Utf8ToCp932("山田") + "&address=a&kakikomi=" + Utf8ToCp932("ｶﾞ漢字");
  board.Post(body);
  // Raw bytes are not escapes: no width conversion, exactly the bytes sent.
  EXPECT_EQ(board.Query("SELECT Name, kakikomi FROM CHAT"), (std::vector<std::string>{"山田|ｶﾞ漢字"}));
}

// SetupParamName names each instance after its setup, so a failure shows which store it ran on.
INSTANTIATE_TEST_SUITE_P(Stores, Posting, ::testing::ValuesIn(SetupsUnderTest()), SetupParamName);

}  // namespace
}  // namespace chat::testing
