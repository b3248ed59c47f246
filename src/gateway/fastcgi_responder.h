// The board as a long-lived FastCGI responder: each request that arrives on
// the listening socket goes through the same lifecycle as a CGI request.
#pragma once

#include "gateway/request_lifecycle.h"

namespace chat::gateway {

// True when `descriptor` is a listening socket, as a FastCGI
// process manager hands one over on descriptor 0.
bool IsFastCgiListener(int descriptor);

// Accepts FastCGI requests on `listening_socket` one after another
// and serves each with ServeRequest(handle), its parameters standing in for
// the process environment and its streams for the standard handles; the
// process environment stays the deployment's own. A connection that fails
// costs that connection. Returns with a non-zero status for the process when
// the socket no longer listens, and with 0 after SIGTERM, SIGINT or SIGUSR1
// once the request being served is finished (waiting for one, the process
// ends at once).
int ServeFastCgiRequests(RequestHandler handle, int listening_socket);

}  // namespace chat::gateway
