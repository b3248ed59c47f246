// One chat.cgi process over anonymous files: fork, put the files on the
// standard descriptors, apply the limits, exec.
#include "request_process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace chat::testing {
namespace {

// Throws with the errno current at the check, so it must run straight after the call it judges,
// before anything else can change errno.
void CheckSys(bool ok, const char* what) {
  if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

// Gives a memory-backed file holding `bytes`, rewound to offset 0 so the child reads from the
// start. A write of 0 bytes counts as a failure, so the loop cannot spin. MFD_CLOEXEC means only
// the copies put on the standard descriptors survive exec.
int AnonymousFile(const char* name, const std::string& bytes) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  CheckSys(fd >= 0, "memfd_create");
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    CheckSys(n > 0, "write");
    written += static_cast<size_t>(n);
  }
  CheckSys(lseek(fd, 0, SEEK_SET) == 0, "lseek");
  return fd;
}

}  // namespace

RequestProcess::RequestProcess(const std::string& program, const std::map<std::string, std::string>& environment,
                               const std::string& body, const ProcessOptions& options) {
  // Everything the child needs is prepared before fork: between fork and
  // exec it makes only system calls.
  std::vector<std::string> env_strings;
  // The child sees only these variables and the sanitizers' two, not the rest of the runner's
  // environment.
  for (const auto& [name, value] : environment) env_strings.push_back(name + "=" + value);
  for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(passed)) env_strings.push_back(std::string(passed) + "=" + value);
  std::vector<char*> envp;
  // envp points into env_strings, which stay alive until the child has called execve.
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program_copy = program;
  // execve does no PATH search, so `program` must be a path to the file.
  char* argv[] = {program_copy.data(), nullptr};

  const int input_fd = AnonymousFile("body", body);
  // The output file starts empty. Wait reads it with pread at its own offsets, so the offset the
  // child moves does not matter.
  output_fd_ = AnonymousFile("page", "");
  int gone_reader_pipe[2] = {-1, -1};
  if (options.output_reader_gone) {
    // The read end is closed at once, so the pipe has no reader when the child writes: each write
    // fails with EPIPE and raises SIGPIPE.
    CheckSys(pipe2(gone_reader_pipe, O_CLOEXEC) == 0, "pipe2");
    close(gone_reader_pipe[0]);
  }
  rlimit limit{};
  if (options.file_size_limit) limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*options.file_size_limit);

  // Taken before fork, so Wait's deadline and Elapsed count the time fork takes.
  start_ = std::chrono::steady_clock::now();
  pid_ = fork();
  // Closes the input file and the pipe's write end before throwing.
  if (pid_ < 0) {
    close(input_fd);
    if (options.output_reader_gone) close(gone_reader_pipe[1]);
    CheckSys(false, "fork");
  }
  if (pid_ == 0) {
    // Whatever the test runner inherited, the program starts with the
    // default actions of the signals a refused write sends, none blocked.
    sigset_t write_signals;
    sigemptyset(&write_signals);
    // Both the disposition and the mask are reset, because an ignored signal and a blocked mask
    // both carry across exec.
    for (int s : {SIGPIPE, SIGXFSZ}) {
      signal(s, SIG_DFL);
      sigaddset(&write_signals, s);
    }
    sigprocmask(SIG_UNBLOCK, &write_signals, nullptr);
    // The memfds are close-on-exec, so the program starts with nothing on 0, 1 or 2. In the other
    // branch, descriptor 2 stays whatever the runner had.
    if (options.close_standard_handles) {
      close(0);
      close(1);
      close(2);
    } else {
      if (options.close_standard_input)
        close(0);
      else
        dup2(input_fd, 0);
      // dup2 clears close-on-exec on the copy, so descriptor 1 survives exec.
      dup2(options.output_reader_gone ? gone_reader_pipe[1] : output_fd_, 1);
    }
    // Set only in the child, so the limit never binds the test runner.
    if (options.file_size_limit) setrlimit(RLIMIT_FSIZE, &limit);
    execve(argv[0], argv, envp.data());
    // Reached only when execve fails; the outcome then shows exit status 127.
    _exit(127);
  }
  // The parent drops its copies; from here on the child alone holds the input and the pipe's write
  // end.
  close(input_fd);
  if (options.output_reader_gone) close(gone_reader_pipe[1]);
}

// An unfinished child is killed and reaped, so no zombie is left behind.
RequestProcess::~RequestProcess() {
  if (!ended_) {
    Kill();
    waitpid(pid_, &status_, 0);
  }
  close(output_fd_);
}

// With WNOHANG, waitpid returns 0 while the child runs. end_ is taken when the end is first seen,
// so its precision is the caller's polling interval.
bool RequestProcess::Finished() {
  if (ended_) return true;
  const pid_t done = waitpid(pid_, &status_, WNOHANG);
  CheckSys(done >= 0, "waitpid");
  if (done == pid_) {
    ended_ = true;
    end_ = std::chrono::steady_clock::now();
  }
  return ended_;
}

void RequestProcess::Kill() {
  // Finished reaps an ended child first, so a pid that is already collected is never signalled.
  if (!Finished()) kill(pid_, SIGKILL);
}

std::chrono::steady_clock::duration RequestProcess::Elapsed() const {
  return (ended_ ? end_ : std::chrono::steady_clock::now()) - start_;
}

ProcessOutcome RequestProcess::Wait(std::chrono::milliseconds limit) {
  ProcessOutcome outcome;
  // The deadline counts from start_, not from this call, so time already run counts toward
  // `limit`.
  const auto deadline = start_ + limit;
  while (!Finished()) {
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.timed_out = true;
      Kill();
      // After SIGKILL the status reports that signal: outcome.signal is SIGKILL, timed_out is true
      // and exit_status stays -1.
      CheckSys(waitpid(pid_, &status_, 0) == pid_, "waitpid");
      ended_ = true;
      end_ = std::chrono::steady_clock::now();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (WIFEXITED(status_)) outcome.exit_status = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) outcome.signal = WTERMSIG(status_);
  outcome.elapsed = end_ - start_;
  char buffer[65536];
  off_t offset = 0;
  // Reads from offset 0 until pread gives 0. A page of 100000 bytes takes reads of 65536 and 34464
  // bytes, then one of 0.
  for (;;) {
    const ssize_t n = pread(output_fd_, buffer, sizeof buffer, offset);
    CheckSys(n >= 0, "pread");
    if (n == 0) break;
    outcome.output.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return outcome;
}

std::map<std::string, std::string> PostEnvironment(const std::string& body) {
  // No QUERY_STRING; CONTENT_LENGTH is the byte count of `body`.
  return {{"REQUEST_METHOD", "POST"},
          {"SCRIPT_NAME", "/chat.cgi"},
          {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
          {"CONTENT_LENGTH", std::to_string(body.size())}};
}

bool IsWholePage(const std::string& output) {
  static const std::string header = "Status: 200 OK\r\nContent-type: text/html; charset=Shift_JIS\r\n\r\n";
  static const std::string tail = "</BODY></HTML>\r\n";
  // The size test keeps the header and the tail from overlapping, so a bare header cannot pass.
  return output.size() >= header.size() + tail.size() && output.starts_with(header) && output.ends_with(tail);
}

}  // namespace chat::testing
