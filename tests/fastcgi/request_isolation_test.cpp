// Nothing crosses from one request to the next in chat.fcgi: each starts
// from fresh request state, reads every posting committed before it began,
// and any failure (bad input, the store, memory) leaves the process serving
// the next request normally. Also how chat.fcgi starts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/page_reading.h"
#include "fastcgi_board.h"

namespace chat::testing {
namespace {

ChildSetup PostWithLength(const std::string& body, const std::string& length) {
  ChildSetup request = CgiPost(body);
  request.environment["CONTENT_LENGTH"] = length;
  return request;
}

// Requests whose state would show in the next one if any were left behind:
// fields, a body read short or not at all, an error message, an open
// snapshot, a colour, a script name.
std::vector<ChildSetup> LeftoverMakers() {
  ChildSetup scripted = CgiGet("B3=x&previous=4");
  scripted.environment["SCRIPT_NAME"] = "/other<name>";
  ChildSetup bare;
  bare.environment = {{"REQUEST_METHOD", "GET"}};
  return {CgiPost("name=a&address=b&kakikomi=c&color=3"),
          CgiGet("B3=x&previous=999"),
          PostWithLength("name=x&address=y&kakikomi=z", "500"),
          PostWithLength("previous=3&B3=x&name=x&address=y&kakikomi=z", "20"),
          CgiPost(std::string(70000, '=')),
          CgiGet("a=%G1&B2=x&next=5"),
          scripted,
          bare,
          CgiGet()};
}

// The same requests, one after another, over one connection that the
// responder keeps, and each on its own connection; chat.cgi's bytes each
// time. What a request leaves unread must not become the next one's input.
TEST(RequestIsolation, EveryRequestStartsFresh) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "one kept connection" : "a connection each");
    FastCgiBoard fcgi;
    FastCgiBoard cgi;
    fcgi.Seed(12);
    cgi.Seed(12);
    fastcgi::Connection connection(fcgi.responder().socket_path());
    for (int round = 0; round < 2; ++round) {
      for (const ChildSetup& request : LeftoverMakers()) {
        const fastcgi::Response answer =
            keep ? connection.Send(ToFastCgi(request), true) : fcgi.Fcgi(request);
        ASSERT_TRUE(answer.ended);
        EXPECT_EQ(FirstDifference(MaskPostingTimes(cgi.Cgi(request).output), MaskPostingTimes(answer.output)), "");
        // A plain visit right after, on the same terms.
        const ChildSetup visit = CgiGet();
        const fastcgi::Response next = keep ? connection.Send(ToFastCgi(visit), true) : fcgi.Fcgi(visit);
        EXPECT_EQ(FirstDifference(MaskPostingTimes(cgi.Cgi(visit).output), MaskPostingTimes(next.output)), "");
      }
    }
  }
}

// Postings by other processes between two requests, and deletions, show on
// the kept connection's next page; a posting through chat.fcgi is in the
// store file itself when its page comes back (the write-ahead log emptied,
// as a chat.cgi posting leaves it).
TEST(RequestIsolation, EachPageSeesEveryCommittedPosting) {
  FastCgiBoard board;
  board.Seed(3);
  EXPECT_EQ(ShownIds(board.Fcgi(CgiGet()).output), (std::vector<long long>{3, 2, 1}));
  board.Cgi(CgiPost("name=cgi&address=a&kakikomi=by+chat.cgi"));
  EXPECT_EQ(ShownIds(board.Fcgi(CgiGet()).output), (std::vector<long long>{4, 3, 2, 1}));
  board.install().Query("DELETE FROM CHAT WHERE id = 2");
  EXPECT_EQ(ShownIds(board.Fcgi(CgiGet()).output), (std::vector<long long>{4, 3, 1}));

  const fastcgi::Response posted = board.Fcgi(CgiPost("name=f&address=a&kakikomi=by+chat.fcgi"));
  EXPECT_EQ(ShownIds(posted.output), (std::vector<long long>{5, 4, 3, 1}));
  EXPECT_EQ(std::filesystem::file_size(board.directory() + "/chat.db-wal"), 0u);
  EXPECT_EQ(board.install().Query("SELECT kakikomi FROM CHAT WHERE id = 5"), std::vector<std::string>{"by chat.fcgi"});
}

