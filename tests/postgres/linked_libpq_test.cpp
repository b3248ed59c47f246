// The connections chat-postgres.cgi makes, whichever libpq it has: the copy
// linked into it refuses GSSAPI and LDAP service lookups with an error page
// that says so, and every other way in keeps working.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "board/postgres_store.h"
#include "postgres_server.h"
#include "server_store.h"
#include "support/board_install.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

// The default gssencmode=prefer goes without GSSAPI where none is to be had:
// on the server's Unix socket (trust) and on TCP with SCRAM (the URL that
// every other PostgreSQL test uses), through chat.cgi into chat-postgres.cgi.
TEST(LinkedLibpq, SocketAndScramLoginsServeThePage) {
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

// A connection that can only be made with GSSAPI, or whose service entry
// names an LDAP URL, ends in the store's error page (08001) saying why.
TEST(LinkedLibpq, GssapiOrLdapOnlyConnectionsGiveTheErrorPage) {
  const PostgresServer& server = TestServer();
  BoardInstall board(PostgresStore());
  const std::string services = board.directory() + "/pg_service.conf";
  std::ofstream(services) << "[chat_ldap]\nldap://127.0.0.1:9/dc=example,dc=invalid?uri?one?(cn=chat)\n";
  const struct {
    std::string url;
    std::string message_part;
  } cases[] = {
#ifdef CHAT_POSTGRES_CGI_LINKS_LIBPQ
      {server.Url() + "?gssencmode=require",
       "GSSAPI encryption required but was impossible (possibly no credential cache, no server support, or "
       "using a local socket) (this program links libpq without GSSAPI and LDAP: docs/POSTGRESQL.md)"},
      {"postgresql:///chat?service=chat_ldap",
       "could not create LDAP structure (this program links libpq without GSSAPI and LDAP: docs/POSTGRESQL.md)"},
#else
      {server.Url() + "?gssencmode=require", "GSSAPI encryption required but was impossible"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    board.deployment["CHAT_DATABASE_URL"] = c.url;
    board.deployment["PGSERVICEFILE"] = services;
    const std::string message = ErrorMessageOf(board.Get().output);
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(FailureMessage("", board::SqlStateNumber("08001")))) << message;
  }
}

}  // namespace
}  // namespace chat::testing
