// The HTTP status each failure is answered with: one table for every failure
// a request can end with.
#pragma once

#include "gateway/response_output.h"
#include "platform/request_failure.h"

namespace chat::gateway {

// How long a client is asked to wait before it tries again when the store
// could not serve (503): about the store's own wait for a lock or an answer.
inline constexpr int kRetryAfterSeconds = 5;

// The status of the error page for `failure`: 400 when the request cannot
// be read, 404 for a paging value that names no message, 413 for a body
// over the limit, 503 (with Retry-After) when the store cannot be reached,
// is busy or locked past its wait, or did not answer in time, and 500 for
// every other failure.
ResponseStatus FailureStatus(const platform::RequestFailure& failure);

}  // namespace chat::gateway
