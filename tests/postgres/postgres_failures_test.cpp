// How the board fails on PostgreSQL: the server's code and message on the
// error page, never the password; and what chat-admin init makes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "postgres_server.h"
#include "server_store.h"
#include "store/postgres/postgres_failure.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

// How the error page ends a failure with the SQLSTATE `state`.
std::string ErrorNumberOf(const char* state) { return FailureMessage("", store::SqlStateNumber(state)); }

TEST(PostgresFailures, UnreachableOrRefusedStoreShowsNoPassword) {
  const PostgresServer& server = TestServer();
  const std::string secret = "Xq7-s3cret";
  // A loopback port held bound but not listening: connections to it are
  // refused at once, and no other program can listen there meanwhile.
  const int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // pgbouncer answers the login itself, in words of its own.
  const bool pooled = server.pooled();
  const struct {
    std::string url;
    std::string message_part;
    std::string state;
  } cases[] = {
      {server.UrlWithPassword(secret, ntohs(address.sin_port)), "Connection refused", "08001"},
      {server.UrlWithPassword(secret),
       pooled ? "SASL authentication failed" : "password authentication failed for user \"chat\"", "08001"},
      {"postgresql://chat:" + secret + "%zz@127.0.0.1:" + std::to_string(server.board_port()) + "/chat",
       "not a valid PostgreSQL connection URI", "08001"},
      {"postgres://chat@127.0.0.1:" + std::to_string(server.board_port()) + "/no_such_database",
       pooled ? "no such database: no_such_database" : "database \"no_such_database\" does not exist", "08001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    BoardInstall board;
    board.deployment = server.ClientEnvironment();
    board.deployment["CHAT_DATABASE_URL"] = c.url;
    for (const ChildOutcome& response : {board.Get(), board.Post(PostingBody("n", "a", "t"))}) {
      const std::string message = ErrorMessageOf(response.output);
      EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
      EXPECT_TRUE(message.ends_with(ErrorNumberOf(c.state.c_str()))) << message;
      // A balancer may send the visitor to another host.
      EXPECT_EQ(StatusOf(response.output), "503 Service Unavailable");
      EXPECT_EQ(response.output.find("s3cret"), std::string::npos);
      EXPECT_NE(response.errors.find(" source=postgresql status=503 "), std::string::npos) << response.errors;
      EXPECT_EQ(response.errors.find("s3cret"), std::string::npos) << response.errors;
    }
  }
  close(held);
}

// chat.fcgi keeps its connection between requests. One the server ended
// while the process waited (an administrator, a restart) is found out
// before use and replaced: the next request gets its page, not an error.
TEST(PostgresFailures, AKeptConnectionTheServerEndedCostsNoPage) {
  BoardInstall board(PostgresStore(), Program::kFcgi);
  board.Seed(3);
  ASSERT_FALSE(IsErrorPage(board.Get().output));
  const auto ended = TestServer().Exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'chat'");
  ASSERT_EQ(ended, std::vector<std::string>{"t"});
  for (int i = 0; i < 50 && !TestServer()
                                 .Exec("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'chat'")
                                 .front()
                                 .starts_with("0");
       ++i)
    usleep(20000);
  const std::string page = board.Get().output;
  EXPECT_FALSE(IsErrorPage(page)) << ErrorMessageOf(page);
  EXPECT_EQ(ShownIds(page), (std::vector<long long>{3, 2, 1}));
  EXPECT_FALSE(IsErrorPage(board.Post(PostingBody("n", "a", "after")).output));
  EXPECT_EQ(board.Query("SELECT count(*) FROM chat"), std::vector<std::string>{"4"});
}

TEST(PostgresFailures, MissingTableGivesTheServersCodeAndMessage) {
  BoardInstall board(PostgresStore());
  TestServer().Exec("DROP TABLE chat");
  const std::string expected = "relation \"chat\" does not exist (SQLSTATE 42P01)" + ErrorNumberOf("42P01");
  EXPECT_EQ(ErrorMessageOf(board.Get().output), expected);
  const std::string posted = board.Post(PostingBody("n", "a", "t")).output;
  EXPECT_EQ(ErrorMessageOf(posted), expected);
  // Another host would fail the same way: no status that sends the visitor on.
  EXPECT_EQ(StatusOf(posted), "500 Internal Server Error");
  EXPECT_EQ(store::SqlStateNumber("42P01"), 4 + (2 << 6) + (('P' - '0') << 12) + (0 << 18) + (1 << 24));
}

// PostgreSQL text holds no U+0000, which SQLite does: the server refuses the
// value and nothing is stored, where cutting the text short would lose data
// without a word.
TEST(PostgresFailures, ATextWithANulCharacterIsRefusedNotCut) {
  BoardInstall board(PostgresStore());
  const std::string message = ErrorMessageOf(board.Post("name=n&address=a&kakikomi=before%00after").output);
  EXPECT_TRUE(message.ends_with("(SQLSTATE 22021)" + ErrorNumberOf("22021"))) << message;
  EXPECT_TRUE(board.Query("SELECT id FROM CHAT").empty());
}

// Every wait for the database is bounded by the URI's connect_timeout: 2 s
// here. The server cancels a statement that runs longer; the board waits
// one second more for its answer, then gives up on the connection.
constexpr int kBoundSeconds = 2;

void BindTheWait(BoardInstall& board) {
  board.deployment["CHAT_DATABASE_URL"] = TestServer().Url() + "?connect_timeout=" + std::to_string(kBoundSeconds);
}

struct TimedPage {
  std::string message;  // the error page's message, "" for the board page
  double seconds;
  std::string status;
};

TimedPage Timed(const std::function<ChildOutcome()>& request) {
  const auto start = std::chrono::steady_clock::now();
  const std::string page = request().output;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {IsErrorPage(page) ? ErrorMessageOf(page) : "", took.count(), StatusOf(page)};
}

// What a request waited, beside the bound: it waited for the frozen or
// locked database (at least the bound) and not much longer (the bound and
// the one second the board waits for the server's own cancel, plus a
// generous allowance for a busy machine).
void ExpectBounded(const TimedPage& page, const std::string& message_part) {
  EXPECT_NE(page.message.find(message_part), std::string::npos) << page.message;
  EXPECT_EQ(page.status, "503 Service Unavailable");
  EXPECT_GE(page.seconds, kBoundSeconds - 0.1);
  EXPECT_LT(page.seconds, kBoundSeconds + 1 + 3.0);
}

// A partition: the database (pgbouncer, when the board goes through it)
// takes connections into its kernel's queue but answers nothing.
TEST(PostgresBounds, AFrozenDatabaseEndsEveryRequestWithinTheBound) {
  BoardInstall board(PostgresStore());
  BindTheWait(board);
  board.Seed(3);
  TestServer().Freeze(true);
  const TimedPage page = Timed([&] { return board.Get(); });
  const TimedPage posting = Timed([&] { return board.Post(PostingBody("n", "a", "frozen")); });
  TestServer().Freeze(false);
  const std::string said = "PostgreSQL did not answer within 2 s (SQLSTATE 08001)" + ErrorNumberOf("08001");
  ExpectBounded(page, said);
  ExpectBounded(posting, said);
  EXPECT_EQ(Timed([&] { return board.Post(PostingBody("n", "a", "thawed")); }).message, "");
  EXPECT_EQ(board.Query("SELECT kakikomi FROM CHAT WHERE id > 3"), std::vector<std::string>{"thawed"});
}

// A statement that waits for a lock (an operator's ALTER TABLE, say) is
// cancelled by the server after the bound, with its transaction: the
// posting is not stored, and the error page says so plainly.
TEST(PostgresBounds, AStatementWaitingForALockIsCancelledAfterTheBound) {
  BoardInstall board(PostgresStore());
  BindTheWait(board);
  board.Seed(2);
  PGconn* holder = PQconnectdb(TestServer().SuperuserConninfo().c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
  PQclear(PQexec(holder, "BEGIN; LOCK TABLE chat IN ACCESS EXCLUSIVE MODE"));
  const TimedPage page = Timed([&] { return board.Get(); });
  const TimedPage posting = Timed([&] { return board.Post(PostingBody("n", "a", "locked out")); });
  PQclear(PQexec(holder, "ROLLBACK"));
  PQfinish(holder);
  const std::string said = "canceling statement due to statement timeout (SQLSTATE 57014)" + ErrorNumberOf("57014");
  ExpectBounded(page, said);
  ExpectBounded(posting, said);
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), std::vector<std::string>{"2"});
  EXPECT_EQ(Timed([&] { return board.Post(PostingBody("n", "a", "after")); }).message, "");
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), std::vector<std::string>{"3"});
}

