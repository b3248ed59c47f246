// The board page frame, written by the real chat.cgi.
#include <gtest/gtest.h>

#include <filesystem>

#include "board_test_support.h"

namespace chat::testing {
namespace {

// The two lines expected right after the frame head when the page shows no message.
const std::vector<std::string> kCreditAndTail = {
    "<P><HR><SMALL>Quarlen Velmiro Ver 0.9 by <A "
    "HREF=mailto:set-CHAT_AUTHOR_ADDRESS@example.invalid>set-CHAT_AUTHOR_NAME</A></SMALL>",
    "</BODY></HTML>"};

// The expected page is the frame head followed directly by the credit line and closing tags, so
// any message markup between them fails the comparison. PageLines splits at CR LF and decodes, so
// the byte-level checks that follow are what pin the raw form.
TEST(BoardPage, EmptyTableGivesTheFrameAlone) {
  BoardInstall board;
  const CgiResponse response = board.Get();
  std::vector<std::string> expected = FrameHeadLines();
  expected.insert(expected.end(), kCreditAndTail.begin(), kCreditAndTail.end());
  EXPECT_EQ(PageLines(response.output), expected);
  // Byte-level: CR LF everywhere, the Shift_JIS ideographic space, the
  // header's empty line, and nothing after the last CR LF.
  EXPECT_TRUE(response.output.starts_with("Status: 200 OK\r\nContent-type: text/html; charset=Shift_JIS\r\n\r\n<HTML>"));
  // The input box line must end in those two bytes followed at once by CR LF, not by a bare LF or
  // a trailing blank.
  EXPECT_NE(response.output.find("size=40>\x81\x40\r\n"), std::string::npos);
  // 16 is the length of "</BODY></HTML>\r\n" (7 + 7 + 2), so the output ends exactly there.
  EXPECT_EQ(response.output.substr(response.output.size() - 16), "</BODY></HTML>\r\n");
  EXPECT_EQ(response.output.find("</form>"), std::string::npos);
  // Counts every LF not directly preceded by CR; an LF at offset 0 counts too, since nothing can
  // precede it.
  size_t bare_lf = 0;
  for (size_t i = 0; i < response.output.size(); ++i)
    if (response.output[i] == '\n' && (i == 0 || response.output[i - 1] != '\r')) ++bare_lf;
  EXPECT_EQ(bare_lf, 0u);
}

TEST(BoardPage, ScriptNameGoesIntoTheFormAsAnAttributeValue) {
  BoardInstall board;
  const struct {
    // Leaving SCRIPT_NAME out of the environment differs from setting it empty; the expected
    // action is then empty.
    const char* script_name;  // nullptr: unset
    std::string action;
  } cases[] = {
      {nullptr, "<form ACTION= METHOD=POST>"},
      {"/cgi-bin/chat.cgi", "<form ACTION=/cgi-bin/chat.cgi METHOD=POST>"},
      {"/x onfocus=alert(1) autofocus", "<form ACTION=/x&#32;onfocus&#61;alert(1)&#32;autofocus METHOD=POST>"},
      {"/a\"><script>", "<form ACTION=/a&#34;&#62;&#60;script&#62; METHOD=POST>"},
  };
  for (const auto& c : cases) {
    CgiRequest request;
    request.environment = {{"REQUEST_METHOD", "GET"}};
    if (c.script_name != nullptr) request.environment["SCRIPT_NAME"] = c.script_name;
    // Index 10 is the form line within the frame head; at() throws if the page is shorter, failing
    // the test instead of reading past the end.
    EXPECT_EQ(PageLines(board.Run(request).output).at(10), c.action);
  }
}

TEST(BoardPage, MissingStoreEndsWithTheErrorPageAfterTheFrame) {
  BoardInstall board(/*with_store=*/false);
  const CgiResponse response = board.Get();
  const std::vector<std::string> lines = PageLines(response.output);
  std::vector<std::string> frame = FrameHeadLines();
  // Stops here if the output is shorter than the frame, before building a subrange that would run
  // past the end.
  ASSERT_GE(lines.size(), frame.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + frame.size()), frame);
  EXPECT_TRUE(IsErrorPage(response.output));
  // The message carries two spaces between "=" and the number.
  EXPECT_EQ(ErrorMessageOf(response.output), "unable to open database file Error Number =  14");
  // The board never creates the store.
  EXPECT_FALSE(std::filesystem::exists(board.StorePath()));
}

}  // namespace
}  // namespace chat::testing
