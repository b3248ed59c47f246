// The board page frame, written by the real chat.cgi, on each store.
#include <gtest/gtest.h>

#include "support/board_install.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

const std::vector<std::string> kCreditAndTail = {
    "<P><HR><SMALL>Quarlen Velmiro Ver 0.9 by <A "
    "HREF=mailto:set-CHAT_AUTHOR_ADDRESS@example.invalid>set-CHAT_AUTHOR_NAME</A></SMALL>",
    "</BODY></HTML>"};

class BoardPage : public ::testing::TestWithParam<BoardSetup> {};

TEST_P(BoardPage, FirstVisitToAnEmptyStoreGivesTheFrameAlone) {
  BoardInstall board(GetParam());
  const ChildOutcome response = board.Get();
  std::vector<std::string> expected = FrameHeadLines();
  expected.insert(expected.end(), kCreditAndTail.begin(), kCreditAndTail.end());
  EXPECT_EQ(PageLines(response.output), expected);
  // Byte-level: CR LF everywhere, the Shift_JIS ideographic space, the
  // header's empty line, and nothing after the last CR LF.
  EXPECT_TRUE(
      response.output.starts_with("Status: 200 OK\r\nContent-type: text/html; charset=Shift_JIS\r\n\r\n<HTML>"));
  EXPECT_NE(response.output.find("size=40>\x81\x40\r\n"), std::string::npos);
  EXPECT_TRUE(response.output.ends_with("</BODY></HTML>\r\n"));
  EXPECT_EQ(response.output.find("</form>"), std::string::npos);
  EXPECT_EQ(response.output.find("<form method=POST"), std::string::npos);
  size_t bare_lf = 0;
  for (size_t i = 0; i < response.output.size(); ++i)
    if (response.output[i] == '\n' && (i == 0 || response.output[i - 1] != '\r')) ++bare_lf;
  EXPECT_EQ(bare_lf, 0u);
}

TEST_P(BoardPage, ScriptNameGoesIntoTheFormAsAnAttributeValue) {
  BoardInstall board(GetParam());
  const struct {
    const char* script_name;  // nullptr: unset
    std::string action;
  } cases[] = {
      {nullptr, "<form ACTION= METHOD=POST>"},
      {"/cgi-bin/chat.cgi", "<form ACTION=/cgi-bin/chat.cgi METHOD=POST>"},
      {"/x onfocus=alert(1) autofocus", "<form ACTION=/x&#32;onfocus&#61;alert(1)&#32;autofocus METHOD=POST>"},
      {"/a\"><script>", "<form ACTION=/a&#34;&#62;&#60;script&#62; METHOD=POST>"},
  };
  for (const auto& c : cases) {
    ChildSetup request;
    request.environment = {{"REQUEST_METHOD", "GET"}};
    if (c.script_name != nullptr) request.environment["SCRIPT_NAME"] = c.script_name;
    EXPECT_EQ(PageLines(board.Run(request).output).at(10), c.action);
  }
}

TEST_P(BoardPage, ARequestCannotChooseTheStore) {
  BoardInstall board(GetParam());
  board.Seed(3);
  // A header becomes HTTP_..., a form field stays a form field: neither is
  // the deployment's variable.
  ChildSetup request = CgiGet("CHAT_DATABASE_URL=postgresql%3A%2F%2Fx%40127.0.0.1%3A1%2Fx");
  request.environment["HTTP_CHAT_DATABASE_URL"] = "postgresql://x@127.0.0.1:1/x";
  EXPECT_EQ(ShownIds(board.Run(request).output), (std::vector<long long>{3, 2, 1}));
}

INSTANTIATE_TEST_SUITE_P(Stores, BoardPage, ::testing::ValuesIn(SetupsUnderTest()), SetupParamName);

}  // namespace
}  // namespace chat::testing
