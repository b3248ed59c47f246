// The line in the web server's error log that each failure leaves.
#pragma once

#include "gateway/response_output.h"
#include "platform/request_failure.h"

namespace chat::gateway {

// Writes one line to standard error (the web server's error log under CGI;
// the request's error stream under FastCGI, which the server logs too):
//
//   chat.cgi: failure=5 source=sqlite status=503 method="GET"
//     script="/chat/chat.cgi" client="192.0.2.7" description="database is locked"
//
// (one line), the program named by its file. Texts from outside (the method,
// SCRIPT_NAME, REMOTE_ADDR, the description, which may quote a database
// server) are quoted, with every control and line-breaking character and the
// quote itself escaped, so that no request can end the line or forge
// another; each is cut at kMaxLoggedTextUnits. Nothing of the form fields,
// the query string, the body or a password is written. A line that cannot be
// made (memory gone) or written is dropped: the writer raises nothing.
void LogFailure(const platform::RequestFailure& failure, const ResponseStatus& status) noexcept;

inline constexpr std::size_t kMaxLoggedTextUnits = 1024;

}  // namespace chat::gateway
