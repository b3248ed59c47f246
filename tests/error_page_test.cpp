// The internal-error page: its lines, and how it lands on a file or a pipe.
#include <gtest/gtest.h>

#include "board_test_support.h"

namespace chat::testing {
namespace {

// Builds the error page the tests expect, compared line by line after PageLines; the status is 200
// OK in every case here, the heading carries script_name as given and the PRE block carries
// message.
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

// The environment is complete as given, so any variable left out is absent for the child.
CgiRequest RequestWith(std::map<std::string, std::string> environment, OutputKind output = OutputKind::kPipe) {
  CgiRequest request;
  request.environment = std::move(environment);
  request.output = output;
  return request;
}

TEST(ErrorPage, ContentLengthOverflowBeforeAnyOutput) {
  BoardInstall board;
  const CgiResponse response = board.Run(RequestWith(
      {{"REQUEST_METHOD", "POST"}, {"SCRIPT_NAME", "/chat.cgi"}, {"CONTENT_LENGTH", "99999999999"}}));
  EXPECT_EQ(PageLines(response.output), ErrorPageLines("/chat.cgi", "Overflow Error Number =  6"));
  // 16 is the length of "</BODY></HTML>\r\n", so nothing follows the page.
  EXPECT_EQ(response.output.substr(response.output.size() - 16), "</BODY></HTML>\r\n");
}

TEST(ErrorPage, UnsetScriptNameAndMarkupInTheHeading) {
  BoardInstall board;
  // A "%" without two following characters gives failure 13, and "<b>" in SCRIPT_NAME reaches the
  // heading as "&lt;b&gt;".
  EXPECT_EQ(PageLines(board.Run(RequestWith({{"QUERY_STRING", "a=%"}})).output),
            ErrorPageLines("", "Type mismatch Error Number =  13"));
  EXPECT_EQ(PageLines(board.Run(RequestWith({{"QUERY_STRING", "a=%"}, {"SCRIPT_NAME", "/<b>x"}})).output),
            ErrorPageLines("/&lt;b&gt;x", "Type mismatch Error Number =  13"));
}

TEST(ErrorPage, OverwritesAPartialPageInAFileAndCutsItOff) {
  BoardInstall board(/*with_store=*/false);
  // The board writes its frame, then fails to open the store. Beforehand
  // the file holds a longer stale text that must not survive either.
  CgiRequest request = RequestWith({{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/chat.cgi"}}, OutputKind::kFile);
  // 20000 bytes is far longer than the error page, so any stale text left past its end would add
  // lines and fail the comparison.
  request.existing_output = std::string(20000, 'Z');
  const CgiResponse response = board.Run(request);
  EXPECT_EQ(PageLines(response.output),
            ErrorPageLines("/chat.cgi", "unable to open database file Error Number =  14"));
}

// A pipe cannot be rewound, so the error page, its Status and header lines included, follows the
// frame head already sent.
TEST(ErrorPage, FollowsThePartialPageOnAPipe) {
  BoardInstall board(/*with_store=*/false);
  const CgiResponse response = board.Get();
  const std::vector<std::string> lines = PageLines(response.output);
  std::vector<std::string> expected = FrameHeadLines();
  const auto error = ErrorPageLines("/chat.cgi", "unable to open database file Error Number =  14");
  expected.insert(expected.end(), error.begin(), error.end());
  EXPECT_EQ(lines, expected);
}

TEST(ErrorPage, BodyThatEndsEarlyIsAFailureNotAHang) {
  BoardInstall board;
  CgiRequest request = RequestWith({{"REQUEST_METHOD", "POST"},
                                    {"SCRIPT_NAME", "/chat.cgi"},
                                    {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                    {"CONTENT_LENGTH", "100"}});
  // Six bytes against a declared 100; Run closes the input after writing them, so the child reads
  // end of file early and must fail with 62 rather than wait for the rest.
  request.body = "name=a";
  const CgiResponse response = board.Run(request);
  EXPECT_TRUE(IsErrorPage(response.output));
  EXPECT_EQ(ErrorMessageOf(response.output),
            "Input past end of file: the request body ended before CONTENT_LENGTH bytes Error Number =  62");
}

TEST(ErrorPage, NegativeContentLengthOnAPostIsFailure5) {
  BoardInstall board;
  const CgiResponse response = board.Run(
      RequestWith({{"REQUEST_METHOD", "POST"}, {"SCRIPT_NAME", "/c"}, {"CONTENT_LENGTH", "-3"}}));
  // A negative length on a POST gives failure 5.
  EXPECT_EQ(ErrorMessageOf(response.output), "Invalid procedure call or argument Error Number =  5");
  // On a GET the length is never used.
  EXPECT_FALSE(IsErrorPage(
      board.Run(RequestWith({{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/c"}, {"CONTENT_LENGTH", "-3"}})).output));
}

TEST(ErrorPage, StandardOutputClosedGivesNothingAndNoCrash) {
  BoardInstall board;
  // Goes through a shell because Run always connects both streams; ">&- <&-" closes them, env -i
  // leaves only the two variables, and echo prints chat.cgi's exit status.
  const std::string command = "cd " + board.directory() +
                              " && env -i REQUEST_METHOD=GET SCRIPT_NAME=/c ./chat.cgi >&- <&-; echo $?";
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[64] = {};
  ASSERT_NE(fgets(buffer, sizeof buffer, pipe), nullptr);
  pclose(pipe);
  // An exit status of 0 is expected even with both streams closed.
  EXPECT_STREQ(buffer, "0\n");
}

}  // namespace
}  // namespace chat::testing
