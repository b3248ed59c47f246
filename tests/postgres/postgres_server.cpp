// The tests' private PostgreSQL server, through the starter that the
// end-to-end tests and the benchmarks share; tied to the test process.
#include "postgres_server.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace chat::testing {
namespace fs = std::filesystem;

namespace {

// Reads the whole file into a string. A file that cannot be opened gives an empty string rather
// than an error, so in Freeze a /proc entry with no readable stat finds no ") " and is skipped.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each call opens its own connection and sends the SQL in one PQexec, so several statements
// separated by semicolons run together and only the last one's result is returned. The connection
// is closed on every path, including both throws.
std::vector<std::string> RunSql(const std::string& conninfo, const std::string& sql) {
  PGconn* connection = PQconnectdb(conninfo.c_str());
  // The error text is copied before PQfinish frees the connection that owns it.
  if (PQstatus(connection) != CONNECTION_OK) {
    const std::string message = PQerrorMessage(connection);
    PQfinish(connection);
    throw std::runtime_error(message);
  }
  // The tests' own statements need no notices ("... does not exist, skipping").
  PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
  PGresult* result = PQexec(connection, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  // Statements without rows, such as DROP or INSERT, report PGRES_COMMAND_OK and give an empty
  // vector. Any other status throws with the server's message, and that includes an empty query
  // string.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(connection);
    throw std::runtime_error(message);
  }
  std::vector<std::string> rows;
  for (int row = 0; row < PQntuples(result); ++row) {
    std::string line;
    for (int column = 0; column < PQnfields(result); ++column) {
      if (column > 0) line += "|";
      // The length comes from PQgetlength, so bytes are kept exactly as sent. A NULL column
      // appends nothing, so NULL and empty text look alike: a row (1, NULL, 'x') becomes "1||x".
      line.append(PQgetvalue(result, row, column), static_cast<size_t>(PQgetlength(result, row, column)));
    }
    rows.push_back(line);
  }
  PQclear(result);
  PQfinish(connection);
  return rows;
}

}  // namespace

