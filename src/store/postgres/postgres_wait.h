// Bounded waits on a libpq connection: the board never waits longer than a
// set time for PostgreSQL or a pooler in front of it, whether the other side
// is gone, frozen or slow. libpq's own blocking calls wait without a bound
// once a connection is made (connect_timeout covers the connection only,
// and TCP keepalives do not fire while a stopped process's kernel still
// acknowledges), so the store drives libpq's asynchronous interface and
// polls the socket with a deadline.
#pragma once

#include <chrono>

#include "store/postgres/libpq_library.h"

namespace chat::store::postgres {

using Deadline = std::chrono::steady_clock::time_point;

// Drives a connection begun with PQconnectStartParams until it is made
// or has failed (PQstatus then tells which), or until `deadline`. False
// when the deadline came first.
bool AwaitConnection(const Libpq& pq, PGconn* connection, Deadline deadline);

// Sends what is queued on the nonblocking `connection` and waits until
// PQgetResult would not block: a result, the end of the results, or a
// failure of the connection has arrived. False when `deadline` came first;
// the connection is then in the middle of a statement and must be closed.
bool AwaitResult(const Libpq& pq, PGconn* connection, Deadline deadline);

}  // namespace chat::store::postgres
