// The life of one request: capture, form input, the board, and the one
// failure handler.
#pragma once

namespace chat::gateway {

// Contract: serves the request and ends the process; never returns.
[[noreturn]] void RunRequest();

// Contract: serves the request as RunRequest does but returns afterwards, so
// that a test or fuzzer can run many requests in one process. Every failure
// is caught here and answered with the error page.
void ServeRequest();

// Contract: fills Gateway from the environment and the standard handles;
// failure 6 when CONTENT_LENGTH does not fit a signed 32-bit integer (the
// handles, the webmaster address and the 21 variables are set by then).
void CaptureEnvironment();

}  // namespace chat::gateway
