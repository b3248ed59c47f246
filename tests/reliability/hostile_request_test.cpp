// Hostile requests through the real chat.cgi: each is answered with one whole
// page (the board or the error page) and stores exactly what it should.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../board_test_support.h"
#include "request_process.h"
#include "settings/deployment_settings.h"

namespace chat::testing {
namespace {

struct HostileCase {
  std::string what;
  std::map<std::string, std::string> environment;  // over PostEnvironment(body)
  std::string body;
  std::string error;           // the error page's message; empty: the board page
  std::vector<std::string> stored;  // kakikomi of the rows afterwards
};

std::string Repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

const std::string kPosting = "name=n&address=a&kakikomi=";
constexpr std::size_t kLimit = settings::kMaxRequestBytes;
const std::string kTooLarge =
    "Request body too large: CONTENT_LENGTH is more than the " + std::to_string(kLimit) +
    " bytes this board reads Error Number =  413";

std::vector<HostileCase> Cases() {
  const std::string long_plain(40000, 'x');
  std::string long_escaped = long_plain;
  long_escaped[20000] = '%';
  const std::string at_limit(kLimit - kPosting.size(), 'a');
  return {
      {"content length beyond any integer", {{"CONTENT_LENGTH", "1e300"}}, kPosting + "t",
       "Overflow Error Number =  6", {}},
      {"negative content length beyond any integer", {{"CONTENT_LENGTH", "-1e300"}}, kPosting + "t",
       "Overflow Error Number =  6", {}},
      {"most negative content length", {{"CONTENT_LENGTH", "-2147483648"}}, kPosting + "t",
       "Invalid procedure call or argument Error Number =  5", {}},
      // Claims 2 GiB: refused before anything is read or allocated.
      {"largest content length, short body", {{"CONTENT_LENGTH", "2147483647"}}, kPosting + "t", kTooLarge, {}},
      {"content length at the limit, short body", {{"CONTENT_LENGTH", std::to_string(kLimit)}}, kPosting + "t",
       "Input past end of file: the request body ended before CONTENT_LENGTH bytes Error Number =  62", {}},
      {"body longer than claimed", {{"CONTENT_LENGTH", std::to_string(kPosting.size() + 1)}},
       kPosting + "t&kakikomi=more", "", {"t"}},
      {"NUL and binary bytes", {}, std::string("name=a\0b&address=\x01\x7f&kakikomi=\xff\xfe\x80\0z", 34), "",
       {std::string("\xef\xa3\xb3\xef\xa3\xb2\xc2\x80\0z", 10)}},
      // More slots than the 16-bit walk of the field table can count.
      {"40,000 equals signs", {}, std::string(40000, '='), "Overflow Error Number =  6", {}},
      {"40,000 equals signs after a posting", {}, kPosting + "t&" + std::string(40000, '='),
       "Overflow Error Number =  6", {}},
      {"100,000 equals signs in the query string", {{"QUERY_STRING", std::string(100000, '=')}}, kPosting + "t",
       "Overflow Error Number =  6", {}},
      // A body of plain letters is bounded by the limit alone.
      {"body of exactly the limit", {}, kPosting + at_limit, "", {at_limit}},
      {"body one byte above the limit", {}, kPosting + at_limit + "a", kTooLarge, {}},
      {"32 MiB claimed", {{"CONTENT_LENGTH", "33554432"}}, kPosting + "t", kTooLarge, {}},
      {"40,000-character value without %", {}, kPosting + long_plain, "", {long_plain}},
      {"40,000-character value with %", {}, kPosting + long_escaped, "Overflow Error Number =  6", {}},
      {"escape cut short after %", {}, kPosting + "abc%", "Type mismatch Error Number =  13", {}},
      {"escaped lead byte at the very end", {}, kPosting + "abc%82",
       "Invalid procedure call or argument Error Number =  5", {}},
      // Its digits make the code 0x824: the two bytes 08 and 24.
      {"escaped trail byte cut short", {}, kPosting + "%82%4", "", {"\b$"}},
      // A pair the code page lacks is its default character U+30FB; a lead
      // byte with an unusable trail gives U+30FB and the trail by itself.
      {"invalid escaped code page 932", {}, kPosting + "%85%40%81%FF%FD%FD", "",
       {"\xe3\x83\xbb\xe3\x83\xbb\xef\xa3\xb3\xef\xa3\xb1\xef\xa3\xb1"}},
      {"invalid raw code page 932", {}, kPosting + "\x85\x40\x81", "", {"\xe3\x83\xbb\xe3\x83\xbb"}},
      {"very long SCRIPT_NAME", {{"SCRIPT_NAME", "/" + std::string(100000, 's')}}, kPosting + "t", "", {"t"}},
      {"very long query string", {{"QUERY_STRING", Repeat("q=1&", 25000)}}, kPosting + "t", "", {"t"}},
      {"very long query string with escapes", {{"QUERY_STRING", "q=" + Repeat("%41", 33000)}}, kPosting + "t",
       "Overflow Error Number =  6", {}},
  };
}

TEST(HostileRequests, EachGetsOneWholePageAndStoresWhatItShould) {
  for (const HostileCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    BoardInstall board;
    std::map<std::string, std::string> environment = PostEnvironment(c.body);
    for (const auto& [name, value] : c.environment) environment[name] = value;
    RequestProcess process(board.directory() + "/chat.cgi", environment, c.body);
    const ProcessOutcome outcome = process.Wait();
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_TRUE(IsWholePage(outcome.output));
    EXPECT_EQ(ErrorMessageOf(outcome.output), c.error);
    EXPECT_EQ(IsErrorPage(outcome.output), !c.error.empty());
    EXPECT_EQ(board.Query("SELECT kakikomi FROM CHAT ORDER BY id"), c.stored);
    EXPECT_EQ(board.Query("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
}

TEST(HostileRequests, LineBreaksInNamesAndScriptNameNeverReachTheHeader) {
  BoardInstall board;
  const std::string body = "name=a%0D%0AStatus:+302%0D%0A%0D%0A&address=b%0D%0ALocation:+x&kakikomi=t";
  std::map<std::string, std::string> environment = PostEnvironment(body);
  environment["SCRIPT_NAME"] = "/c\r\nLocation: http://x\r\n";
  RequestProcess process(board.directory() + "/chat.cgi", environment, body);
  const std::string output = process.Wait().output;
  // The header is the first three lines, whatever the texts carry.
  EXPECT_TRUE(output.starts_with("Status: 200 OK\r\nContent-type: text/html; charset=Shift_JIS\r\n\r\n<HTML>"));
  EXPECT_EQ(output.find("\r\nLocation:"), std::string::npos);
  EXPECT_EQ(board.Query("SELECT Name, address FROM CHAT"),
            std::vector<std::string>{"a\r\nStatus: 302\r\n\r\n|b\r\nLocation: x"});
}

TEST(HostileRequests, ABodyAboveTheLimitIsRefusedWithoutReadingAnyOfIt) {
  // The sender has written a little and keeps its end open: a program that
  // read any of the body would wait for the rest until killed.
  BoardInstall board;
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const std::string sent = kPosting + "waiting";
  ASSERT_EQ(write(input[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  const std::string output_path = board.directory() + "/response.out";
  const int output = open(output_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(output, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  std::map<std::string, std::string> environment = PostEnvironment(sent);
  environment["CONTENT_LENGTH"] = std::to_string(kLimit + 1);
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = board.directory() + "/chat.cgi";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool ended = waitpid(pid, &status, WNOHANG) != 0 || WIFEXITED(status);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended) << "chat.cgi waited for the body";
  // Every byte sent is still in the pipe.
  fcntl(input[0], F_SETFL, O_NONBLOCK);
  std::string left(sent.size() + 1, '\0');
  const ssize_t n = read(input[0], left.data(), left.size());
  EXPECT_EQ(n, static_cast<ssize_t>(sent.size()));
  close(input[0]);
  close(input[1]);
  lseek(output, 0, SEEK_SET);
  std::string page(1 << 16, '\0');
  page.resize(static_cast<std::size_t>(std::max<ssize_t>(0, read(output, page.data(), page.size()))));
  close(output);
  EXPECT_TRUE(IsWholePage(page));
  EXPECT_EQ(ErrorMessageOf(page), kTooLarge);
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), std::vector<std::string>{"0"});
}

TEST(HostileRequests, ClosedStandardInputEndsAPostWithTheErrorPage) {
  BoardInstall board;
  ProcessOptions options;
  options.close_standard_input = true;
  RequestProcess process(board.directory() + "/chat.cgi", PostEnvironment(kPosting + "t"), "", options);
  const ProcessOutcome outcome = process.Wait();
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_TRUE(IsWholePage(outcome.output));
  EXPECT_EQ(ErrorMessageOf(outcome.output),
            "Input past end of file: the request body ended before CONTENT_LENGTH bytes Error Number =  62");
}

TEST(HostileRequests, AllStandardHandlesClosedStillStoresAndLeavesTheStoreIntact) {
  // With 0, 1 and 2 closed, the store would take descriptor 1 and receive
  // the page, were those not reserved first.
  BoardInstall board;
  ProcessOptions options;
  options.close_standard_handles = true;
  RequestProcess process(board.directory() + "/chat.cgi",
                         {{"REQUEST_METHOD", "GET"},
                          {"SCRIPT_NAME", "/chat.cgi"},
                          {"QUERY_STRING", "name=n&address=a&kakikomi=closed"}},
                         "", options);
  const ProcessOutcome outcome = process.Wait();
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(board.Query("SELECT kakikomi FROM CHAT"), std::vector<std::string>{"closed"});
  EXPECT_EQ(board.Query("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(ShownIds(board.Get().output), std::vector<long long>{1});
}

}  // namespace
}  // namespace chat::testing
