// Test support: reading the board page and the error page back for
// assertions, and writing form bodies as a browser sends them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chat::testing {

// Code page 932 bytes as UTF-8, for readable assertions.
std::string Cp932ToUtf8(const std::string& bytes);
// UTF-8 text as code page 932 bytes.
std::string Utf8ToCp932(const std::string& text);

// The page's lines, split at CR LF, decoded to UTF-8.
std::vector<std::string> PageLines(const std::string& output);

// The frame lines before the message section, for SCRIPT_NAME /chat.cgi.
std::vector<std::string> FrameHeadLines(const std::string& script_name = "/chat.cgi");

// The ids shown in the message headings, in page order.
std::vector<long long> ShownIds(const std::string& output);

// The value of the hidden field `name` ("previous" or "next"), or -1.
long long HiddenValue(const std::string& output, const std::string& name);

// True when the output holds the internal-error page, and its message.
bool IsErrorPage(const std::string& output);
// The status line's code and reason ("503 Service Unavailable"), "" when the
// output does not begin with one.
std::string StatusOf(const std::string& output);
std::string ErrorMessageOf(const std::string& output);

// The message the error page shows for a failure: its description, then
// " Error Number = " and the number, with one blank before a number of 0 or
// more.
std::string FailureMessage(const std::string& description, std::int32_t number);

// The url-encoded body of a posting, fields given in UTF-8 and sent as a
// browser sends them: code page 932 bytes, %-escaped.
std::string PostingBody(const std::string& name, const std::string& address, const std::string& text,
                        const std::string& extra = "");

// %-escapes code page 932 bytes as a browser does (letters, digits and
// "*-._" plain, space as "+").
std::string FormEscape(const std::string& cp932_bytes);

}  // namespace chat::testing
