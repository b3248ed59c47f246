// Every byte of a response: one line at a time, in code page 932, CR LF.
#pragma once

#include <string>
#include <string_view>

namespace chat::gateway {

// Writes `text` + CR LF in code page 932 to standard output at
// once, nothing held back; a failed write is not reported.
void WriteLine(std::u16string_view text);

// Writes the CGI header, the HTML head with `title` (as given) and
// the opening body tag.
void WritePageHead(std::u16string_view title);

// Writes the closing body and document tags.
void WritePageTail();

// For element text (stored message texts, a name, the error page's texts):
// "<" and ">" become "&lt;" and "&gt;"; all else passes.
std::u16string EscapeAngleBrackets(std::u16string_view text);

// Stored message text: each line feed becomes "<BR>"; all else passes.
std::u16string BreakLines(std::u16string_view text);

}  // namespace chat::gateway
