// The life of one request: capture, form input, the request's handler, and
// the one failure handler.
#pragma once

namespace chat::gateway {

// What serves a request once its form input is read: stores what it must and
// writes the page. The gateway knows nothing of what it does; main.cpp names
// it.
using RequestHandler = void (*)();

// Readies the process (standard descriptors held open, a refused write no
// longer fatal), serves the request with `handle` and ends the process;
// never returns.
[[noreturn]] void RunRequest(RequestHandler handle);

// Serves the request as RunRequest does but returns afterwards, so that a
// test or fuzzer can run many requests in one process. Every failure is
// caught here, answered with the error page alone (with the status the
// failure calls for) and logged on standard error. The response is held
// until the request ends and then written to standard output.
void ServeRequest(RequestHandler handle);

// Fills Gateway from the request's variables and standard input (the
// process environment and descriptor 0 for CGI, what the FastCGI responder
// installs for its requests), StdOutput being the held response; failure 6
// when CONTENT_LENGTH does not fit a signed 32-bit integer (the handles, the
// webmaster address and the 21 variables are set by then).
void CaptureEnvironment();

}  // namespace chat::gateway
