// Texts made visible and cut for the operator's terminal.
#include "terminal_text.h"

#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace chat::admin {
namespace {

std::string Visible(const std::string& utf8) { return platform::Utf16ToUtf8(VisibleText(platform::Utf8ToUtf16(utf8))); }

TEST(TerminalText, LineBreaksAndControlsBecomeVisible) {
  EXPECT_EQ(Visible("a\r\nb\rc\nd"), "a↵b↵c↵d");
  EXPECT_EQ(Visible("\r\n\r\n"), "↵↵");
  EXPECT_EQ(Visible("\x1b[2J\t\x7f"), "␛[2J␉␡");
  // C1 controls (a terminal may take U+009B as CSI).
  EXPECT_EQ(Visible("x\xC2\x9B" "1m"), "x\xEF\xBF\xBD" "1m");
  EXPECT_EQ(Visible("あｶ<b>&#12316;"), "あｶ<b>&#12316;");
}

TEST(TerminalText, WidthsFollowTheTerminal) {
  EXPECT_EQ(DisplayWidth(u"abc"), 3);
  EXPECT_EQ(DisplayWidth(u"あい"), 4);
  EXPECT_EQ(DisplayWidth(u"ｶﾀｶﾅ"), 4);          // half-width katakana
  EXPECT_EQ(DisplayWidth(u"\U00020BB7"), 2);     // beyond the BMP, wide
  EXPECT_EQ(DisplayWidth(u"e\u0301"), 1);        // combining mark
}

TEST(TerminalText, CutsToColumnsWithAnEllipsis) {
  EXPECT_EQ(CutToWidth(u"abcdef", 6), u"abcdef");
  EXPECT_EQ(CutToWidth(u"abcdefg", 6), u"abcde…");
  // A wide character that would cross the limit is left out whole.
  EXPECT_EQ(CutToWidth(u"ああああ", 6), u"ああ…");
  EXPECT_EQ(CutToWidth(u"ああああ", 5), u"ああ…");
  EXPECT_EQ(CutToWidth(u"a\U0001F600\U0001F600", 4), u"a\U0001F600…");
  EXPECT_EQ(CutToWidth(u"abc", 0), u"");
}

}  // namespace
}  // namespace chat::admin
