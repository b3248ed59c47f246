// Writes the system refuses: standard output a pipe whose reader has gone
// (SIGPIPE) and a page longer than the file-size limit (SIGXFSZ). chat.cgi
// starts with the default actions of both signals, which would end it in the
// middle of the write; it goes on instead, without the refused bytes: the
// posting is stored and the process exits 0. (A store write past the limit is
// in machine_fault_test.cpp: it gives the store's error page.)
#include <gtest/gtest.h>

#include "../board_test_support.h"
#include "request_process.h"

namespace chat::testing {
namespace {

constexpr char kPosting[] = "name=n&address=a&kakikomi=stored";

ProcessOutcome PostTo(const BoardInstall& board, std::map<std::string, std::string> environment,
                      const ProcessOptions& options) {
  RequestProcess process(board.directory() + "/chat.cgi", environment, kPosting, options);
  return process.Wait();
}

TEST(RefusedWrite, ReaderGoneBeforeThePage) {
  BoardInstall board;
  ProcessOptions options;
  options.output_reader_gone = true;
  const ProcessOutcome outcome = PostTo(board, PostEnvironment(kPosting), options);
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(board.Query("SELECT kakikomi FROM CHAT"), std::vector<std::string>{"stored"});
}

TEST(RefusedWrite, PageLongerThanTheFileSizeLimit) {
  BoardInstall board;
  // The script's path goes into the page twice: a page of 80 KB from a store
  // whose writes stay within the limit.
  const std::string script = "/" + std::string(40000, 's');
  std::map<std::string, std::string> environment = PostEnvironment(kPosting);
  environment["SCRIPT_NAME"] = script;
  ProcessOptions options;
  options.file_size_limit = 32 * 1024;
  const ProcessOutcome outcome = PostTo(board, environment, options);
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
