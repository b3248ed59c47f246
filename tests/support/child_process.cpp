// One child process: fork, connect the standard descriptors, apply the
// limits and default signal dispositions, exec; then feed and drain its pipes
// without blocking, so that one thread can run many children.
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace chat::testing {
namespace {

// The sanitizers' option variables: they say where a child's reports go.
constexpr const char* kSanitizerVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

void CheckSys(bool ok, const char* what) {
  if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

// A descriptor of ours moved to 3 or above, close-on-exec, so that putting
// the child's descriptors on 0, 1 and 2 can never overwrite one of them.
int AboveStandard(int fd) {
  if (fd >= 3) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  close(fd);
  errno = saved;
  CheckSys(moved >= 0, "fcntl F_DUPFD_CLOEXEC");
  return moved;
}

// An anonymous file holding `bytes`, positioned at its start.
int AnonymousFile(const char* name, const std::string& bytes) {
  const int created = memfd_create(name, MFD_CLOEXEC);
  CheckSys(created >= 0, "memfd_create");
  const int fd = AboveStandard(created);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    CheckSys(n > 0, "write");
    written += static_cast<std::size_t>(n);
  }
  CheckSys(lseek(fd, 0, SEEK_SET) == 0, "lseek");
  return fd;
}

// A pipe as {read end, write end}; `ours` of them non-blocking.
std::pair<int, int> Pipe(bool ours_is_write_end) {
  int ends[2];
  CheckSys(pipe2(ends, O_CLOEXEC) == 0, "pipe2");
  ends[0] = AboveStandard(ends[0]);
  ends[1] = AboveStandard(ends[1]);
  fcntl(ours_is_write_end ? ends[1] : ends[0], F_SETFL, O_NONBLOCK);
  return {ends[0], ends[1]};
}

std::string ResolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= directories.size();) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string candidate = directories.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error("no program " + program + " in PATH");
}

// Reads what a non-blocking pipe holds now; closes it at its end.
void Drain(int& fd, std::string& into) {
  char buffer[65536];
  while (fd >= 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      close(fd);
      fd = -1;
    } else if (errno == EAGAIN) {
      return;
    }
  }
}