TEST(PostgresInit, MakesTheTableOnceAndKeepsItsRows) {
  BoardInstall board(PostgresStore());  // chat-admin init has run once
  board.Seed(2);
  const ChildOutcome again = RunAdmin({"init"}, board.deployment);
  EXPECT_EQ(again.exit_status, 0) << again.errors;
  EXPECT_EQ((again.output + again.errors).find(TestServer().password()), std::string::npos);
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(board.Query("SELECT column_name, data_type, is_identity FROM information_schema.columns "
                        "WHERE table_name = 'chat' ORDER BY ordinal_position"),
            (std::vector<std::string>{"id|bigint|YES", "name|text|NO", "address|text|NO", "kakikomi|text|NO",
                                      "time|timestamp without time zone|NO"}));
  EXPECT_EQ(board.Query("SELECT datetime_precision FROM information_schema.columns WHERE column_name = 'time' "
                        "AND table_name = 'chat'"),
            (std::vector<std::string>{"0"}));
  // Without the password file it fails, and says why without a secret.
  const ChildOutcome refused = RunAdmin({"init"}, {{"CHAT_DATABASE_URL", TestServer().Url()}, {"PGPASSFILE", "/nonexistent"}});
  EXPECT_NE(refused.exit_status, 0);
  EXPECT_NE(refused.errors, "");
  EXPECT_EQ((refused.output + refused.errors).find(TestServer().password()), std::string::npos);
}

}  // namespace
}  // namespace chat::testing

