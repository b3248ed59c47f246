// The held response, line output in code page 932 and the page frame's head
// and tail.
#include "gateway/response_output.h"

#include <algorithm>

#include "gateway/gateway_state.h"
#include "platform/code_page_932.h"
#include "platform/decimal_text.h"
#include "platform/held_stream.h"
#include "platform/request_failure.h"

namespace chat::gateway {
namespace {

// The response of the request being served. A failure at any point is
// answered with the error page alone, its header first, whatever the output
// is (a pipe, a file, a FastCGI stream), because nothing leaves before the
// request ends. The memory is kept for the next request of a long-lived
// process unless one page made it large.
platform::HeldStream held_response(kMaxResponseBytes);
constexpr std::size_t kKeptResponseCapacity = 1u << 20;

}  // namespace

platform::SystemHandle HoldResponse() {
  held_response.Clear(kKeptResponseCapacity);
  return platform::SystemHandle(held_response);
}

std::string_view HeldResponseBytes() { return held_response.Bytes(); }

void SendHeldResponse(platform::SystemHandle destination) {
  platform::WriteHandle(destination, held_response.Bytes());
}

void WriteLine(std::u16string_view text) {
  // One buffer for every line the process writes, so that a line costs no
  // allocation once the buffer has grown to the longest line so far.
  static std::string line;
  line.clear();
  platform::AppendCodePage932(text, line);
  line += "\r\n";
  if (!platform::WriteHandle(Gateway.StdOutput, line)) {
    static const std::u16string kTooLarge =
        u"Out of memory: the page is larger than the " +
        platform::DecimalText(static_cast<std::int64_t>(kMaxResponseBytes >> 20)) + u" MiB a response may hold";
    throw platform::RequestFailure(platform::kOutOfMemory, kTooLarge);
  }
}

void WritePageHead(std::u16string_view title, const ResponseStatus& status) {
  WriteLine(u"Status: " + platform::DecimalText(status.Code) + u" " + std::u16string(status.Reason));
  if (status.RetryAfterSeconds > 0) WriteLine(u"Retry-After: " + platform::DecimalText(status.RetryAfterSeconds));
  // The charset is declared in the header, where every browser reads it
  // first: left to guess, a browser may read the page (whose bytes are
  // partly the posters') as another encoding, in which a posting's escape
  // sequences could swallow the page's own markup.
  WriteLine(u"Content-type: text/html; charset=Shift_JIS\r\n");
  WriteLine(std::u16string(u"<HTML><HEAD><TITLE>") + std::u16string(title) + u"</TITLE>");
  WriteLine(u"<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>");
  WriteLine(std::u16string(u"<META NAME=GENERATOR Content=Fennark by ") + settings::kGeneratorUrl + u">");
  WriteLine(u"</HEAD>");
  WriteLine(u"<BODY bgcolor=#DDFFDD>");
}

void WritePageTail() { WriteLine(u"</BODY></HTML>"); }

// The text with each unit for which `replacement` gives a text put in its
// place; every replacement is `length` units long. The units are counted
// first, so that the result is made once at its size and a text with none of
// them is copied whole.
template <typename Replacement>
std::u16string ReplaceUnits(std::u16string_view text, std::size_t length, Replacement replacement) {
  std::size_t count = 0;
  for (char16_t c : text) count += replacement(c) != nullptr;
  if (count == 0) return std::u16string(text);
  std::u16string out(text.size() + count * (length - 1), u'\0');
  char16_t* p = out.data();
  for (char16_t c : text) {
    if (const char16_t* with = replacement(c))
      p = std::copy_n(with, length, p);
    else
      *p++ = c;
  }
  return out;
}

std::u16string EscapeAngleBrackets(std::u16string_view text) {
  return ReplaceUnits(text, 4, [](char16_t c) { return c == u'<' ? u"&lt;" : c == u'>' ? u"&gt;" : nullptr; });
}

std::u16string BreakLines(std::u16string_view text) {
  return ReplaceUnits(text, 4, [](char16_t c) { return c == u'\n' ? u"<BR>" : nullptr; });
}

}  // namespace chat::gateway
