// The FastCGI loop over Debian's libfcgi (its FCGX_ interface with an
// explicit request). The only module that uses libfcgi: chat.cgi never links
// it.
#include "gateway/fastcgi_responder.h"

#include <fcgiapp.h>
#include <sys/socket.h>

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

// The most input a request may leave unread (a body refused as too large,
// or longer than its CONTENT_LENGTH) that is read and dropped before the
// request is finished. Input left on a connection that the web server keeps
// would be taken for the next request's, and libfcgi drops the connection
// with that request on it. The web server bounds what it sends; a request
// with more than this loses its connection instead.
constexpr long kMaxDiscardedInput = 16L * 1024 * 1024;

void DiscardUnreadInput(FCGX_Stream* input) {
  char buffer[65536];
  for (long discarded = 0; discarded < kMaxDiscardedInput;) {
    const int n = FCGX_GetStr(buffer, sizeof buffer, input);
    if (n <= 0) return;
    discarded += n;
  }
}

// Serves one accepted request; its streams and parameters stand in for the
// process's only while it is served.
void ServeAccepted(RequestHandler handle, FCGX_Request& request) {
  FastCgiStream input(request.in);
  FastCgiStream output(request.out);
  platform::SetStdHandle(platform::kStdInputHandle, platform::SystemHandle(input));
  platform::SetStdHandle(platform::kStdOutputHandle, platform::SystemHandle(output));
  platform::SetRequestVariables(request.envp);
  ServeRequest(handle);
  platform::SetRequestVariables(nullptr);
  platform::SetStdHandle(platform::kStdInputHandle, platform::SystemHandle());
  platform::SetStdHandle(platform::kStdOutputHandle, platform::SystemHandle());
  DiscardUnreadInput(request.in);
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
