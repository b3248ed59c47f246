// chat.fcgi's failed requests: the error page alone on the request's output
// stream, its line on the request's error stream, and a refused body answered
// at once without letting its sender hold the process.
#include <gtest/gtest.h>

#include "fastcgi/fastcgi_board.h"
#include "support/page_reading.h"
#include "support/response_shape.h"

namespace chat::testing {
namespace {

TEST(FailedRequests, TheErrorPageStandsAloneOnTheStream) {
  FastCgiBoard board(/*with_store=*/false);
  const fastcgi::Response response = board.Fcgi(CgiGet());
  EXPECT_EQ(ResponseFault(response.output), "");
  EXPECT_EQ(StatusOf(response.output), "500 Internal Server Error");
  EXPECT_TRUE(IsErrorPage(response.output));
  EXPECT_EQ(response.output.find("<form"), std::string::npos);
  EXPECT_TRUE(response.errors.starts_with("chat.fcgi: failure=14 source=sqlite status=500 ")) << response.errors;
  EXPECT_EQ(ErrorLogFault(response.output, response.errors), "");
}

// A sender claims 32 MiB, sends one byte and then nothing, its connection
// open (a server that streams request bodies passes such a sender on). It
// gets its whole 413 page before the process finishes with the request, and
// the process gives up on the rest of its body within a bound, ends that
// connection and serves the next visitor.
TEST(FailedRequests, ARefusedBodyIsAnsweredAtOnceAndItsSenderCannotHoldTheProcess) {
  FastCgiBoard board;
  fastcgi::Request request = fastcgi::PostRequest("n");
  for (auto& [name, value] : request.params)
    if (name == "CONTENT_LENGTH") value = std::to_string(32 << 20);
  request.hold_input_open = true;
  fastcgi::Connection stalled(board.responder().socket_path());
  const fastcgi::Response refused = stalled.Send(request, /*keep_connection=*/true);
  ASSERT_TRUE(refused.ended);
  EXPECT_EQ(StatusOf(refused.output), "413 Content Too Large");
  EXPECT_EQ(ResponseFault(refused.output), "");
  EXPECT_EQ(refused.output_before_end, refused.output.size()) << "the answer waited for the end of the request";
  EXPECT_NE(refused.errors.find("failure=413 source=program status=413"), std::string::npos) << refused.errors;

  const fastcgi::Response next = board.Fcgi(CgiGet());
  EXPECT_EQ(StatusOf(next.output), "200 OK");
  EXPECT_TRUE(board.responder().Running());
}

}  // namespace
}  // namespace chat::testing
