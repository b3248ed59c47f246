// Bounded waits on a libpq connection's socket.
#include "store/postgres/postgres_wait.h"

#include <poll.h>

#include <cerrno>

namespace chat::store::postgres {
namespace {

// Waits until `socket` is ready for `events` or `deadline` passes; true
// when ready (or when there is no socket, which libpq then reports).
bool AwaitSocket(int socket, short events, Deadline deadline) {
  if (socket < 0) return true;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{socket, events, 0};
    const int ready = poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // libpq's next call finds the fault
  }
}

}  // namespace

bool AwaitConnection(const Libpq& pq, PGconn* connection, Deadline deadline) {
  // Right after PQconnectStartParams the connection waits to write.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    // The socket may change while libpq tries the next address.
    const short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (!AwaitSocket(pq.PQsocket(connection), events, deadline)) return false;
    state = pq.PQconnectPoll(connection);
  }
  return true;
}

bool AwaitResult(const Libpq& pq, PGconn* connection, Deadline deadline) {
  for (;;) {
    const int unsent = pq.PQflush(connection);  // 0 all sent, 1 more to send, -1 failed
    if (unsent < 0) return true;
    if (unsent == 0 && !pq.PQisBusy(connection)) return true;
    // While sending, the server's answer may arrive first and must be read
    // for the sending to go on.
    const short events = unsent == 1 ? POLLIN | POLLOUT : POLLIN;
    if (!AwaitSocket(pq.PQsocket(connection), events, deadline)) return false;
    if (!pq.PQconsumeInput(connection)) return true;  // the connection failed: PQgetResult says so
  }
}

}  // namespace chat::store::postgres
