// libFuzzer target: one whole request (an arbitrary CGI environment and body)
// through ServeRequest against a scratch store, its output captured in a file
// or through a pipe. Besides the sanitizers it checks that every request is
// answered with one whole response (ResponseFault): one page, the error page
// alone after a failure, through a file or a pipe alike, with its one log
// line (ErrorLogFault).
//
// Input format, so that seeds stay readable: lines "VARIABLE=value" up to
// the first empty line, then the body. Only the 21 CGI variables are taken,
// and the line "STDOUT=pipe", which sends the response through a pipe; any
// other line is ignored, so no input can point the board elsewhere.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "board/posting.h"
#include "gateway/gateway_state.h"
#include "gateway/request_lifecycle.h"
#include "platform/standard_handles.h"
#include "scratch_store.h"
#include "support/response_shape.h"

namespace {

// The line that sends the response through a pipe.
constexpr std::string_view kPipeLine = "STDOUT=pipe";

using chat::fuzzing::Check;

// A descriptor of an anonymous file holding `bytes`, positioned at its start.
int MemoryFile(const char* name, std::string_view bytes) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  Check(fd >= 0, "memfd_create");
  Check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
  Check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
  return fd;
}

std::string ReadAll(int fd) {
  std::string out;
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    Check(n >= 0, "pread");
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

// Sets the CGI environment from the header lines of `input`, tells whether
// they ask for a pipe, and gives the body that follows them.
std::string_view SetEnvironment(std::string_view input, bool& on_a_pipe) {
  for (const auto& variable : chat::gateway::kCgiVariables) unsetenv(variable.name);
  on_a_pipe = false;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty()) break;
    if (line == kPipeLine) on_a_pipe = true;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, equals);
    for (const auto& variable : chat::gateway::kCgiVariables) {
      if (name != variable.name) continue;
      // The environment cannot carry a NUL: the value ends at the first one.
      const std::string value(line.substr(equals + 1));
      setenv(variable.name, value.c_str(), 1);
    }
  }
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  chat::fuzzing::MakeScratchStore("chat-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool on_a_pipe = false;
  const std::string_view body =
      SetEnvironment(std::string_view(reinterpret_cast<const char*>(data), size), on_a_pipe);
  // The request's standard handles are put on descriptors 0 and 1 for the
  // call; the fuzzer's own are put back afterwards. A pipe is drained by a
  // thread while the request writes, as a web server reads it.
  const int input = MemoryFile("body", body);
  int output = -1;
  int write_end = -1;
  std::string page;
  std::thread reader;
  if (on_a_pipe) {
    int ends[2];
    Check(pipe2(ends, O_CLOEXEC) == 0, "pipe2");
    output = ends[0];
    write_end = ends[1];
    reader = std::thread([&page, output] {
      char buffer[65536];
      for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;) page.append(buffer, static_cast<std::size_t>(n));
    });
  } else {
    output = MemoryFile("page", "");
    write_end = output;
  }
  const int saved_input = dup(0);
  const int saved_output = dup(1);
  Check(saved_input >= 0 && saved_output >= 0, "dup");
  Check(dup2(input, 0) == 0 && dup2(write_end, 1) == 1, "dup2");
  // The failure's log line, kept off the fuzzer's own standard error.
  const int errors = MemoryFile("errors", "");
  chat::platform::SetStdHandle(chat::platform::kStdErrorHandle, errors);
  chat::gateway::ServeRequest(chat::board::HandleBoardRequest);
  chat::platform::SetStdHandle(chat::platform::kStdErrorHandle, STDERR_FILENO);
  const std::string logged = ReadAll(errors);
  close(errors);
  Check(dup2(saved_input, 0) == 0 && dup2(saved_output, 1) == 1, "dup2 back");
  close(saved_input);
  close(saved_output);
  close(input);
  if (on_a_pipe) {
    close(write_end);  // the last write end: the reader sees the end
    reader.join();
  } else {
    page = ReadAll(output);
  }
  close(output);
  std::string fault = chat::testing::ResponseFault(page);
  if (fault.empty()) fault = chat::testing::ErrorLogFault(page, logged);
  if (!fault.empty()) {
    std::fprintf(stderr, "not one whole response: %s (%zu bytes): %.200s\n", fault.c_str(), page.size(),
                 page.c_str());
    std::abort();
  }
  return 0;
}
