// The tests' own harness: the child-process runner, on which every suite that
// runs a program relies, and the whole-response check that most of them make.
#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>

#include "support/child_process.h"
#include "support/response_shape.h"

namespace chat::testing {
namespace {

// A field of /proc/self/status as a child sees it ("SigIgn", "SigBlk").
std::string StatusField(const std::string& status, const std::string& name) {
  const size_t start = status.find("\n" + name + ":\t");
  if (start == std::string::npos) return "missing";
  const size_t value = start + name.size() + 3;
  return status.substr(value, status.find('\n', value) - value);
}

TEST(ChildProcess, StartsWithDefaultSignalsWhateverTheTestDoes) {
  // The test process ignores two signals and blocks one in this thread.
  struct sigaction ignore {}, old_pipe{}, old_size{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGXFSZ, &ignore, &old_size);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  ChildSetup setup;
  setup.arguments = {"/proc/self/status"};
  const std::string status = RunChild("cat", setup).output;
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGXFSZ, &old_size, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  EXPECT_EQ(StatusField(status, "SigIgn"), "0000000000000000");
  EXPECT_EQ(StatusField(status, "SigBlk"), "0000000000000000");
}

TEST(ChildProcess, ExactEnvironmentAndStreams) {
  ChildSetup setup;
  setup.environment = {{"ONLY", "this"}};
  const std::string environment = RunChild("env", setup).output;
  EXPECT_NE(environment.find("ONLY=this\n"), std::string::npos);
  EXPECT_EQ(environment.find("PATH="), std::string::npos);

  // Both pipes hold far less than this: input must be fed while output is
  // read, or both sides wait for ever.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>(i);
  setup.input = big;
  EXPECT_EQ(RunChild("cat", setup).output, big);
  // What a child writes just before it ends is not lost.
  ChildSetup quick;
  quick.arguments = {"-c", "100", "/proc/self/status"};
  int whole = 0;
  for (int i = 0; i < 300; ++i) whole += RunChild("head", quick).output.size() == 100;
  EXPECT_EQ(whole, 300);

  setup.input_stream = Stream::kFile;
  setup.output_stream = Stream::kFile;
  setup.stale_output = "stale bytes stay after what the child writes";
  setup.input = "fresh";
  EXPECT_EQ(RunChild("cat", setup).output, "fresh bytes stay after what the child writes");

  setup.input_stream = Stream::kClosed;
  setup.output_stream = Stream::kPipe;
  setup.error_stream = Stream::kPipe;
  const ChildOutcome closed = RunChild("cat", setup);
  EXPECT_NE(closed.exit_status, 0);
  EXPECT_NE(closed.errors.find("Bad file descriptor"), std::string::npos) << closed.errors;
}

TEST(ChildProcess, LimitsAndTheEndOfAChild) {
  ChildSetup setup;
  setup.arguments = {"-c", "100000", "/dev/zero"};
  setup.output_stream = Stream::kFile;
  setup.file_size_limit = 1000;
  const ChildOutcome limited = RunChild("head", setup);
  EXPECT_EQ(limited.signal, SIGXFSZ);
  EXPECT_EQ(limited.output.size(), 1000u);
  setup.output_stream = Stream::kReaderGone;
  setup.file_size_limit.reset();
  EXPECT_EQ(RunChild("head", setup).signal, SIGPIPE);

  ChildSetup sleeper;
  sleeper.arguments = {"30"};
  const ChildOutcome late = RunChild("sleep", sleeper, std::chrono::milliseconds(300));
  EXPECT_TRUE(late.timed_out);
  EXPECT_EQ(late.signal, SIGKILL);

  // A reader that stops early: the rest of the input is dropped, the test
  // process lives on.
  ChildSetup early;
  early.arguments = {"-c", "1"};
  early.input = std::string(1 << 20, 'y');
  const ChildOutcome one = RunChild("head", early);
  EXPECT_EQ(one.exit_status, 0);
  EXPECT_EQ(one.output, "y");
}

TEST(ResponseShape, OnePageWithTheStatusItsKindCallsFor) {
  const std::string content = "Content-type: text/html; charset=Shift_JIS\r\n\r\n";
  const std::string ok = "Status: 200 OK\r\n" + content;
  const std::string failed = "Status: 500 Internal Server Error\r\n" + content;
  const std::string unavailable = "Status: 503 Service Unavailable\r\nRetry-After: 5\r\n" + content;
  const std::string board = "<HTML><HEAD><TITLE>Quarlen Velmiro Ver 0.9</TITLE>\r\n<BODY>\r\n";
  const std::string error = "<HTML><HEAD><TITLE>\x93\xe0\x95\x94\x83G\x83\x89\x81[</TITLE>\r\n<PRE>x</PRE>\r\n";
  const std::string tail = "</BODY></HTML>\r\n";
  const struct {
    std::string output;
    bool whole;
  } cases[] = {
      {ok + board + tail, true},
      {failed + error + tail, true},
      {unavailable + error + tail, true},
      // A header that a name carried into the page is no page of its own.
      {ok + board + ok + "x\r\n" + tail, true},
      {"", false},
      {ok + board, false},
      {ok + board + tail + tail, false},
      {ok + board + tail + "Z", false},
      {"Z" + ok + board + tail, false},
      {board + tail, false},
      // A page cut short and the error page after it, as a pipe once carried.
      {ok + board + failed + error + tail, false},
      {failed + error + ok + board + tail, false},
      // The status must fit the page.
      {ok + error + tail, false},
      {failed + board + tail, false},
      {"Status: 418 I'm a teapot\r\n" + content + error + tail, false},
      {"Status: 503 Service Unavailable\r\n" + content + error + tail, false},
      {"Status: 500 Internal Server Error\r\nRetry-After: 5\r\n" + content + error + tail, false},
      {"Status: 429 Too Many Requests\r\nRetry-After: 9\r\n" + content + error + tail, true},
      {"Status: 429 Too Many Requests\r\n" + content + error + tail, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(ResponseFault(c.output).empty(), c.whole) << ResponseFault(c.output);
  }
}

TEST(ResponseShape, OneLogLineForTheErrorPageAndNoneOtherwise) {
  const std::string board = "Status: 200 OK\r\n<HTML><HEAD><TITLE>Quarlen Velmiro Ver 0.9</TITLE>\r\n";
  const std::string error =
      "Status: 503 Service Unavailable\r\n<HTML><HEAD><TITLE>\x93\xe0\x95\x94\x83G\x83\x89\x81[</TITLE>\r\n"
      "<PRE>database is locked Error Number =  5</PRE><hr>\r\n";
  const std::string line =
      "chat.cgi: failure=5 source=sqlite status=503 method=\"GET\" script=\"/c\" client=\"\" "
      "description=\"database is locked\"\n";
  const struct {
    std::string output;
    std::string errors;
    bool fits;
  } cases[] = {
      {board, "", true},
      {error, line, true},
      {board, line, false},
      {error, "", false},
      {error, line + line, false},
      {error, line.substr(0, line.size() - 1), false},
      {error, "chat.cgi: failure=6 source=sqlite status=503 method=\"GET\" description=\"x\"\n", false},
      // The words of the label in the heading's SCRIPT_NAME count for nothing.
      {"Status: 503 Service Unavailable\r\n<HTML><HEAD><TITLE>\x93\xe0\x95\x94\x83G\x83\x89\x81[</TITLE>\r\n"
       "<H1>/x Error Number = 9</H1>\r\n<PRE>database is locked Error Number =  5</PRE><hr>\r\n",
       line, true},
      {error, "chat.cgi: failure=5 source=sqlite status=500 method=\"GET\" description=\"x\"\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors);
    EXPECT_EQ(ErrorLogFault(c.output, c.errors).empty(), c.fits) << ErrorLogFault(c.output, c.errors);
  }
}

}  // namespace
}  // namespace chat::testing