// The store is chat.db beside the program or the process's
// CHAT_DATABASE_URL; a request that sends the variable chooses nothing.
TEST(RequestIsolation, ARequestCannotChooseTheStore) {
  FastCgiBoard board;
  board.Seed(2);
  BoardInstall other;
  other.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('o', 'o', 'other', '2026-01-02 03:04:05')");
  fastcgi::Request request = ToFastCgi(CgiGet());
  request.params.emplace_back("CHAT_DATABASE_URL", other.StorePath());
  EXPECT_EQ(ShownIds(board.responder().Send(request).output), (std::vector<long long>{2, 1}));

  fastcgi::ResponderOptions options;
  options.environment["CHAT_DATABASE_URL"] = other.StorePath();
  fastcgi::Responder pointed(CHAT_FCGI_PATH, board.directory() + "/other.sock", options);
  EXPECT_EQ(ShownIds(pointed.Send(ToFastCgi(CgiGet())).output), (std::vector<long long>{1}));
}

// Out of memory in one request: the request gets the error page, and the
// process serves the next one normally once memory is there again.
TEST(RequestIsolation, OutOfMemoryCostsOneRequest) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
  FastCgiBoard board;
  // A page larger than the response memory a process keeps between
  // requests, so that the next page must allocate afresh.
  const std::string big(150000, 'm');
  for (int i = 0; i < 10; ++i)
    board.install().Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('n', 'a', '" + big +
                          "', '2026-12-12 09:05:01')");
  const std::string healthy = board.Fcgi(CgiGet()).output;
  ASSERT_FALSE(IsErrorPage(healthy));

  const pid_t pid = board.responder().pid();
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long size_kb = 0;
  for (std::string key; status >> key;) {
    if (key == "VmSize:") status >> size_kb;
    status.ignore(1 << 20, '\n');
  }
  ASSERT_GT(size_kb, 0);
  const rlimit tight{static_cast<rlim_t>(size_kb) * 1024, RLIM_INFINITY};
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &tight, nullptr), 0);
  const fastcgi::Response starved = board.Fcgi(CgiGet());
  const rlimit loose{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &loose, nullptr), 0);
  ASSERT_TRUE(starved.ended);
  EXPECT_TRUE(IsErrorPage(starved.output));
  EXPECT_NE(ErrorMessageOf(starved.output).find("Error Number =  7"), std::string::npos)
      << ErrorMessageOf(starved.output);

  EXPECT_EQ(FirstDifference(healthy, board.Fcgi(CgiGet()).output), "");
  EXPECT_TRUE(board.responder().Running());
#endif
}

// Started from a terminal, a pipe or a file (anything but a listening
// socket), chat.fcgi says how to start it and where its store is, and ends
// with status 2.
TEST(Starting, WithoutAListeningSocketPrintsHowToStart) {
  for (const Stream input : {Stream::kFile, Stream::kPipe}) {
    SCOPED_TRACE(input == Stream::kFile ? "file" : "pipe");
    ChildSetup setup;
    setup.input_stream = input;
    setup.hold_input_open = true;  // a pipe that stays open: no end of input to stop at
    setup.error_stream = Stream::kPipe;
    const ChildOutcome outcome = RunChild(CHAT_FCGI_PATH, setup);
    EXPECT_EQ(outcome.exit_status, 2);
    // The socket the guides and the package's socket unit use.
    EXPECT_NE(outcome.errors.find("spawn-fcgi -s /run/quarlix-chat/chat.sock "), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find("descriptor 0"), std::string::npos) << outcome.errors;
    // The store it would use: the directory of chat.fcgi itself.
    const std::string program = CHAT_FCGI_PATH;
    EXPECT_NE(outcome.errors.find("chat.db in " + program.substr(0, program.rfind('/')) + ".\n"), std::string::npos)
        << outcome.errors;
  }
}

}  // namespace
}  // namespace chat::testing
