// Writes the system refuses: standard output a pipe whose reader has gone
// (SIGPIPE) and a page longer than the file-size limit (SIGXFSZ). chat.cgi
// starts with the default actions of both signals, which would end it in the
// middle of the write; it goes on instead, without the refused bytes: the
// posting is stored and the process exits 0. (A store write past the limit is
// in machine_fault_test.cpp: it gives the store's error page.)
#include <gtest/gtest.h>

#include "support/board_install.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

constexpr char kPosting[] = "name=n&address=a&kakikomi=stored";

TEST(RefusedWrite, ReaderGoneBeforeThePage) {
  BoardInstall board;
  board.SetPostingRules({"message-length=off"});  // its texts are longer than the rule allows
  ChildSetup request = CgiPost(kPosting);
  request.input_stream = Stream::kFile;
  request.output_stream = Stream::kReaderGone;
  const ChildOutcome outcome = board.Start(request)->Wait();
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(board.Query("SELECT kakikomi FROM CHAT"), std::vector<std::string>{"stored"});
}

TEST(RefusedWrite, PageLongerThanTheFileSizeLimit) {
  BoardInstall board;
  board.SetPostingRules({"message-length=off"});  // its texts are longer than the rule allows
  // The script's path goes into the page twice: a page of 80 KB from a store
  // whose writes stay within the limit.
  const std::string script = "/" + std::string(40000, 's');
  ChildSetup request = CgiPost(kPosting);
  request.environment["SCRIPT_NAME"] = script;
  request.input_stream = request.output_stream = Stream::kFile;
  request.file_size_limit = 32 * 1024;
  const ChildOutcome outcome = board.Start(request)->Wait();
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exit_status, 0);
  // The page up to the limit, then nothing: the writes after it were refused.
  std::string page;
  for (const std::string& line : FrameHeadLines(script)) page += line + "\r\n";
  EXPECT_EQ(outcome.output, page.substr(0, 32 * 1024));
  EXPECT_EQ(board.Query("SELECT kakikomi FROM CHAT"), std::vector<std::string>{"stored"});
}

}  // namespace
}  // namespace chat::testing
