// libFuzzer target: a sequence of requests through the FastCGI responder in
// one process, as chat.fcgi serves them (its loop on a socket, the store
// kept open), so that state one request leaves behind shows in the next.
// Besides the sanitizers it checks that every answer is one whole response
// (a page, or the error page alone with its one log line) and that after the
// sequence a first visit through FastCGI gives exactly the bytes the CGI way
// of serving gives in the same process.
//
// Input format, so that seeds stay readable: one byte that sets the size of
// the input records (1 to 255 bytes; 0 for whole records), then requests
// separated by lines "===". Each request: lines "NAME=value" (any name,
// sent as a FastCGI parameter: the deployment's CHAT_DATABASE_URL among
// them must change nothing) up to the first empty line, then the body.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "board/posting.h"
#include "fastcgi_client.h"
#include "gateway/fastcgi_responder.h"
#include "gateway/request_lifecycle.h"
#include "platform/request_variables.h"
#include "platform/standard_handles.h"
#include "scratch_store.h"
#include "store/connection_keeping.h"
#include "support/response_shape.h"

namespace {

constexpr std::string_view kSeparator = "\n===\n";
constexpr int kMaxRequests = 8;

using chat::fuzzing::Check;

std::string g_directory;
std::string g_socket;
std::unique_ptr<chat::fastcgi::Connection> g_connection;

// The responder's loop on a listening socket of its own, in a
// thread of its own, as chat.fcgi runs it.
void StartResponder() {
  g_socket = g_directory + "/fcgi.sock";
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(listening >= 0, "socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", g_socket.c_str());
  Check(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "bind");
  Check(listen(listening, 16) == 0, "listen");
  chat::store::KeepConnectionsOpen();
  // libFuzzer's timer signals go to this thread, never interrupting the
  // responder's reads (chat.fcgi catches no signal).
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::thread([listening] { chat::gateway::ServeFastCgiRequests(chat::board::HandleBoardRequest, listening); })
      .detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The request that `text` describes (see the input format).
chat::fastcgi::Request ParseRequest(std::string_view text, std::size_t record_size) {
  chat::fastcgi::Request request;
  request.input_record_size = record_size;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) break;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    request.params.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  request.body = std::string(text);
  return request;
}

chat::fastcgi::Response Send(const chat::fastcgi::Request& request) {
  if (!g_connection) g_connection = std::make_unique<chat::fastcgi::Connection>(g_socket);
  chat::fastcgi::Response response = g_connection->Send(request, true);
  if (!response.ended) g_connection.reset();
  return response;
}

// Aborts unless `page` is one whole response (ResponseFault) and `errors`
// the log line that goes with it, if any (ErrorLogFault).
void CheckWholeResponse(const std::string& page, const std::string& errors, const char* what) {
  std::string fault = chat::testing::ResponseFault(page);
  if (fault.empty()) fault = chat::testing::ErrorLogFault(page, errors);
  if (fault.empty()) return;
  std::fprintf(stderr, "%s: not one whole response: %s (%zu bytes): %.300s\n", what, fault.c_str(), page.size(),
               page.c_str());
  std::abort();
}

// A first visit served the CGI way in this process: variables
// from the process environment, output on descriptor 1 (an anonymous file).
std::string FirstVisitTheCgiWay() {
  setenv("REQUEST_METHOD", "GET", 1);
  setenv("SCRIPT_NAME", "/chat.cgi", 1);
  const int output = memfd_create("page", MFD_CLOEXEC);
  Check(output >= 0, "memfd_create");
  const int saved_output = dup(1);
  Check(saved_output >= 0 && dup2(output, 1) == 1, "dup2");
  chat::platform::SetStdHandle(chat::platform::kStdInputHandle, 0);
  chat::platform::SetStdHandle(chat::platform::kStdOutputHandle, 1);
  chat::gateway::ServeRequest(chat::board::HandleBoardRequest);
  chat::platform::SetStdHandle(chat::platform::kStdInputHandle, chat::platform::SystemHandle());
  chat::platform::SetStdHandle(chat::platform::kStdOutputHandle, chat::platform::SystemHandle());
  Check(dup2(saved_output, 1) == 1, "dup2 back");
  close(saved_output);
  unsetenv("REQUEST_METHOD");
  unsetenv("SCRIPT_NAME");
  std::string page;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(output, buffer, sizeof buffer, at);
    Check(n >= 0, "pread");
    if (n == 0) break;
    page.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  close(output);
  return page;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_directory = chat::fuzzing::MakeScratchStore("chat-fcgi-fuzz");
  StartResponder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t record_size = data[0] == 0 ? 65535 : data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (int count = 0; count < kMaxRequests && !input.empty(); ++count) {
    const std::size_t end = input.find(kSeparator);
    const chat::fastcgi::Request request = ParseRequest(input.substr(0, end), record_size);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + kSeparator.size());
    const chat::fastcgi::Response response = Send(request);
    if (!response.ended) {
      std::fprintf(stderr, "request %d: the responder ended no request (%zu bytes of output: %.300s)\n", count,
                   response.output.size(), response.output.c_str());
      std::abort();
    }
    CheckWholeResponse(response.output, response.errors, "answer");
  }
  const chat::fastcgi::Response first = Send(chat::fastcgi::GetRequest());
  const std::string& visit = first.output;
  CheckWholeResponse(visit, first.errors, "first visit after the sequence");
  const std::string expected = FirstVisitTheCgiWay();
  if (visit != expected) {
    std::fprintf(stderr, "first visit after the sequence differs from the CGI way's:\n%.2000s\n---\n%.2000s\n",
                 visit.c_str(), expected.c_str());
    std::abort();
  }
  return 0;
}
