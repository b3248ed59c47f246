// Posting messages through the real chat.cgi into a real chat.db.
#include <gtest/gtest.h>

#include "board_test_support.h"

namespace chat::testing {
namespace {

// Message texts in id order; empty when nothing is stored.
std::vector<std::string> Texts(const BoardInstall& board) {
  return board.Query("SELECT kakikomi FROM CHAT ORDER BY id");
}

TEST(Posting, JapaneseTextRoundTripsToTheSameBytes) {
  BoardInstall board;
  const std::string name = "山田太郎";
  const std::string text = "こんにちは①～\r\n二行目　です";
  // The stored row must equal the UTF-8 input byte for byte, and the page must carry the same text
  // as code page 932 bytes.
  const CgiResponse response = board.Post(PostingBody(name, "taro@example.jp", text));
  EXPECT_FALSE(IsErrorPage(response.output));
  const auto rows = board.Query("SELECT id, Name, address, kakikomi FROM CHAT");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "1|山田太郎|taro@example.jp|" + text);
  // Stored as UTF-8; shown again as the same code page 932 bytes.
  EXPECT_NE(response.output.find(Utf8ToCp932(">山田太郎</A>")), std::string::npos);
  // In the shown text the line feed of each CRLF becomes "<BR>" while the carriage return stays,
  // and the text ends with its own "\r\n".
  EXPECT_NE(response.output.find(Utf8ToCp932("こんにちは①～\r<BR>二行目　です\r\n")), std::string::npos);
  const std::vector<std::string> time = board.Query("SELECT Time FROM CHAT");
  ASSERT_EQ(time.size(), 1u);
  // 19 characters is exactly the date and time to the second, so a stored fraction of a second or
  // a zone offset would fail here.
  EXPECT_EQ(time[0].size(), 19u);  // YYYY-MM-DD HH:MM:SS
}

TEST(Posting, BrowserEscapesDecodeEndToEnd) {
  BoardInstall board;
  // As a browser sends them: plain trail bytes, half-width katakana with
  // marks, a character outside the code page as a reference, markup.
  const std::string body =
      "name=%8ER%93c&address=a%40b.jp&kakikomi=%B6%DE%CA%DF%B3%DE%B6%de+%26%2312316%3B+%3Cb%3E%0D%0Ax&B1=1";
  board.Post(body);
  // The escaped half-width characters are stored converted to full width, while the numeric
  // character reference is stored as sent.
  EXPECT_EQ(board.Query("SELECT Name, address, kakikomi FROM CHAT"),
            (std::vector<std::string>{"山田|a@b.jp|ガパヴカ゛ &#12316; <b>\r\nx"}));
  const std::string page = board.Get().output;
  // On the page "<b>" is escaped to "&lt;b&gt;", but "&#12316;" is left as it is, so the browser
  // can still render the reference.
  EXPECT_NE(page.find(Utf8ToCp932("ガパヴカ゛ &#12316; &lt;b&gt;\r<BR>x\r\n")), std::string::npos);
}

TEST(Posting, IncompletePostingsStoreNothingAndShowTheSamePage) {
  BoardInstall board;
  const std::string visit = board.Get().output;
  // The four bodies lack kakikomi, have it empty, have name empty, or lack name. Each must give
  // exactly the bytes of a plain visit.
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

TEST(Posting, ColourWrapsTheText) {
  BoardInstall board;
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
  // Posted in table order, so expected lines up with Texts by id.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // 2.5 and 3.5 do not get 3's colour, and 0.5 gets none. That fits rounding halves to the even
    // neighbour: 2.5 to 2, 3.5 to 4, and 0.5 to 0, which is unwrapped like 0. 9 and 10 give an
    // empty colour value.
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

TEST(Posting, ColourOutOfRangeFailsAndStoresNothing) {
  BoardInstall board;
  const struct {
    std::string color;
    std::string message;
  } cases[] = {
      {"11", "Subscript out of range Error Number =  9"},
      {"32767", "Subscript out of range Error Number =  9"},
      {"40000", "Overflow Error Number =  6"},
  };
  // 11 and 32767 both fail as a subscript out of range. 40000 fails earlier with an overflow,
  // which fits a conversion to a 16-bit signed value whose largest is 32767. None of the three is
  // stored.
  for (const auto& c : cases) {
    const CgiResponse response = board.Post("name=n&address=a&kakikomi=t&color=" + c.color);
    EXPECT_EQ(ErrorMessageOf(response.output), c.message);
    // Nothing of the board page went out before the failure.
    EXPECT_EQ(response.output.find("Quarlix CHAT"), std::string::npos);
  }
  EXPECT_TRUE(Texts(board).empty());
}

TEST(Posting, RepeatedFieldsJoinAndNewMessageStandsFirst) {
  BoardInstall board;
  board.Post("name=a&name=b&address=x&kakikomi=first");
  board.Post("name=c&address=y&kakikomi=second");
  // Repeated name fields are joined with ";", giving "a;b". The page after the third posting lists
  // ids newest first: 3, 2, 1.
  EXPECT_EQ(board.Query("SELECT Name FROM CHAT ORDER BY id"), (std::vector<std::string>{"a;b", "c"}));
  EXPECT_EQ(ShownIds(board.Post("name=d&address=z&kakikomi=third").output), (std::vector<long long>{3, 2, 1}));
}

TEST(Posting, NameAndAddressMarkupIsEscapedOnThePageAndKeptInTheStore) {
  BoardInstall board;
  board.Post("name=%3Cscript%3Ealert(1)%3C/script%3E&address=x+onmouseover%3Dalert(1)&kakikomi=t");
  EXPECT_EQ(board.Query("SELECT Name, address FROM CHAT"),
            (std::vector<std::string>{"<script>alert(1)</script>|x onmouseover=alert(1)"}));
  // The page is converted to UTF-8 first, so the expected markup can be written in UTF-8.
  const std::string page = Cp932ToUtf8(board.Get().output);
  // In the mailto target the blank and '=' become numeric references, so the address cannot add an
  // attribute. The name is entity-escaped.
  EXPECT_NE(page.find("<A HREF=mailto:x&#32;onmouseover&#61;alert(1)>&lt;script&gt;alert(1)&lt;/script&gt;</A>"),
            std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

TEST(Posting, LowerCasePostAndOtherContentTypesAreNotParsed) {
  BoardInstall board;
  CgiRequest request;
  // CONTENT_LENGTH 27 is exactly the body's length.
  request.environment = {{"REQUEST_METHOD", "post"},
                         {"SCRIPT_NAME", "/c"},
                         {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                         {"CONTENT_LENGTH", "27"}};
  request.body = "name=a&address=b&kakikomi=c";
  // The lower-case method and the multipart content type both store nothing. The upper-case
  // content type is then parsed, so the content type is matched ignoring case while the method is
  // not.
  board.Run(request);
  request.environment["REQUEST_METHOD"] = "POST";
  request.environment["CONTENT_TYPE"] = "multipart/form-data; boundary=x";
  board.Run(request);
  EXPECT_TRUE(Texts(board).empty());
  request.environment["CONTENT_TYPE"] = "APPLICATION/X-WWW-FORM-URLENCODED";
  board.Run(request);
  EXPECT_EQ(Texts(board), (std::vector<std::string>{"c"}));
}

TEST(Posting, RawCodePage932BytesInTheBodyConvertExactly) {
  BoardInstall board;
  const std::string body = "name=" + Utf8ToCp932("山田") + "&address=a&kakikomi=" + Utf8ToCp932("ｶﾞ漢字");
  board.Post(body);
  // Raw bytes are not escapes: no width conversion, exactly the bytes sent.
  EXPECT_EQ(board.Query("SELECT Name, kakikomi FROM CHAT"), (std::vector<std::string>{"山田|ｶﾞ漢字"}));
}

}  // namespace
}  // namespace chat::testing