void PostgresServer::Start(bool pooled) {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable array. The starter
  // writes its env file in this directory.
  char pattern[] = "/tmp/chat-pg-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  env_directory_ = pattern;
  const std::string env_file = env_directory_ + "/env";
  ChildSetup setup;
  // The script that python3 runs comes from the build-time definition CHAT_DATABASE_SERVERS. The
  // starter writes the env file only once the server is up.
  setup.arguments = {CHAT_DATABASE_SERVERS, "--env", env_file};
  if (!pooled) setup.arguments.push_back("--no-pooler");
  setup.environment = {{"PYTHONDONTWRITEBYTECODE", "1"}};
  // PATH is passed on when this process has one, so python3 and the tools the starter calls can be
  // found.
  if (const char* path = std::getenv("PATH")) setup.environment.emplace("PATH", path);
  // Its input held open is its life: when this process closes it or dies in
  // any way, the server stops.
  setup.hold_input_open = true;
  setup.output_stream = setup.error_stream = Stream::kInherit;
  starter_ = std::make_unique<ChildProcess>("python3", setup);
  // Readiness is polled every 100 ms for up to two minutes. If the starter exits first, or time
  // runs out, Stop ends the child and removes the temporary directory before the throw.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(env_file)) {
    if (starter_->Finished() || std::chrono::steady_clock::now() > deadline) {
      Stop();
      throw std::runtime_error("the PostgreSQL server did not start (its starter's words are above)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Each line is split at its first '=', so a value may itself contain '='. For example,
  // "PG_PORT=5433" gives values_["PG_PORT"] = "5433". Lines without '=' are ignored, and a
  // repeated key keeps its last value.
  std::istringstream lines(ReadFile(env_file));
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values_[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // pooler_pid_ stays 0 when no PG_POOLER_PID was reported, and pooled() reads exactly that.
  // std::stoi throws on a value that is not a number.
  if (const auto pooler = values_.find("PG_POOLER_PID"); pooler != values_.end())
    pooler_pid_ = std::stoi(pooler->second);
}

void PostgresServer::Stop() {
  if (starter_) {
    // Closing the child's input is what makes the starter shut the server down. The bounded wait
    // keeps a hung starter from blocking the run forever.
    starter_->CloseInput();
    // A fast shutdown takes well under a second.
    starter_->Wait(std::chrono::seconds(60));
    starter_.reset();
  }
  if (!env_directory_.empty()) {
    std::error_code ignored;
    fs::remove_all(env_directory_, ignored);
    env_directory_.clear();
  }
  // Clearing values_ makes every accessor throw again. Resetting pooler_pid_ makes pooled() false,
  // so Stop is also harmless before Start or when called twice.
  values_.clear();
  pooler_pid_ = 0;
}

// Every accessor goes through here, so asking for a value before Start or after Stop throws with
// the missing key's name instead of returning an empty string.
const std::string& PostgresServer::Value(const std::string& name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) throw std::runtime_error("the PostgreSQL server is not running (no " + name + ")");
  return found->second;
}

std::string PostgresServer::Url() const {
  return "postgresql://chat@127.0.0.1:" + std::to_string(board_port()) + "/chat";
}

std::string PostgresServer::UrlWithPassword(const std::string& password, int port) const {
  // A port of 0 selects board_port(). round_trips_test passes its tap's port instead, so the
  // board's connections pass through the relay.
  return "postgresql://chat:" + password + "@127.0.0.1:" + std::to_string(port == 0 ? board_port() : port) + "/chat";
}

std::map<std::string, std::string> PostgresServer::ClientEnvironment() const {
  return {{"PGPASSFILE", Value("PGPASSFILE")}};
}

// When pooled, only pgbouncer is signalled and the server keeps running. Otherwise the postmaster
// is signalled, then every process whose parent is the postmaster. The results of kill are not
// checked.
void PostgresServer::Freeze(bool frozen) const {
  const int signal = frozen ? SIGSTOP : SIGCONT;
  if (pooled()) {
    kill(pooler_pid_, signal);
    return;
  }
  const int postmaster = std::stoi(Value("PG_POSTMASTER_PID"));
  // The postmaster first, so that it starts no process meanwhile.
  kill(postmaster, signal);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    // "pid (name) state ppid ...": the name may hold blanks, never ") ".
    const size_t after_name = stat.rfind(") ");
    if (after_name == std::string::npos) continue;
    std::istringstream rest(stat.substr(after_name + 2));
    std::string state;
    int parent = 0;
    // For example, "4321 (postgres) S 4300 ..." leaves "S 4300 ..." after the name, so state is
    // "S" and parent is 4300. If 4300 is the postmaster, 4321 gets the signal. Unparsable fields
    // leave parent at 0, which never matches.
    rest >> state >> parent;
    if (parent == postmaster) kill(std::atoi(entry.path().filename().c_str()), signal);
  }
}

// This uses the socket directory and the server's own port, not board_port(), so superuser
// statements go straight to PostgreSQL even when pgbouncer is running.
std::string PostgresServer::SuperuserConninfo() const {
  return "host=" + socket_directory() + " port=" + Value("PG_PORT") + " user=postgres dbname=chat";
}

// Every Exec is a separate superuser session, so no session settings carry over from one call to
// the next.
std::vector<std::string> PostgresServer::Exec(const std::string& sql) const { return RunSql(SuperuserConninfo(), sql); }

void StartTestServer() {
  const char* pooler = std::getenv("CHAT_TEST_POOLER");
  // An unset or empty CHAT_TEST_POOLER means no pooler. Any other value besides "pgbouncer" throws
  // before anything is started.
  const bool pooled = pooler != nullptr && *pooler != '\0';
  if (pooled && std::string(pooler) != "pgbouncer") throw std::runtime_error("CHAT_TEST_POOLER knows only pgbouncer");
  TestServer().Start(pooled);
}

PostgresServer& TestServer() {
  // A function-local static is built on first use. Its destructor runs Stop at normal exit, after
  // test_main has already stopped it explicitly.
  static PostgresServer server;
  return server;
}

}  // namespace chat::testing
