// A private PostgreSQL server for the tests, tied to the test process.
#include "postgres_server.h"

#include <arpa/inet.h>
#include <glob.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace chat::testing {
namespace fs = std::filesystem;

namespace {

// The newest installed server's programs (Debian keeps them per version).
std::string ServerBinDirectory() {
  glob_t found{};
  std::string best;
  if (glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &found) == 0) {
    int best_version = -1;
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      const std::string path = found.gl_pathv[i];
      const int version = std::atoi(path.c_str() + std::string("/usr/lib/postgresql/").size());
      if (version > best_version) {
        best_version = version;
        best = fs::path(path).parent_path();
      }
    }
  }
  globfree(&found);
  if (best.empty()) throw std::runtime_error("no PostgreSQL server under /usr/lib/postgresql/*/bin");
  return best;
}

// The server refuses to run as root: as root, the system's "postgres" user.
std::optional<std::pair<uid_t, gid_t>> ServerUser() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* user = getpwnam("postgres");
  if (user == nullptr) throw std::runtime_error("running as root, and there is no user \"postgres\"");
  return std::make_pair(user->pw_uid, user->pw_gid);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `program` with `arguments` as the server user, its output appended to
// `log`; true on exit status 0.
bool RunAsServerUser(const std::string& program, const std::vector<std::string>& arguments, const std::string& log) {
  ChildSetup setup;
  setup.arguments = arguments;
  setup.user = ServerUser();
  setup.error_stream = Stream::kPipe;
  const ChildOutcome outcome = RunChild(program, setup);
  std::ofstream(log, std::ios::app) << outcome.output << outcome.errors;
  return outcome.exit_status == 0;
}

int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(s);
    throw std::runtime_error("no free loopback port");
  }
  close(s);
  return ntohs(address.sin_port);
}

std::string RandomPassword() {
  std::random_device random;
  static const char* digits = "0123456789abcdef";
  std::string text = "pw-";
  for (int i = 0; i < 20; ++i) text.push_back(digits[random() % 16]);
  return text;
}

std::vector<std::string> RunSql(const std::string& conninfo, const std::string& sql) {
  PGconn* connection = PQconnectdb(conninfo.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    const std::string message = PQerrorMessage(connection);
    PQfinish(connection);
    throw std::runtime_error(message);
  }
  // The tests' own statements need no notices ("... does not exist, skipping").
  PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
  PGresult* result = PQexec(connection, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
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
      line.append(PQgetvalue(result, row, column), static_cast<size_t>(PQgetlength(result, row, column)));
    }
    rows.push_back(line);
  }
  PQclear(result);
  PQfinish(connection);
  return rows;
}

}  // namespace

std::unique_ptr<ChildProcess> PostgresServer::StartGuarded(const std::string& script,
                                                           const std::vector<std::string>& arguments) const {
  // The guard runs the program until its standard input ends: when this test
  // process closes the pipe or dies in any way, it stops the program.
  ChildSetup setup;
  setup.arguments = {"-c", script + "; cat >/dev/null; kill -$signal \"$pid\" 2>/dev/null; wait \"$pid\"", "sh"};
  setup.arguments.insert(setup.arguments.end(), arguments.begin(), arguments.end());
  if (const char* path = std::getenv("PATH")) setup.environment["PATH"] = path;
  setup.hold_input_open = true;
  setup.output_stream = setup.error_stream = Stream::kInherit;
  setup.user = ServerUser();
  return std::make_unique<ChildProcess>("/bin/sh", setup);
}

void PostgresServer::StopGuarded(std::unique_ptr<ChildProcess>& guard, const std::string& pid_file) const {
  if (!guard) return;
  guard->CloseInput();
  // A fast shutdown takes well under a second; a program still running
  // after the bound is ended at once by its own pid.
  if (guard->Wait(std::chrono::seconds(30)).timed_out) {
    const int program_pid = std::atoi(ReadFile(pid_file).c_str());
    if (program_pid > 0) kill(program_pid, SIGKILL);
  }
  guard.reset();
}

