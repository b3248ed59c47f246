// Test support: the one way the C++ tests start a program (chat.cgi, chat-admin,
// a tool) in a child process: an exact environment, standard input fed from
// the test, standard output and error captured, limits, kill and a time
// limit; many children at once from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace chat::testing {

// How a standard descriptor of the child is connected.
enum class Stream {
  kPipe,     // a pipe: input fed while the child runs, output read while it runs
  kFile,     // an anonymous file: input read from its start; output written over stale bytes from its start
  kClosed,   // the descriptor is closed when the program starts
  kInherit,  // the test's own descriptor
  // Output only: a pipe whose reader has gone before the program starts, so
  // that every write to it is refused (and sends SIGPIPE).
  kReaderGone,
};

struct ChildSetup {
  std::vector<std::string> arguments;              // after the program's name
  // The whole environment: nothing of the test's is inherited except the
  // sanitizers' option variables, so that a child's reports go where the
  // sanitizer stage looks for them.
  std::map<std::string, std::string> environment;
  std::string input;                                // standard input's bytes
  Stream input_stream = Stream::kPipe;
  // For a pipe: it stays open after `input` until CloseInput, as a sender
  // that has not finished.
  bool hold_input_open = false;
  Stream output_stream = Stream::kPipe;
  std::string stale_output;                         // for kFile: what the file holds before
  Stream error_stream = Stream::kInherit;
  std::optional<long long> file_size_limit;         // RLIMIT_FSIZE in bytes
  // The user and group the child runs as, without supplementary groups (the
  // test must be root); the test's own when unset.
  std::optional<std::pair<uid_t, gid_t>> user;
};

struct ChildOutcome {
  std::string output;        // every byte of standard output (the whole file for kFile)
  std::string errors;        // every byte of standard error, when captured
  int exit_status = -1;      // when it exited
  int signal = 0;            // when a signal ended it
  bool timed_out = false;    // killed by Wait for running too long
  std::chrono::steady_clock::duration elapsed{};
};

class ChildProcess {
 public:
  // Starts `program` (a path, or a name looked up in the test's PATH) with
  // every signal at its default disposition and none blocked, whatever the
  // test process does: the program gets no help from the test.
  ChildProcess(const std::string& program, const ChildSetup& setup);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Moves input and output on as far as they go without waiting, and tells
  // whether the child has ended (collecting it). Call it in a loop to run
  // many children from one thread.
  bool Finished();
  // Sends SIGKILL unless the child has already ended.
  void Kill();
  // Closes standard input when it was held open.
  void CloseInput();
  // Bytes written to a standard input pipe that the child has not read.
  std::size_t UnreadInput() const;
  // Waits for the end, at most `limit` from now (then kills the child and
  // marks the outcome timed out), and gives what it wrote.
  ChildOutcome Wait(std::chrono::milliseconds limit = std::chrono::minutes(2));
  std::chrono::steady_clock::duration Elapsed() const;
  pid_t pid() const { return pid_; }

 private:
  void MoveStreams();
  void Collect(int status);

  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string input_;
  std::size_t input_written_ = 0;
  bool hold_input_open_ = false;
  int input_fd_ = -1;         // our end of a standard input pipe
  int output_fd_ = -1;        // our end of the output pipe, or the output file
  bool output_is_file_ = false;
  int error_fd_ = -1;
  bool error_is_file_ = false;
  std::string output_;
  std::string errors_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point end_;
};

// Adds the sanitizers' option variables of the test process to
// `environment` (those it does not set itself), so that a program started
// another way reports where the sanitizer stage looks too.
void AddSanitizerOptions(std::map<std::string, std::string>& environment);

// Starts `program`, waits for it (at most `limit`) and gives the outcome.
ChildOutcome RunChild(const std::string& program, const ChildSetup& setup,
                      std::chrono::milliseconds limit = std::chrono::minutes(2));

}  // namespace chat::testing
