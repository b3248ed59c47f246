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
// is busy or locked past its wait, or did not answer in time; for a posting
// a posting rule refused, 429 (too soon, with Retry-After), 409 (a
// duplicate), 403 (from another site, a denied word or address), 413 (a
// field too long) or 422 (too many links); 500 for every other failure.
// A failure's own RetryAfterSeconds, when above 0, is the Retry-After.
ResponseStatus FailureStatus(const platform::RequestFailure& failure);

}  // namespace chat::gateway
