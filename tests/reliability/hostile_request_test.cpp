// Hostile requests through the real chat.cgi: each is answered with one whole
// response (the board page, or the error page alone) and stores exactly what
// it should.
#include <gtest/gtest.h>

#include "gateway/response_output.h"
#include "platform/request_failure.h"
#include "settings/deployment_settings.h"
#include "store/message_store.h"
#include "support/board_install.h"
#include "support/page_reading.h"
#include "support/response_shape.h"

namespace chat::testing {
namespace {

struct HostileCase {
  std::string what;
  std::map<std::string, std::string> environment;  // over those of CgiPost(body)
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
const std::string kTooLarge = FailureMessage(
    "Request body too large: CONTENT_LENGTH is more than the " + std::to_string(kLimit) + " bytes this board reads",
    platform::kRequestTooLarge);
const std::string kOverflowMessage = FailureMessage("Overflow", platform::kOverflow);
const std::string kInvalidArgumentMessage = FailureMessage("Invalid procedure call or argument", platform::kInvalidArgument);
const std::string kTypeMismatchMessage = FailureMessage("Type mismatch", platform::kTypeMismatch);
const std::string kNoCurrentRecordMessage = FailureMessage(
    "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current "
    "record.",
    store::kNoCurrentRecord);
const std::string kInputPastEndMessage = FailureMessage(
    "Input past end of file: the request body ended before CONTENT_LENGTH bytes", platform::kInputPastEnd);

std::vector<HostileCase> Cases() {
  const std::string long_plain(40000, 'x');
  std::string long_escaped = long_plain;
  long_escaped[20000] = '%';
  const std::string at_limit(kLimit - kPosting.size(), 'a');
  return {
      {"content length beyond any integer", {{"CONTENT_LENGTH", "1e300"}}, kPosting + "t",
       kOverflowMessage, {}},
      {"negative content length beyond any integer", {{"CONTENT_LENGTH", "-1e300"}}, kPosting + "t",
       kOverflowMessage, {}},
      {"most negative content length", {{"CONTENT_LENGTH", "-2147483648"}}, kPosting + "t",
       kInvalidArgumentMessage, {}},
      // Claims 2 GiB: refused before anything is read or allocated.
      {"largest content length, short body", {{"CONTENT_LENGTH", "2147483647"}}, kPosting + "t", kTooLarge, {}},
      {"content length at the limit, short body", {{"CONTENT_LENGTH", std::to_string(kLimit)}}, kPosting + "t",
       kInputPastEndMessage, {}},
      {"body longer than claimed", {{"CONTENT_LENGTH", std::to_string(kPosting.size() + 1)}},
       kPosting + "t&kakikomi=more", "", {"t"}},
      {"NUL and binary bytes", {}, std::string("name=a\0b&address=\x01\x7f&kakikomi=\xff\xfe\x80\0z", 34), "",
       {std::string("\xef\xa3\xb3\xef\xa3\xb2\xc2\x80\0z", 10)}},
      // More slots than the 16-bit walk of the field table can count.
      {"40,000 equals signs", {}, std::string(40000, '='), kOverflowMessage, {}},
      {"40,000 equals signs after a posting", {}, kPosting + "t&" + std::string(40000, '='),
       kOverflowMessage, {}},
      {"100,000 equals signs in the query string", {{"QUERY_STRING", std::string(100000, '=')}}, kPosting + "t",
       kOverflowMessage, {}},
      // A body of plain letters is bounded by the limit alone.
      {"body of exactly the limit", {}, kPosting + at_limit, "", {at_limit}},
      {"body one byte above the limit", {}, kPosting + at_limit + "a", kTooLarge, {}},
      {"32 MiB claimed", {{"CONTENT_LENGTH", "33554432"}}, kPosting + "t", kTooLarge, {}},
      {"40,000-character value without %", {}, kPosting + long_plain, "", {long_plain}},
      {"40,000-character value with %", {}, kPosting + long_escaped, kOverflowMessage, {}},
      {"escape cut short after %", {}, kPosting + "abc%", kTypeMismatchMessage, {}},
      {"escaped lead byte at the very end", {}, kPosting + "abc%82",
       kInvalidArgumentMessage, {}},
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
       kOverflowMessage, {}},
      // Fails after the page began: on a pipe the page cut short stays in
      // front of the error page; in a file the error page replaces it.
      {"paging value that names no message", {}, kPosting + "t&B3=1&previous=99", kNoCurrentRecordMessage, {"t"}},
  };
}

TEST(HostileRequests, EachGetsOneWholeResponseAndStoresWhatItShould) {
  // As a server that spools the request and the response in files, and as
  // one that streams both through pipes. Run checks the exit status and that
  // the response is whole.
  for (const Stream stream : {Stream::kFile, Stream::kPipe}) {
    for (const HostileCase& c : Cases()) {
      SCOPED_TRACE(c.what + (stream == Stream::kPipe ? " (pipes)" : " (files)"));
      BoardInstall board;
      board.SetPostingRules({"message-length=off"});  // its texts are longer than the rule allows
      ChildSetup request = CgiPost(c.body);
      for (const auto& [name, value] : c.environment) request.environment[name] = value;
      request.input_stream = request.output_stream = stream;
      const ChildOutcome outcome = board.Run(request);
      EXPECT_EQ(ErrorMessageOf(outcome.output), c.error);
      EXPECT_EQ(IsErrorPage(outcome.output), !c.error.empty());
      EXPECT_EQ(board.Query("SELECT kakikomi FROM CHAT ORDER BY id"), c.stored);
      EXPECT_EQ(board.Query("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
  }
}

TEST(HostileRequests, LineBreaksInNamesAndScriptNameNeverReachTheHeader) {
  BoardInstall board;
  ChildSetup request = CgiPost("name=a%0D%0AStatus:+302%0D%0A%0D%0A&address=b%0D%0ALocation:+x&kakikomi=t");
  request.environment["SCRIPT_NAME"] = "/c\r\nLocation: http://x\r\n";
  const std::string output = board.Run(request).output;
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
  const std::string sent = kPosting + "waiting";
  ChildSetup request = CgiPost(sent);
  request.environment["CONTENT_LENGTH"] = std::to_string(kLimit + 1);
  request.hold_input_open = true;
  request.output_stream = Stream::kFile;
  const std::unique_ptr<ChildProcess> process = board.Start(request);
  const ChildOutcome outcome = process->Wait(std::chrono::seconds(30));
  EXPECT_FALSE(outcome.timed_out) << "chat.cgi waited for the body";
  // Every byte sent is still in the pipe.
  EXPECT_EQ(process->UnreadInput(), sent.size());
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(ResponseFault(outcome.output), "");
  EXPECT_EQ(ErrorMessageOf(outcome.output), kTooLarge);
  EXPECT_EQ(StatusOf(outcome.output), "413 Content Too Large");
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), std::vector<std::string>{"0"});
}

TEST(HostileRequests, ClosedStandardInputEndsAPostWithTheErrorPage) {
  BoardInstall board;
  ChildSetup request = CgiPost(kPosting + "t");
  request.input = "";
  request.input_stream = Stream::kClosed;
  EXPECT_EQ(ErrorMessageOf(board.Run(request).output), kInputPastEndMessage);
}

TEST(HostileRequests, AllStandardHandlesClosedStillStoresAndLeavesTheStoreIntact) {
  // With 0, 1 and 2 closed, the store would take descriptor 1 and receive
  // the page, were those not reserved first.
  BoardInstall board;
  ChildSetup request = CgiGet("name=n&address=a&kakikomi=closed");
  request.input_stream = request.output_stream = request.error_stream = Stream::kClosed;
  EXPECT_EQ(board.Run(request).output, "");
  EXPECT_EQ(board.Query("SELECT kakikomi FROM CHAT"), std::vector<std::string>{"closed"});
  EXPECT_EQ(board.Query("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(ShownIds(board.Get().output), std::vector<long long>{1});
}

// The largest page postings can make: ten messages whose postings filled the
// body limit with the character that escaping makes longest (a blank in the
// mail address, shown as "&#32;"), on a board whose operator turned off the
// address length rule. It is held and sent whole.
TEST(HostileRequests, TheLargestPagePostingsCanMakeIsSentWhole) {
  BoardInstall board;
  board.SetPostingRules({"address-length=off", "duplicate=off"});
  const std::string head = "name=n&kakikomi=t&address=";
  const std::string posting = head + std::string(kLimit - head.size(), '+');
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(IsErrorPage(board.Post(posting).output));
  const ChildOutcome page = board.Get();
  EXPECT_EQ(StatusOf(page.output), "200 OK");
  EXPECT_EQ(ShownIds(page.output).size(), 10u);
  EXPECT_GT(page.output.size(), 10 * 5 * (kLimit - head.size()));
  EXPECT_LT(page.output.size(), gateway::kMaxResponseBytes);
  ::testing::Test::RecordProperty("largest_page_bytes", std::to_string(page.output.size()));
  std::printf("largest page: %zu bytes\n", page.output.size());
}

// A page too large to hold (messages put in the store by other means) ends
// with the error page alone, though most of the page had been written.
TEST(HostileRequests, APageTooLargeToHoldEndsWithTheErrorPageAlone) {
  for (const Program program : {Program::kCgi, Program::kFcgi}) {
    BoardInstall board(SqliteStore(), program);
    const std::size_t each = gateway::kMaxResponseBytes / 8;
    for (int i = 0; i < 10; ++i)
      board.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('n', 'a', hex(zeroblob(" +
                  std::to_string(each / 2) + ")), '2026-12-12 09:05:01')");
    const ChildOutcome page = board.Get();
    EXPECT_EQ(StatusOf(page.output), "500 Internal Server Error");
    EXPECT_EQ(ErrorMessageOf(page.output),
              FailureMessage("Out of memory: the page is larger than the " +
                                 std::to_string(gateway::kMaxResponseBytes >> 20) + " MiB a response may hold",
                             platform::kOutOfMemory));
    EXPECT_LT(page.output.size(), 2000u);
  }
}

}  // namespace
}  // namespace chat::testing
