// One line per failure on standard error, safe to read in any log viewer.
#include "gateway/failure_log.h"

#include <string>

#include "gateway/gateway_state.h"
#include "platform/executable_directory.h"
#include "platform/standard_handles.h"
#include "platform/utf8.h"

namespace chat::gateway {
namespace {

// Characters that would break the line or change how a terminal or viewer
// shows it: C0 and C1 controls, DEL, the Unicode line and paragraph
// separators, and the bidirectional controls that reorder what follows.
bool NeedsEscapeInLogText(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// `text` in double quotes for a log line, in UTF-8: a quote or backslash
// gets a backslash before it, a character that NeedsEscapeInLogText as
// \uXXXX; cut after kMaxLoggedTextUnits units with "..." after the quote.
std::string QuoteForLogLine(std::u16string_view text) {
  const bool cut = text.size() > kMaxLoggedTextUnits;
  if (cut) text = text.substr(0, kMaxLoggedTextUnits);
  std::u16string quoted = u"\"";
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      quoted += u'\\';
      quoted += c;
    } else if (NeedsEscapeInLogText(c)) {
      static constexpr char16_t kHex[] = u"0123456789ABCDEF";
      quoted += u"\\u";
      for (int shift = 12; shift >= 0; shift -= 4) quoted += kHex[(c >> shift) & 0xF];
    } else {
      quoted += c;
    }
  }
  quoted += u'"';
  return platform::Utf16ToUtf8(quoted) + (cut ? "..." : "");
}

const char* SourceName(platform::FailureSource source) {
  switch (source) {
    case platform::FailureSource::kSqlite:
      return "sqlite";
    case platform::FailureSource::kPostgres:
      return "postgresql";
    case platform::FailureSource::kProgram:
      break;
  }
  return "program";
}

}  // namespace

void LogFailure(const platform::RequestFailure& failure, const ResponseStatus& status) noexcept try {
  const GatewayState& g = Gateway;
  std::string program = platform::ExecutableName();
  if (program.empty()) program = "chat";
  const std::string line = program + ": failure=" + std::to_string(failure.Number) +
                           " source=" + SourceName(failure.Source) + " status=" + std::to_string(status.Code) +
                           " method=" + QuoteForLogLine(g.REQUEST_METHOD) +
                           " script=" + QuoteForLogLine(g.SCRIPT_NAME) + " client=" + QuoteForLogLine(g.REMOTE_ADDR) +
                           " description=" + QuoteForLogLine(failure.Description) + "\n";
  platform::WriteHandle(platform::GetStdHandle(platform::kStdErrorHandle), line);
} catch (...) {
}

}  // namespace chat::gateway
