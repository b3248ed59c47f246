// Hostile requests through the real chat.cgi: each is answered with one whole
// page (the board or the error page) and stores exactly what it should.
#include <gtest/gtest.h>

#include "../board_test_support.h"
#include "request_process.h"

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

std::vector<HostileCase> Cases() {
  const std::string long_plain(40000, 'x');
  std::string long_escaped = long_plain;
  long_escaped[20000] = '%';
  return {
      {"content length beyond any integer", {{"CONTENT_LENGTH", "1e300"}}, kPosting + "t",
       "Overflow Error Number =  6", {}},
      {"negative content length beyond any integer", {{"CONTENT_LENGTH", "-1e300"}}, kPosting + "t",
       "Overflow Error Number =  6", {}},
      {"most negative content length", {{"CONTENT_LENGTH", "-2147483648"}}, kPosting + "t",
       "Invalid procedure call or argument Error Number =  5", {}},
      // Claims 2 GiB: the body is read as it arrives, never allocated up front.
      {"largest content length, short body", {{"CONTENT_LENGTH", "2147483647"}}, kPosting + "t",
       "Input past end of file: the request body ended before CONTENT_LENGTH bytes Error Number =  62", {}},
      {"body longer than claimed", {{"CONTENT_LENGTH", std::to_string(kPosting.size() + 1)}},
       kPosting + "t&kakikomi=more", "", {"t"}},
      {"NUL and binary bytes", {}, std::string("name=a\0b&address=\x01\x7f&kakikomi=\xff\xfe\x80\0z", 34), "",
       {std::string("\xef\xa3\xb3\xef\xa3\xb2\xc2\x80\0z", 10)}},
      {"100,000 equals signs", {}, std::string(100000, '='), "Overflow Error Number =  6", {}},
      {"100,000 equals signs after a posting", {}, kPosting + "t&" + std::string(100000, '='),
       "Overflow Error Number =  6", {}},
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
  EXPECT_TRUE(output.starts_with("Status: 200 OK\r\nContent-type: text/html\r\n\r\n<HTML>"));
  EXPECT_EQ(output.find("\r\nLocation:"), std::string::npos);
  EXPECT_EQ(board.Query("SELECT Name, address FROM CHAT"),
            std::vector<std::string>{"a\r\nStatus: 302\r\n\r\n|b\r\nLocation: x"});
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