std::string WholeFile(int fd) {
  std::string bytes;
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    CheckSys(n >= 0, "pread");
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

void AddSanitizerOptions(std::map<std::string, std::string>& environment) {
  for (const char* name : kSanitizerVariables)
    if (const char* value = std::getenv(name)) environment.emplace(name, value);
}

ChildProcess::ChildProcess(const std::string& program, const ChildSetup& setup)
    : input_(setup.input), hold_input_open_(setup.hold_input_open) {
  // Everything the child needs is made before fork: between fork and exec it
  // makes only system calls.
  const std::string path = ResolveProgram(program);
  std::vector<std::string> words{path};
  words.insert(words.end(), setup.arguments.begin(), setup.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> environment = setup.environment;
  AddSanitizerOptions(environment);
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The child's three descriptors (-1: closed or inherited, as the setup says).
  int child_fd[3] = {-1, -1, -1};
  const Stream streams[3] = {setup.input_stream, setup.output_stream, setup.error_stream};
  if (setup.input_stream == Stream::kPipe) {
    const auto [read_end, write_end] = Pipe(/*ours_is_write_end=*/true);
    child_fd[0] = read_end;
    input_fd_ = write_end;
  } else if (setup.input_stream == Stream::kFile) {
    child_fd[0] = AnonymousFile("input", setup.input);
  }
  struct Capture {
    Stream stream;
    const std::string* stale;
    int* fd;
    bool* is_file;
    const char* name;
  } captures[2] = {{setup.output_stream, &setup.stale_output, &output_fd_, &output_is_file_, "output"},
                   {setup.error_stream, nullptr, &error_fd_, &error_is_file_, "errors"}};
  for (int i = 0; i < 2; ++i) {
    const Capture& c = captures[i];
    if (c.stream == Stream::kPipe || c.stream == Stream::kReaderGone) {
      const auto [read_end, write_end] = Pipe(/*ours_is_write_end=*/false);
      *c.fd = read_end;
      child_fd[i + 1] = write_end;
      if (c.stream == Stream::kReaderGone) CloseIfOpen(*c.fd);
    } else if (c.stream == Stream::kFile) {
      *c.fd = AnonymousFile(c.name, c.stale != nullptr ? *c.stale : std::string());
      *c.is_file = true;
      // The child writes through a descriptor of its own on the same file.
      child_fd[i + 1] = AboveStandard(fcntl(*c.fd, F_DUPFD_CLOEXEC, 3));
    }
  }
  rlimit limit{};
  if (setup.file_size_limit) limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*setup.file_size_limit);

  // Input goes into the pipe before the child starts, as far as it fits: a
  // child that ends without reading finds it there, however the two are
  // scheduled.
  MoveStreams();
  start_ = std::chrono::steady_clock::now();
  pid_ = fork();
  if (pid_ == 0) {
    for (int target = 0; target < 3; ++target) {
      if (child_fd[target] >= 0)
        dup2(child_fd[target], target);
      else if (streams[target] == Stream::kClosed)
        close(target);
    }
    if (setup.file_size_limit) setrlimit(RLIMIT_FSIZE, &limit);
    if (setup.user && (setgroups(0, nullptr) != 0 || setgid(setup.user->second) != 0 || setuid(setup.user->first) != 0))
      _exit(126);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  const int fork_errno = errno;
  for (int fd : child_fd)
    if (fd >= 0) close(fd);
  if (pid_ < 0) {
    errno = fork_errno;
    CloseIfOpen(input_fd_);
    CloseIfOpen(output_fd_);
    CloseIfOpen(error_fd_);
    CheckSys(false, "fork");
  }
  MoveStreams();
}

ChildProcess::~ChildProcess() {
  if (!ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  CloseIfOpen(input_fd_);
  CloseIfOpen(output_fd_);
  CloseIfOpen(error_fd_);
}

void ChildProcess::MoveStreams() {
  if (input_fd_ >= 0 && input_written_ < input_.size()) {
    // A child that stops reading early must not end the test with SIGPIPE:
    // the signal is blocked in this thread for the write and taken back.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    const ssize_t n = write(input_fd_, input_.data() + input_written_, input_.size() - input_written_);
    if (n > 0) {
      input_written_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EPIPE) {
      const timespec now{0, 0};
      sigtimedwait(&pipe_signal, nullptr, &now);
      input_written_ = input_.size();
      CloseIfOpen(input_fd_);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  if (input_fd_ >= 0 && input_written_ == input_.size() && !hold_input_open_) CloseIfOpen(input_fd_);
  if (!output_is_file_) Drain(output_fd_, output_);
  if (!error_is_file_) Drain(error_fd_, errors_);
}

void ChildProcess::Collect(int status) {
  status_ = status;
  ended_ = true;
  end_ = std::chrono::steady_clock::now();
}

bool ChildProcess::Finished() {
  MoveStreams();
  if (ended_) return true;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  CheckSys(done >= 0, "waitpid");
  if (done != pid_) return false;
  Collect(status);
  // What it wrote between the streams' last move and its end.
  MoveStreams();
  return true;
}

void ChildProcess::Kill() {
  if (!Finished()) kill(pid_, SIGKILL);
}

void ChildProcess::CloseInput() { CloseIfOpen(input_fd_); }

std::size_t ChildProcess::UnreadInput() const {
  int unread = 0;
  if (input_fd_ < 0 || ioctl(input_fd_, FIONREAD, &unread) != 0) return 0;
  return static_cast<std::size_t>(unread);
}

std::chrono::steady_clock::duration ChildProcess::Elapsed() const {
  return (ended_ ? end_ : std::chrono::steady_clock::now()) - start_;
}

ChildOutcome ChildProcess::Wait(std::chrono::milliseconds limit) {
  ChildOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Finished()) {
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.timed_out = true;
      kill(pid_, SIGKILL);
      int status = 0;
      CheckSys(waitpid(pid_, &status, 0) == pid_, "waitpid");
      Collect(status);
      MoveStreams();
      break;
    }
    // Sleep until a pipe moves, or briefly when only the end is awaited.
    pollfd fds[3];
    nfds_t count = 0;
    if (input_fd_ >= 0 && input_written_ < input_.size()) fds[count++] = {input_fd_, POLLOUT, 0};
    if (output_fd_ >= 0 && !output_is_file_) fds[count++] = {output_fd_, POLLIN, 0};
    if (error_fd_ >= 0 && !error_is_file_) fds[count++] = {error_fd_, POLLIN, 0};
    if (count > 0)
      poll(fds, count, 2);
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  outcome.exit_status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  outcome.signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  outcome.elapsed = end_ - start_;
  outcome.output = output_is_file_ ? WholeFile(output_fd_) : output_;
  outcome.errors = error_is_file_ ? WholeFile(error_fd_) : errors_;
  return outcome;
}

ChildOutcome RunChild(const std::string& program, const ChildSetup& setup, std::chrono::milliseconds limit) {
  ChildProcess child(program, setup);
  return child.Wait(limit);
}

}  // namespace chat::testing