namespace chat::testing {
namespace {

// The operator's move from SQLite to PostgreSQL and back, as chat-admin runs
// it: export, init, import, export again; every byte survives.
TEST(PostgresInit, MoveFromSqliteAndBackKeepsEveryByte) {
  BoardInstall sqlite;
  sqlite.Post(PostingBody("山田太郎", "taro@example.jp", "一行目\r\n二行目 \"引用\" \\ ①"));
  sqlite.Seed(3);
  BoardInstall postgres(PostgresStore());
  BoardInstall back;
  const ChildOutcome exported = RunAdmin({"export", "--dir", sqlite.directory()});
  ASSERT_EQ(exported.exit_status, 0) << exported.errors;
  const std::string file = back.directory() + "/chat.jsonl";
  {
    std::ofstream(file, std::ios::binary) << exported.output;
  }
  ASSERT_EQ(RunAdmin({"import", file}, postgres.deployment).exit_status, 0);
  const ChildOutcome again = RunAdmin({"export"}, postgres.deployment);
  ASSERT_EQ(again.exit_status, 0) << again.errors;
  EXPECT_EQ(again.output, exported.output);
  ASSERT_EQ(RunAdmin({"import", "--dir", back.directory(), file}).exit_status, 0);
  EXPECT_EQ(postgres.Query("SELECT id, Name, kakikomi, Time FROM CHAT ORDER BY id"),
            sqlite.Query("SELECT id, Name, kakikomi, Time FROM CHAT ORDER BY id"));
  EXPECT_EQ(back.Query("SELECT id, Name, kakikomi, Time FROM CHAT ORDER BY id"),
            sqlite.Query("SELECT id, Name, kakikomi, Time FROM CHAT ORDER BY id"));
  EXPECT_EQ(postgres.Get().output, sqlite.Get().output);
}

}  // namespace
}  // namespace chat::testing
