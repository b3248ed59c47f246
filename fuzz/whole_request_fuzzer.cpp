// libFuzzer target: one whole request (an arbitrary CGI environment and body)
// through ServeRequest against a scratch store, its output captured. Besides
// the sanitizers it checks that every request is answered with one complete
// page: the CGI header first and the page's closing line last.
//
// Input format, so that seeds stay readable: lines "VARIABLE=value" up to
// the first empty line, then the body. Only the 21 CGI variables are taken;
// any other line is ignored, so no input can point the board elsewhere.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "board/posting.h"
#include "gateway/gateway_state.h"
#include "gateway/request_lifecycle.h"
#include "scratch_store.h"

namespace {

constexpr std::string_view kHeader = "Status: 200 OK\r\nContent-type: text/html; charset=Shift_JIS\r\n\r\n";
constexpr std::string_view kTail = "</BODY></HTML>\r\n";

using chat::fuzzing::Check;

// A descriptor of an anonymous file holding `bytes`, positioned at
// its start.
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

// Sets the CGI environment from the header lines of `input` and
// gives the body that follows them.
std::string_view SetEnvironment(std::string_view input) {
  for (const auto& variable : chat::gateway::kCgiVariables) unsetenv(variable.name);
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty()) break;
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
  const std::string_view body = SetEnvironment(std::string_view(reinterpret_cast<const char*>(data), size));
  // The request's standard handles are anonymous files put on descriptors 0
  // and 1 for the call; the fuzzer's own are put back afterwards.
  const int input = MemoryFile("body", body);
  const int output = MemoryFile("page", "");
  const int saved_input = dup(0);
  const int saved_output = dup(1);
  Check(saved_input >= 0 && saved_output >= 0, "dup");
  Check(dup2(input, 0) == 0 && dup2(output, 1) == 1, "dup2");
  chat::gateway::ServeRequest(chat::board::HandleBoardRequest);
  Check(dup2(saved_input, 0) == 0 && dup2(saved_output, 1) == 1, "dup2 back");
  close(saved_input);
  close(saved_output);
  const std::string page = ReadAll(output);
  close(input);
  close(output);
  const bool whole_page = page.size() >= kHeader.size() + kTail.size() && page.starts_with(kHeader) &&
                          page.ends_with(kTail);
  if (!whole_page) {
    std::fprintf(stderr, "not a whole page (%zu bytes): %.200s\n", page.size(), page.c_str());
    std::abort();
  }
  return 0;
}
