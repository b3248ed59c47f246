// The FastCGI loop over Debian's libfcgi (its FCGX_ interface with an
// explicit request). The only module that uses libfcgi: chat.cgi never links
// it.
#include "gateway/fastcgi_responder.h"

#include <fcgiapp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <ctime>

#include "platform/request_variables.h"
#include "platform/standard_handles.h"
#include "platform/write_signals.h"

namespace chat::gateway {
namespace {

// A request's input or output stream as a standard handle.
class FastCgiStream final : public platform::HandleStream {
 public:
  explicit FastCgiStream(FCGX_Stream* stream) : stream_(stream) {}

  long Read(char* buffer, std::size_t capacity) override {
    const int n = FCGX_GetStr(buffer, static_cast<int>(std::min<std::size_t>(capacity, INT_MAX)), stream_);
    return n > 0 ? n : FCGX_GetError(stream_) != 0 ? -1 : 0;
  }
  // libfcgi sends what it is given in records as its buffer fills, and the
  // rest when the request is finished.
  bool Write(std::string_view bytes) override {
    return FCGX_PutStr(bytes.data(), static_cast<int>(bytes.size()), stream_) == static_cast<int>(bytes.size());
  }

 private:
  FCGX_Stream* stream_;
};

// What a request may leave unread (a body refused as too large, or longer
// than its CONTENT_LENGTH) that is read and dropped after its answer has
// been sent: at most this many bytes, arriving within this many
// milliseconds. Input left on a connection that the web server keeps would
// be taken for the next request's, so a request that sends more, or sends it
// slowly (a server that streams request bodies passes on a slow sender), loses
// its connection instead of holding the process.
constexpr long kMaxDiscardedInput = 16L * 1024 * 1024;
constexpr long kMaxDiscardMilliseconds = 2000;

long MillisecondsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
}

// Waits at most `milliseconds` for each read on `socket` (0: no bound).
void BoundReadWait(int socket, long milliseconds) {
  const timeval wait{milliseconds / 1000, static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

// Reads and drops the request's unread input within the bounds above;
// true when its end was reached, so the connection can serve another
// request.
bool DiscardUnreadInput(FCGX_Request& request) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  char buffer[65536];
  bool ended = false;
  for (long discarded = 0; discarded < kMaxDiscardedInput;) {
    const long left = kMaxDiscardMilliseconds - MillisecondsSince(start);
    if (left <= 0) break;
    BoundReadWait(request.ipcFd, left);
    const int n = FCGX_GetStr(buffer, sizeof buffer, request.in);
    if (n <= 0) {
      ended = FCGX_GetError(request.in) == 0;
      break;
    }
    discarded += n;
  }
  BoundReadWait(request.ipcFd, 0);
  return ended;
}

// Serves one accepted request; its streams and parameters stand in for the
// process's only while it is served. The whole answer is sent before any
// unread input is dropped, so a refused sender gets it at once.
void ServeAccepted(RequestHandler handle, FCGX_Request& request) {
  FastCgiStream input(request.in);
  FastCgiStream output(request.out);
  FastCgiStream errors(request.err);
  platform::SetStdHandle(platform::kStdInputHandle, platform::SystemHandle(input));
  platform::SetStdHandle(platform::kStdOutputHandle, platform::SystemHandle(output));
  platform::SetStdHandle(platform::kStdErrorHandle, platform::SystemHandle(errors));
  platform::SetRequestVariables(request.envp);
  ServeRequest(handle);
  platform::SetRequestVariables(nullptr);
  platform::SetStdHandle(platform::kStdInputHandle, platform::SystemHandle());
  platform::SetStdHandle(platform::kStdOutputHandle, platform::SystemHandle());
  platform::SetStdHandle(platform::kStdErrorHandle, platform::SystemHandle(STDERR_FILENO));
  FCGX_FFlush(request.err);
  FCGX_FFlush(request.out);
  if (!DiscardUnreadInput(request)) request.keepConnection = 0;
}

// Stopping. A process manager or an administrator ends the process with
// SIGTERM (SIGINT from a terminal, SIGUSR1 from managers that follow
// libfcgi's convention). Waiting for a connection, the process ends at once;
// serving a request, it ends when that request is finished, so no answer is
// cut short. libfcgi's own handler would only make every later accept fail,
// and the loop would go on waiting.
volatile std::sig_atomic_t serving = 0;
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void RequestStop(int) {
  stop_requested = 1;
  if (serving == 0) _exit(0);
}

void StopOnTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  // Reads and writes of a request in progress carry on after the signal.
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGTERM, SIGINT, SIGUSR1}) sigaction(signal_number, &action, nullptr);
}

}  // namespace

bool IsFastCgiListener(int descriptor) {
  int listening = 0;
  socklen_t size = sizeof listening;
  return getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

int ServeFastCgiRequests(RequestHandler handle, int listening_socket) {
  // A client that goes away makes writes fail, not end the process.
  platform::IgnoreWriteSignals();
  // Descriptors 1 and 2 must not be taken by a connection or the store,
  // whatever a library may write there.
  platform::ReserveStandardDescriptors();
  if (FCGX_Init() != 0) return 1;
  // After FCGX_Init, which installs libfcgi's own handlers.
  StopOnTerminationSignals();
  FCGX_Request request;
  if (FCGX_InitRequest(&request, listening_socket, 0) != 0) return 1;
  while (stop_requested == 0) {
    if (FCGX_Accept_r(&request) == 0) {
      serving = 1;
      ServeAccepted(handle, request);
      FCGX_Finish_r(&request);
      serving = 0;
      continue;
    }
    // A connection that failed costs that connection. Only a socket that
    // no longer listens ends the process (its manager starts another); a
    // pause keeps a failure that repeats (no descriptor left) from spinning.
    if (!IsFastCgiListener(listening_socket)) return 1;
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  return 0;
}

}  // namespace chat::gateway