void PostgresServer::Start() {
  const std::string bin = ServerBinDirectory();
  const std::optional<std::pair<uid_t, gid_t>> user = ServerUser();
  char pattern[] = "/tmp/chat-pg-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  fs::create_directory(directory_ + "/sock");
  const std::string log = directory_ + "/server.log";
  std::ofstream{log};
  if (user) {
    // The server writes its socket and its log there.
    for (const std::string& path : {directory_, directory_ + "/sock", log})
      if (chown(path.c_str(), user->first, user->second) != 0)
        throw std::runtime_error("chown of the server directory failed");
  }
  // Local socket: trust, for the tests' own checks. Loopback TCP, which the
  // board uses: a password, found through PGPASSFILE.
  if (!RunAsServerUser(bin + "/initdb",
                       {"-D", directory_ + "/data", "-U", "postgres", "-E", "UTF8", "--locale=C",
                        "--auth-local=trust", "--auth-host=scram-sha-256", "--no-sync"},
                       log))
    throw std::runtime_error("initdb failed:\n" + ReadFile(log));

  // A few tries: another program may take the free port before the server.
  for (int attempt = 0; attempt < 3 && !server_; ++attempt) {
    port_ = FreeLoopbackPort();
    server_ = StartGuarded(
        "signal=INT; \"$1\" -D \"$2\" -k \"$3\" -h 127.0.0.1 -p \"$4\" -c fsync=off -c full_page_writes=off "
        "-c max_connections=100 >>\"$5\" 2>&1 </dev/null & pid=$!",
        {bin + "/postgres", directory_ + "/data", directory_ + "/sock", std::to_string(port_), log});
    const std::string ping = "host=" + directory_ + "/sock port=" + std::to_string(port_) +
                             " user=postgres dbname=postgres connect_timeout=2";
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
      ready = PQping(ping.c_str()) == PQPING_OK;
      if (!ready && server_->Finished()) break;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ready) StopGuarded(server_, directory_ + "/data/postmaster.pid");  // port taken or no start: again
  }
  if (!server_) throw std::runtime_error("the PostgreSQL server did not start:\n" + ReadFile(log));

  password_ = RandomPassword();
  const std::string admin = "host=" + directory_ + "/sock port=" + std::to_string(port_) + " user=postgres";
  RunSql(admin + " dbname=postgres", "CREATE ROLE chat LOGIN PASSWORD '" + password_ + "'");
  RunSql(admin + " dbname=postgres", "CREATE DATABASE chat OWNER chat ENCODING 'UTF8'");
  WritePasswordFile();
}

void PostgresServer::WritePasswordFile() const {
  const std::string passfile = directory_ + "/pgpass";
  {
    std::ofstream out(passfile);
    out << "127.0.0.1:" << port_ << ":*:chat:" << password_ << "\n";
    if (pooled()) out << "127.0.0.1:" << pooler_port_ << ":*:chat:" << password_ << "\n";
  }
  chmod(passfile.c_str(), 0600);
}

