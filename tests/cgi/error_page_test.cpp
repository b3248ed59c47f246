// The internal-error page: its lines, its status, its log line, and that it
// stands alone on a file, a pipe and a FastCGI stream.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "platform/request_failure.h"
#include "support/board_install.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

std::vector<std::string> ErrorPageLines(const std::string& status, const std::string& script_name,
                                        const std::string& message) {
  std::vector<std::string> lines = {"Status: " + status};
  if (status.starts_with("503")) lines.push_back("Retry-After: 5");
  const std::vector<std::string> rest = {
          "Content-type: text/html; charset=Shift_JIS",
          "",
          "<HTML><HEAD><TITLE>内部エラー</TITLE>",
          "<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>",
          "<META NAME=GENERATOR Content=Fennark by http://example.invalid/set-CHAT_GENERATOR_URL>",
          "</HEAD>",
          "<BODY bgcolor=#DDFFDD>",
          "<H1>" + script_name + "のエラー</H1><hr>",
          "次に示したような内部エラーが発生しました。",
          "<PRE>" + message + "</PRE><hr>",
          "上記エラーメッセージとエラーコードを記録して下さい。<br>",
          "エラー発生時にどのような操作を行ったのか記録して下さい。<br>",
          "フォームや検索ボックスにどのようなデーターを入力したのか記録して下さい。<br>",
          "以上の記録はエラー発生の解析と修正に役立ちます。<br>",
          "それからこのサーバーの管理者に連絡して下さい。<hr>",
          "<A HREF=\"mailto:set-CHAT_WEBMASTER_ADDRESS@example.invalid\">",
          "<ADDRESS>&lt;set-CHAT_WEBMASTER_ADDRESS@example.invalid&gt;</ADDRESS></A>",
          "</BODY></HTML>"};
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

ChildSetup RequestWith(std::map<std::string, std::string> environment, Stream output = Stream::kPipe) {
  ChildSetup request;
  request.environment = std::move(environment);
  request.output_stream = output;
  return request;
}

// chat.db missing: the board has written its frame when opening it fails.
const std::string kStoreMissing = FailureMessage("unable to open database file", SQLITE_CANTOPEN);

TEST(ErrorPage, ContentLengthOverflowBeforeAnyOutput) {
  BoardInstall board;
  const ChildOutcome response = board.Run(RequestWith(
      {{"REQUEST_METHOD", "POST"}, {"SCRIPT_NAME", "/chat.cgi"}, {"CONTENT_LENGTH", "99999999999"}}));
  // The number follows " Error Number = " after one more blank.
  EXPECT_EQ(PageLines(response.output), ErrorPageLines("400 Bad Request", "/chat.cgi", "Overflow Error Number =  6"));
  EXPECT_EQ(FailureMessage("Overflow", platform::kOverflow), "Overflow Error Number =  6");
  EXPECT_TRUE(response.output.ends_with("</BODY></HTML>\r\n"));
}

TEST(ErrorPage, UnsetScriptNameAndMarkupInTheHeading) {
  BoardInstall board;
  const std::string message = FailureMessage("Type mismatch", platform::kTypeMismatch);
  EXPECT_EQ(PageLines(board.Run(RequestWith({{"QUERY_STRING", "a=%"}})).output),
            ErrorPageLines("400 Bad Request", "", message));
  EXPECT_EQ(PageLines(board.Run(RequestWith({{"QUERY_STRING", "a=%"}, {"SCRIPT_NAME", "/<b>x"}})).output),
            ErrorPageLines("400 Bad Request", "/&lt;b&gt;x", message));
}

// The board writes its frame, then fails to open the store: on a file and on
// a pipe the error page takes the frame's place, header first.
TEST(ErrorPage, StandsAloneOnAFileAndAPipe) {
  const std::vector<std::string> expected = ErrorPageLines("500 Internal Server Error", "/chat.cgi", kStoreMissing);
  BoardInstall board(/*with_store=*/false);
  const ChildOutcome on_file =
      board.Run(RequestWith({{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/chat.cgi"}}, Stream::kFile));
  EXPECT_EQ(PageLines(on_file.output), expected);
  const ChildOutcome on_pipe = board.Get();
  EXPECT_EQ(PageLines(on_pipe.output), expected);
  EXPECT_TRUE(on_pipe.errors.starts_with("chat.cgi: failure=14 source=sqlite status=500 ")) << on_pipe.errors;
  // The board never creates the store.
  EXPECT_FALSE(std::filesystem::exists(board.StorePath()));
  // chat.fcgi: FailedRequests.TheErrorPageStandsAloneOnTheStream.
}

TEST(ErrorPage, BodyThatEndsEarlyIsAFailureNotAHang) {
  BoardInstall board;
  ChildSetup request = CgiPost("name=a");
  request.environment["CONTENT_LENGTH"] = "100";
  const ChildOutcome response = board.Run(request);
  EXPECT_TRUE(IsErrorPage(response.output));
  EXPECT_EQ(ErrorMessageOf(response.output),
            FailureMessage("Input past end of file: the request body ended before CONTENT_LENGTH bytes",
                           platform::kInputPastEnd));
}

TEST(ErrorPage, NegativeContentLengthOnAPostIsAnInvalidArgument) {
  BoardInstall board;
  const ChildOutcome response = board.Run(
      RequestWith({{"REQUEST_METHOD", "POST"}, {"SCRIPT_NAME", "/c"}, {"CONTENT_LENGTH", "-3"}}));
  EXPECT_EQ(ErrorMessageOf(response.output),
            FailureMessage("Invalid procedure call or argument", platform::kInvalidArgument));
  // On a GET the length is never used.
  EXPECT_FALSE(IsErrorPage(
      board.Run(RequestWith({{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/c"}, {"CONTENT_LENGTH", "-3"}})).output));
}

TEST(ErrorPage, StandardInputAndOutputClosedGiveNothingAndNoCrash) {
  BoardInstall board;
  ChildSetup request = RequestWith({{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/c"}}, Stream::kClosed);
  request.input_stream = Stream::kClosed;
  EXPECT_EQ(board.Run(request).exit_status, 0);
}

// A posting of `text` by "n" from the visitor at `remote_addr`, with
// `more` CGI variables.
ChildSetup PostingFrom(const std::string& remote_addr, const std::string& text,
                       std::map<std::string, std::string> more = {}, const std::string& name = "n") {
  ChildSetup request = CgiPost(PostingBody(name, "a@example.jp", text));
  request.environment["REMOTE_ADDR"] = remote_addr;
  for (auto& [variable, value] : more) request.environment[variable] = std::move(value);
  return request;
}

// Each failure a visitor can cause is answered with the status that says
// what failed, through the real chat.cgi; the line in the log says the same.
// A posting refused for coming too soon says when to come back, in the
// Retry-After line as on the page.
TEST(ErrorPage, EachFailureHasTheStatusThatSaysWhatFailed) {
  BoardInstall board;
  board.Seed(3);
  for (const std::string kind : {"word", "address"}) {
    const std::string denied = kind == "word" ? "casino" : "203.0.113.0/24";
    ASSERT_EQ(RunAdmin({"deny", "add", kind, denied, "--dir", board.directory()}).exit_status, 0);
  }
  ASSERT_EQ(StatusOf(board.Run(PostingFrom("192.0.2.1", "first")).output), "200 OK");
  const struct {
    std::string what;
    ChildSetup request;
    std::string status;
    std::string logged;
    // The page's words before the wait it shows, when the status asks the
    // client to wait; the Retry-After line gives the same seconds.
    std::string wait_after = "";
    // Rules set before the request.
    std::vector<std::string> rules = {};
  } cases[] = {
      {"content length beyond 32 bits", RequestWith({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "1e20"}}),
       "400 Bad Request", "failure=6 source=program status=400"},
      {"negative content length", RequestWith({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "-1"}}),
       "400 Bad Request", "failure=5 source=program status=400"},
      {"colour out of range", CgiPost("name=n&address=a&kakikomi=t&color=11"), "400 Bad Request",
       "failure=9 source=program status=400"},
      {"escape that is not hexadecimal", CgiGet("a=%zz"), "400 Bad Request", "failure=13 source=program status=400"},
      {"body shorter than its length",
       RequestWith({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "10"}, {"CONTENT_TYPE", "x"}}),
       "400 Bad Request", "failure=62 source=program status=400"},
      {"body over the limit", RequestWith({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "9999999"}}),
       "413 Content Too Large", "failure=413 source=program status=413"},
      {"paging value that names no message", CgiGet("B3=1&previous=77"), "404 Not Found",
       "failure=3021 source=program status=404"},
      // The posting rules' refusals, each at its defaults.
      {"second posting within the interval", PostingFrom("192.0.2.1", "second"), "429 Too Many Requests",
       "failure=4290 source=program status=429", "あと"},
      {"the same name and message again", PostingFrom("192.0.2.2", "first"), "409 Conflict",
       "failure=4090 source=program status=409"},
      {"sent from another site", PostingFrom("192.0.2.3", "x", {{"HTTP_SEC_FETCH_SITE", "cross-site"}}),
       "403 Forbidden", "failure=4030 source=program status=403"},
      {"denied word", PostingFrom("192.0.2.4", "CASINO"), "403 Forbidden", "failure=4031 source=program status=403"},
      {"denied address", PostingFrom("203.0.113.9", "x"), "403 Forbidden", "failure=4032 source=program status=403"},
      {"name over 40", PostingFrom("192.0.2.5", "x", {}, std::string(41, 'n')), "413 Content Too Large",
       "failure=4130 source=program status=413"},
      {"three links", PostingFrom("192.0.2.6", "http://a.example https://b.example http://c.example"),
       "422 Unprocessable Content", "failure=4220 source=program status=422"},
      {"board-wide cap", PostingFrom("192.0.2.7", "x"), "429 Too Many Requests",
       "failure=4291 source=program status=429", "できません。", {"board-per-minute=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.rules.empty()) board.SetPostingRules(c.rules);
    const ChildOutcome response = board.Run(c.request);
    EXPECT_EQ(StatusOf(response.output), c.status);
    EXPECT_NE(response.errors.find(c.logged), std::string::npos) << response.errors;
    const std::string header_end = "\r\nContent-type: ";
    const std::size_t retry_at = response.output.find("\r\nRetry-After: ");
    ASSERT_EQ(retry_at != std::string::npos, !c.wait_after.empty()) << response.output.substr(0, 80);
    if (retry_at == std::string::npos) continue;
    const std::size_t seconds_at = retry_at + 15;
    const std::string seconds = response.output.substr(seconds_at, response.output.find(header_end) - seconds_at);
    EXPECT_GT(std::stoi(seconds), 0);
    EXPECT_NE(ErrorMessageOf(response.output).find(c.wait_after + seconds + "秒"), std::string::npos)
        << seconds << " " << ErrorMessageOf(response.output);
  }
  EXPECT_EQ(board.Query("SELECT kakikomi FROM CHAT WHERE Name = 'n'"), std::vector<std::string>{"first"});
  // A store that is no database: every host would fail alike.
  std::filesystem::resize_file(board.StorePath(), 0);
  { std::ofstream(board.StorePath()) << "not a database, long enough to be read as a header of one"; }
  const ChildOutcome broken = board.Get();
  EXPECT_EQ(StatusOf(broken.output), "500 Internal Server Error");
  EXPECT_NE(broken.errors.find("failure=26 source=sqlite status=500"), std::string::npos) << broken.errors;
}

// The log line names the program, the failure, the status and where the
// request came from, and nothing that a visitor typed: no field, no query
// string, no body. Texts from outside cannot break the line.
TEST(ErrorPage, TheLogLineIsOneLineWithoutTheVisitorsInput) {
  BoardInstall board;
  ChildSetup request = CgiPost("name=SECRETNAME&address=SECRETADDRESS&kakikomi=SECRETTEXT&color=12",
                               "token=SECRETQUERY");
  request.environment["SCRIPT_NAME"] = "/c\r\nchat.cgi: failure=0 \x1b[31m\"forged\"\\";
  request.environment["REMOTE_ADDR"] = "192.0.2.7";
  const ChildOutcome response = board.Run(request);
  EXPECT_EQ(response.errors,
            "chat.cgi: failure=9 source=program status=400 method=\"POST\" "
            "script=\"/c\\u000D\\u000Achat.cgi: failure=0 \\u001B[31m\\\"forged\\\"\\\\\" client=\"192.0.2.7\" "
            "description=\"Subscript out of range\"\n");
  EXPECT_EQ(response.errors.find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace chat::testing
