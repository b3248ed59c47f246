// The real chat.cgi or chat.fcgi over either store.
#include "store_board.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "postgres_server.h"

namespace chat::testing {

// Any kind other than kSqlite is named "Postgres". SetupName then appends the program, so
// {kPostgres, kFcgi} gives "PostgresFcgi".
std::string StoreName(StoreKind kind) { return kind == StoreKind::kSqlite ? "Sqlite" : "Postgres"; }

std::string SetupName(const BoardSetup& setup) {
  return StoreName(setup.store) + (setup.program == Program::kCgi ? "Cgi" : "Fcgi");
}

std::vector<BoardSetup> EverySetup() {
  return {{StoreKind::kSqlite, Program::kCgi},
          {StoreKind::kPostgres, Program::kCgi},
          {StoreKind::kSqlite, Program::kFcgi},
          {StoreKind::kPostgres, Program::kFcgi}};
}

// The BoardInstall is told whether the store is SQLite. For PostgreSQL the table is remade and
// deployment is filled before the FastCGI responder is built, because the responder takes
// deployment as its process environment when it starts.
StoreBoard::StoreBoard(StoreKind kind, Program program) : kind_(kind), install_(kind == StoreKind::kSqlite) {
  if (kind_ == StoreKind::kPostgres) PrepareTestServer();
  if (program == Program::kFcgi) {
    const std::string copy = install_.directory() + "/chat.fcgi";
    std::filesystem::copy_file(CHAT_FCGI_PATH, copy);
    fastcgi::ResponderOptions options;
    options.environment = deployment;
    responder_ = std::make_unique<fastcgi::Responder>(copy, install_.directory() + "/fcgi.sock", options);
  }
}

void StoreBoard::PrepareTestServer() {
  PostgresServer& server = TestServer();
  server.Exec("DROP TABLE IF EXISTS chat");
  deployment = server.ClientEnvironment();
  deployment["CHAT_DATABASE_URL"] = server.Url();
  std::string command;
  // Each deployment variable is set in front of the command as NAME='value', so only chat-admin
  // sees it. Its output is discarded and only the exit status decides success.
  for (const auto& [name, value] : deployment) command += name + "='" + value + "' ";
  command += std::string(CHAT_ADMIN_PATH) + " init >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("chat-admin init on PostgreSQL failed");
}

CgiResponse StoreBoard::Run(CgiRequest request) const {
  // With a responder, deployment is already its process environment, so only the request's
  // variables go as parameters. An answer that never ended maps to status -1.
  if (responder_) {
    fastcgi::Request sent;
    for (const auto& [name, value] : request.environment) sent.params.emplace_back(name, value);
    sent.body = request.body;
    const fastcgi::Response answer = responder_->Send(sent);
    return CgiResponse{answer.output, answer.ended ? 0 : -1};
  }
  // For chat.cgi, deployment is merged into the request's variables and overrides any of the same
  // name.
  for (const auto& [name, value] : deployment) request.environment[name] = value;
  return install_.Run(request);
}

CgiResponse StoreBoard::Get(const std::string& query) const { return Run(BoardInstall::GetRequest(query)); }

CgiResponse StoreBoard::Post(const std::string& body, const std::string& query) const {
  return Run(BoardInstall::PostRequest(body, query));
}

std::string StoreBoard::ConnectionString() const {
  return kind_ == StoreKind::kSqlite ? install_.StorePath() : TestServer().Url();
}

std::vector<std::string> StoreBoard::Query(const std::string& sql) const {
  return kind_ == StoreKind::kSqlite ? install_.Query(sql) : TestServer().Exec(sql);
}

// Builds one multi-row INSERT. A count of 2 gives "('n1', 'a1@x', 'text 1', ...), ('n2', 'a2@x',
// 'text 2', ...)". A count of 0 or less sends nothing, since an INSERT with an empty VALUES list
// would fail.
void StoreBoard::Seed(int count) const {
  std::string values;
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    values += (i > 1 ? ", " : "") + ("('n" + n + "', 'a" + n + "@x', 'text " + n + "', '2026-12-12 09:05:01')");
  }
  if (count > 0) Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES " + values);
}

}  // namespace chat::testing
