// Shared expectations of the board page for the CGI-level tests.
#pragma once

#include <string>
#include <vector>

#include "cgi_process.h"

namespace chat::testing {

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
std::string ErrorMessageOf(const std::string& output);

// The url-encoded body of a posting, fields given in UTF-8 and sent as a
// browser sends them: code page 932 bytes, %-escaped.
std::string PostingBody(const std::string& name, const std::string& address, const std::string& text,
                        const std::string& extra = "");

// %-escapes code page 932 bytes as a browser does (letters, digits and
// "*-._" plain, space as "+").
std::string FormEscape(const std::string& cp932_bytes);

}  // namespace chat::testing
