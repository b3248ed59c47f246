// The internal-error page: its lines, and how it lands on a file or a pipe.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "platform/request_failure.h"
#include "support/board_install.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

std::vector<std::string> ErrorPageLines(const std::string& script_name, const std::string& message) {
  return {"Status: 200 OK",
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
  EXPECT_EQ(PageLines(response.output), ErrorPageLines("/chat.cgi", "Overflow Error Number =  6"));
  EXPECT_EQ(FailureMessage("Overflow", platform::kOverflow), "Overflow Error Number =  6");
  EXPECT_TRUE(response.output.ends_with("</BODY></HTML>\r\n"));
}

TEST(ErrorPage, UnsetScriptNameAndMarkupInTheHeading) {
  BoardInstall board;
  const std::string message = FailureMessage("Type mismatch", platform::kTypeMismatch);
  EXPECT_EQ(PageLines(board.Run(RequestWith({{"QUERY_STRING", "a=%"}})).output), ErrorPageLines("", message));
  EXPECT_EQ(PageLines(board.Run(RequestWith({{"QUERY_STRING", "a=%"}, {"SCRIPT_NAME", "/<b>x"}})).output),
            ErrorPageLines("/&lt;b&gt;x", message));
}

TEST(ErrorPage, OverwritesAPartialPageInAFileAndCutsItOff) {
  BoardInstall board(/*with_store=*/false);
  // The board writes its frame, then fails to open the store. Beforehand
  // the file holds a longer stale text that must not survive either.
  ChildSetup request = RequestWith({{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/chat.cgi"}}, Stream::kFile);
  request.stale_output = std::string(20000, 'Z');
  EXPECT_EQ(PageLines(board.Run(request).output), ErrorPageLines("/chat.cgi", kStoreMissing));
}

TEST(ErrorPage, FollowsThePartialPageOnAPipe) {
  BoardInstall board(/*with_store=*/false);
  const ChildOutcome response = board.Get();
  std::vector<std::string> expected = FrameHeadLines();
  const auto error = ErrorPageLines("/chat.cgi", kStoreMissing);
  expected.insert(expected.end(), error.begin(), error.end());
  EXPECT_EQ(PageLines(response.output), expected);
  // The board never creates the store.
  EXPECT_FALSE(std::filesystem::exists(board.StorePath()));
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

}  // namespace
}  // namespace chat::testing
