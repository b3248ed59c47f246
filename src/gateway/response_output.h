// Every byte of a response: one line at a time, in code page 932, CR LF,
// held in memory while the request is served and sent when it ends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/standard_handles.h"
#include "settings/deployment_settings.h"

namespace chat::gateway {

// An HTTP status as the CGI header of a page gives it.
struct ResponseStatus {
  int Code;
  std::u16string_view Reason;
  // When above 0, a "Retry-After" line with this many seconds follows the
  // status: the condition is expected to pass.
  int RetryAfterSeconds = 0;
};

inline constexpr ResponseStatus kStatusOk{200, u"OK"};

// The most a response may hold, in bytes: ten messages whose postings each
// filled the body limit with the one-byte characters that escaping makes five
// bytes long (a blank in a mail address becomes "&#32;"), and far more than
// the page frame around them; at least 16 MiB. A page that would be larger
// ends with the error page.
inline constexpr std::size_t kMaxResponseBytes =
    std::max<std::size_t>(std::size_t{16} << 20, std::size_t{50} * settings::kMaxRequestBytes + (1u << 20));

// Empties the held response and gives the handle that writes into it, at a
// position that the error page can move back to the start and cut off after,
// as on a file. CaptureEnvironment makes it StdOutput.
platform::SystemHandle HoldResponse();

// Writes the held response to `destination` (the process's standard output,
// or a FastCGI request's output stream) in one write when it can take it; a
// failed write is not reported. Called once, when the request ends.
void SendHeldResponse(platform::SystemHandle destination);

// Writes `text` + CR LF in code page 932 to StdOutput. Failure 7 when the held
// response would pass kMaxResponseBytes (nothing of the line is written).
void WriteLine(std::u16string_view text);

// Writes the CGI header with `status`, the HTML head with `title` (as
// given) and the opening body tag.
void WritePageHead(std::u16string_view title, const ResponseStatus& status = kStatusOk);

// Writes the closing body and document tags.
void WritePageTail();

// For element text (stored message texts, a name, the error page's texts):
// "<" and ">" become "&lt;" and "&gt;"; all else passes.
std::u16string EscapeAngleBrackets(std::u16string_view text);

// Stored message text: each line feed becomes "<BR>"; all else passes.
std::u16string BreakLines(std::u16string_view text);

}  // namespace chat::gateway