void PostgresServer::StartPooler() {
  const std::string program = "/usr/sbin/pgbouncer";
  if (access(program.c_str(), X_OK) != 0) throw std::runtime_error("pgbouncer is not installed");
  const std::optional<std::pair<uid_t, gid_t>> user = ServerUser();
  const std::string config = directory_ + "/pgbouncer.ini";
  const std::string users = directory_ + "/userlist.txt";
  const std::string log = directory_ + "/pgbouncer.log";
  {
    std::ofstream out(users);
    out << "\"chat\" \"" << password_ << "\"\n";
  }
  chmod(users.c_str(), 0600);
  if (user && chown(users.c_str(), user->first, user->second) != 0)
    throw std::runtime_error("chown of pgbouncer's user list failed");
  for (int attempt = 0; attempt < 3 && !pooler_; ++attempt) {
    pooler_port_ = FreeLoopbackPort();
    {
      // The configuration of docs/SCALING.md, on this test's ports.
      std::ofstream out(config);
      out << "[databases]\n"
          << "chat = host=" << directory_ << "/sock port=" << port_ << " dbname=chat\n"
          << "[pgbouncer]\n"
          << "listen_addr = 127.0.0.1\nlisten_port = " << pooler_port_ << "\n"
          << "unix_socket_dir = " << directory_ << "/sock\n"
          << "auth_type = scram-sha-256\nauth_file = " << users << "\n"
          << "pool_mode = transaction\nmax_client_conn = 500\ndefault_pool_size = 20\n"
          << "server_login_retry = 1\nquery_wait_timeout = 4\n"
          << "logfile = " << log << "\npidfile = " << directory_ << "/pgbouncer.pid\n";
    }
    pooler_ = StartGuarded("signal=TERM; \"$1\" \"$2\" >/dev/null 2>&1 </dev/null & pid=$!", {program, config});
    bool ready = false;
    const std::string ping = "host=127.0.0.1 port=" + std::to_string(pooler_port_) +
                             " user=chat dbname=chat connect_timeout=2 password=" + password_;
    for (int i = 0; i < 100 && !ready; ++i) {
      ready = PQping(ping.c_str()) == PQPING_OK;
      if (!ready && pooler_->Finished()) break;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready) StopGuarded(pooler_, directory_ + "/pgbouncer.pid");
  }
  if (!pooler_) {
    pooler_port_ = 0;
    throw std::runtime_error("pgbouncer did not start:\n" + ReadFile(log));
  }
  WritePasswordFile();
}

void PostgresServer::Stop() {
  StopGuarded(pooler_, directory_ + "/pgbouncer.pid");
  pooler_port_ = 0;
  StopGuarded(server_, directory_ + "/data/postmaster.pid");
  if (!directory_.empty()) {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
    directory_.clear();
  }
}

std::string PostgresServer::Url() const {
  return "postgresql://chat@127.0.0.1:" + std::to_string(board_port()) + "/chat";
}

std::string PostgresServer::UrlWithPassword(const std::string& password, int port) const {
  return "postgresql://chat:" + password + "@127.0.0.1:" + std::to_string(port == 0 ? board_port() : port) + "/chat";
}

std::map<std::string, std::string> PostgresServer::ClientEnvironment() const {
  return {{"PGPASSFILE", directory_ + "/pgpass"}};
}

void PostgresServer::Freeze(bool frozen) const {
  const int signal = frozen ? SIGSTOP : SIGCONT;
  if (pooled()) {
    kill(std::atoi(ReadFile(directory_ + "/pgbouncer.pid").c_str()), signal);
    return;
  }
  const int postmaster = std::atoi(ReadFile(directory_ + "/data/postmaster.pid").c_str());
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
    rest >> state >> parent;
    if (parent == postmaster) kill(std::atoi(entry.path().filename().c_str()), signal);
  }
}

std::string PostgresServer::SuperuserConninfo() const {
  return "host=" + directory_ + "/sock port=" + std::to_string(port_) + " user=postgres dbname=chat";
}

std::vector<std::string> PostgresServer::Exec(const std::string& sql) const { return RunSql(SuperuserConninfo(), sql); }

void StartTestServer() {
  TestServer().Start();
  const char* pooler = std::getenv("CHAT_TEST_POOLER");
  if (pooler == nullptr || *pooler == '\0') return;
  if (std::string(pooler) != "pgbouncer") throw std::runtime_error("CHAT_TEST_POOLER knows only pgbouncer");
  TestServer().StartPooler();
}

PostgresServer& TestServer() {
  static PostgresServer server;
  return server;
}

}  // namespace chat::testing
