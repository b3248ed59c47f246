// The ways chat-postgres.cgi reaches the server that a deployment's URI may
// name: the server's Unix socket and TCP with a SCRAM password.
#include <gtest/gtest.h>

#include <string>

#include "postgres_server.h"
#include "server_store.h"
#include "support/board_install.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

// The server's Unix socket (trust) and TCP with SCRAM (the URL that every
// other PostgreSQL test uses), with libpq's default gssencmode=prefer spelled
// out too, through chat.cgi into chat-postgres.cgi.
TEST(ConnectionUris, SocketAndScramLoginsServeThePage) {
  const PostgresServer& server = TestServer();
  const std::string socket_url = "postgresql://chat@/chat?host=" + server.socket_directory() +
                                 "&port=" + std::to_string(server.port());
  for (const std::string& url : {socket_url, server.Url(), server.Url() + "?gssencmode=prefer"}) {
    SCOPED_TRACE(url);
    BoardInstall board(PostgresStore());
    board.deployment["CHAT_DATABASE_URL"] = url;
    board.Seed(2);
    const std::string page = board.Get().output;
    ASSERT_FALSE(IsErrorPage(page)) << ErrorMessageOf(page);
    EXPECT_EQ(ShownIds(page), (std::vector<long long>{2, 1}));
  }
}

}  // namespace
}  // namespace chat::testing
