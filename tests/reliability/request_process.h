// Test support: one chat.cgi process run as a web server runs it, with its
// standard input and output in anonymous files, so that many can run at once
// from one thread, and any of them can be killed or limited.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace chat::testing {

struct ProcessOptions {
  bool close_standard_input = false;
  // Descriptors 0, 1 and 2 all closed, as a careless server may start us.
  bool close_standard_handles = false;
  // RLIMIT_FSIZE in bytes. SIGXFSZ keeps its default action (as do all
  // signals): the program itself must stop a write past the limit from
  // ending it.
  std::optional<long long> file_size_limit;
  // Standard output a pipe whose reader has gone before the program starts:
  // every write to it is refused (and sends SIGPIPE). Nothing is captured.
  bool output_reader_gone = false;
};

struct ProcessOutcome {
  std::string output;       // every byte written to standard output
  int exit_status = -1;     // when it exited
  int signal = 0;           // when a signal ended it
  bool timed_out = false;   // killed by Wait for running too long
  std::chrono::steady_clock::duration elapsed{};
};

class RequestProcess {
 public:
  // Contract: starts `program` with exactly `environment` (plus the
  // sanitizers' option variables when the test has them) and `body` on its
  // standard input.
  RequestProcess(const std::string& program, const std::map<std::string, std::string>& environment,
                 const std::string& body, const ProcessOptions& options = {});
  ~RequestProcess();
  RequestProcess(const RequestProcess&) = delete;
  RequestProcess& operator=(const RequestProcess&) = delete;

  // Contract: true once the process has ended (collects it, never blocks).
  bool Finished();
  // Contract: sends SIGKILL unless the process has already ended.
  void Kill();
  // Contract: waits for the end, at most `limit` (then kills it and marks the
  // outcome timed out), and gives what it wrote.
  ProcessOutcome Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::chrono::steady_clock::duration Elapsed() const;

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point end_;
};

// The environment of a url-encoded POST of `body` to /chat.cgi.
std::map<std::string, std::string> PostEnvironment(const std::string& body);

// Contract: true when `output` is one whole page: the CGI header first and
// the closing line last.
bool IsWholePage(const std::string& output);

}  // namespace chat::testing
