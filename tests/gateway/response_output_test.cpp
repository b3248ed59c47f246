// Line output, page head and tail, and the text filters.
#include "gateway/response_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gateway/gateway_state.h"
#include "gateway/markup_escaping.h"

namespace chat::gateway {
namespace {

// Captures what the output operations write, through a temporary file.
class CapturedOutput {
 public:
  // Gateway is reset and its StdOutput points at the temporary file's descriptor, so the output
  // operations write there.
  CapturedOutput() : file_(std::tmpfile()) {
    Gateway = GatewayState{};
    Gateway.StdOutput = fileno(file_);
  }
  // std::fclose also removes the tmpfile.
  ~CapturedOutput() { std::fclose(file_); }
  // The size comes from seeking to the end. pread then reads from offset 0, whatever the file
  // position is.
  std::string Text() {
    std::string text;
    const off_t size = lseek(fileno(file_), 0, SEEK_END);
    text.resize(static_cast<size_t>(size));
    pread(fileno(file_), text.data(), text.size(), 0);
    return text;
  }

 private:
  FILE* file_;
};

// Each line ends with CRLF, even when the text holds CRLF itself. A character that code page 932
// lacks becomes '?', and the two-unit emoji gives a single '?'.
TEST(WriteLine, WritesCodePage932WithCrLf) {
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"", "\r\n"},
      {u"abc", "abc\r\n"},
      {u"\u3000", "\x81\x40\r\n"},
      {u"\uFF9E", "\xDE\r\n"},
      {u"a\r\nb", "a\r\nb\r\n"},
      {u"\u301C\U0001F600", "??\r\n"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so each starts with an empty file.
    CapturedOutput out;
    WriteLine(c.text);
    EXPECT_EQ(out.Text(), c.bytes);
  }
}

TEST(WritePageHead, WritesTheHeaderAndHead) {
  CapturedOutput out;
  WritePageHead(u"内部エラー");
  WritePageTail();
  const std::string text = out.Text();
  // The CGI header comes first with status 200 and Shift_JIS, even for a title like this one.
  EXPECT_TRUE(text.starts_with("Status: 200 OK\r\nContent-type: text/html; charset=Shift_JIS\r\n\r\n<HTML>"));
  // The title line: 19 + 10 + 8 + 2 bytes, the five full-width characters
  // in two bytes each.
  const size_t title_start = text.find("<HTML>");
  const size_t title_end = text.find("\r\n", title_start) + 2;
  EXPECT_EQ(title_end - title_start, 39u);
  EXPECT_EQ(text.substr(title_start, title_end - title_start),
            "<HTML><HEAD><TITLE>\x93\xe0\x95\x94\x83G\x83\x89\x81[</TITLE>\r\n");
  EXPECT_NE(text.find("\r\n<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>\r\n<META NAME=GENERATOR "
                      "Content=Fennark by "),
            std::string::npos);
  // The tail closes the page right after the head's BODY tag, since nothing is written between
  // them here.
  const std::string ending = "</HEAD>\r\n<BODY bgcolor=#DDFFDD>\r\n</BODY></HTML>\r\n";
  EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
}

TEST(WritePageHead, EmptyTitle) {
  CapturedOutput out;
  WritePageHead(u"");
  EXPECT_NE(out.Text().find("\r\n<HTML><HEAD><TITLE></TITLE>\r\n"), std::string::npos);
}

TEST(TextFilters, EscapeThenBreak) {
  // EscapeAngleBrackets changes only '<' and '>'; '&', quotes and full-width brackets pass.
  // BreakLines turns each "\n" into <BR> and leaves a "\r" in place, so "x\r\ny" gives "x\r<BR>y".
  // Escaping comes first, so the inserted <BR> tags are kept.
  EXPECT_EQ(EscapeAngleBrackets(u""), u"");
  EXPECT_EQ(BreakLines(u""), u"");
  EXPECT_EQ(EscapeAngleBrackets(u"a&b\"'＜＞"), u"a&b\"'＜＞");
  EXPECT_EQ(BreakLines(EscapeAngleBrackets(u"<BR>x\r\ny\nz")), u"&lt;BR&gt;x\r<BR>y<BR>z");
  EXPECT_EQ(BreakLines(u"&#12316;"), u"&#12316;");
  // Marks at either end, side by side, and alone.
  EXPECT_EQ(EscapeAngleBrackets(u"<"), u"&lt;");
  EXPECT_EQ(EscapeAngleBrackets(u"<<山>>"), u"&lt;&lt;山&gt;&gt;");
  EXPECT_EQ(BreakLines(u"\n\n山\n"), u"<BR><BR>山<BR>");
}

TEST(MarkupEscaping, OrdinaryValuesPassAndMarkupCannotBreakOut) {
  // In unquoted attribute values, space, '=', '>', '<', quotes, backtick, tab, CR, LF and FF
  // become numeric references, while '&' and ordinary characters pass.
  EXPECT_EQ(EscapeAngleBrackets(u"/cgi-bin/chat.cgi:~a_b.c-d@e山田&amp;"), u"/cgi-bin/chat.cgi:~a_b.c-d@e山田&amp;");
  EXPECT_EQ(EscapeUnquotedAttributeValue(u"/cgi-bin/chat.cgi:~a_b.c-d@e山田&#1;"),
            u"/cgi-bin/chat.cgi:~a_b.c-d@e山田&#1;");
  EXPECT_EQ(EscapeAngleBrackets(u"<script>"), u"&lt;script&gt;");
  EXPECT_EQ(EscapeUnquotedAttributeValue(u"x onmouseover=alert(1)>"), u"x&#32;onmouseover&#61;alert(1)&#62;");
  EXPECT_EQ(EscapeUnquotedAttributeValue(u"\"'`<\t\r\n\f"), u"&#34;&#39;&#96;&#60;&#9;&#13;&#10;&#12;");
  EXPECT_EQ(EscapeUnquotedAttributeValue(u"a=b c"), u"a&#61;b&#32;c");
  EXPECT_EQ(EscapeUnquotedAttributeValue(u"山>"), u"山&#62;");
}

}  // namespace
}  // namespace chat::gateway
