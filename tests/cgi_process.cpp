// Runs chat.cgi in a child process with a controlled environment.
#include "cgi_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/code_page_932.h"
#include "platform/utf8.h"

namespace chat::testing {
namespace fs = std::filesystem;

namespace {

// Builds the exception from errno, so it must be called straight after the failing call, before
// anything else can change errno.
void CheckSys(bool ok, const char* what) {
  if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// mkdtemp fills in the XXXXXX in place, so pattern then holds the name of a new, empty directory
// for this install alone.
BoardInstall::BoardInstall(bool with_store) {
  char pattern[] = "/tmp/chat-test-XXXXXX";
  CheckSys(mkdtemp(pattern) != nullptr, "mkdtemp");
  directory_ = pattern;
  fs::copy_file(CHAT_CGI_PATH, directory_ + "/chat.cgi");
#ifdef CHAT_POSTGRES_CGI_PATH
  // chat.cgi hands requests for a PostgreSQL store over to it.
  fs::copy_file(CHAT_POSTGRES_CGI_PATH, directory_ + "/chat-postgres.cgi");
#endif
  if (with_store) {
    const std::string command = std::string(CHAT_ADMIN_PATH) + " init " + directory_ + " >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("chat-admin init failed");
  }
}

// The error_code overload keeps the destructor from throwing when removal fails.
BoardInstall::~BoardInstall() {
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

// Spawns the copied chat.cgi with only the request's environment (envp is built from it alone,
// nothing is inherited), feeds the body on standard input, collects standard output from a pipe or
// a file, and returns it with the exit status.
CgiResponse BoardInstall::Run(const CgiRequest& request) const {
  // A child that stops reading its input early must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  int input[2];
  CheckSys(pipe(input) == 0, "pipe");
  int output_pipe[2] = {-1, -1};
  int output_fd = -1;
  std::string output_path;
  // A pipe is read while the child runs; a file is read back only after the child exits.
  if (request.output == OutputKind::kPipe) {
    CheckSys(pipe(output_pipe) == 0, "pipe");
    output_fd = output_pipe[1];
  } else {
    output_path = directory_ + "/response.out";
    // O_TRUNC and then writing existing_output leaves the file holding exactly those bytes, so a
    // test can see whether the child cuts off stale text.
    output_fd = open(output_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    CheckSys(output_fd >= 0, "open");
    CheckSys(write(output_fd, request.existing_output.data(), request.existing_output.size()) ==
                 static_cast<ssize_t>(request.existing_output.size()),
             "write");
    // The web server hands the file over positioned at its start.
    lseek(output_fd, 0, SEEK_SET);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets the pipe's read end as fd 0 and the output as fd 1; it must not keep the
  // input's write end, or it would never see end of file on its own standard input.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  // Closing the pipe's read end in the child leaves the parent as its only reader.
  if (output_pipe[0] >= 0) posix_spawn_file_actions_addclose(&actions, output_pipe[0]);

  std::vector<std::string> env_strings;
  for (const auto& [name, value] : request.environment) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers are taken only after env_strings is complete, so no reallocation can move the
  // buffers they point into; env_strings must outlive posix_spawn.
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = directory_ + "/chat.cgi";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn");
  // The parent drops its copies of the child's ends; while it still held output_fd, reading the
  // pipe would never reach end of file.
  close(input[0]);
  close(output_fd);

  // Write the body from a child-independent loop while reading the output,
  // so neither side can block the other on a full pipe.
  CgiResponse response;
  size_t written = 0;
  bool input_open = true;
  // An empty body is closed at once so the child reads end of file immediately.
  if (request.body.empty()) {
    close(input[1]);
    input_open = false;
  }
  if (output_pipe[0] >= 0) {
    // Non-blocking writes return EAGAIN on a full pipe instead of stalling while the child itself
    // waits for its output to be read.
    fcntl(input[1], F_SETFL, O_NONBLOCK);
    char buffer[65536];
    for (;;) {
      if (input_open) {
        const ssize_t n = write(input[1], request.body.data() + written, request.body.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // Any other error, such as EPIPE once the child closed its input (SIGPIPE is ignored), is
        // treated as done so the write end gets closed.
        if (n < 0 && errno != EAGAIN) written = request.body.size();
        if (written == request.body.size()) {
          close(input[1]);
          input_open = false;
        }
      }
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(output_pipe[0], &readable);
      // Polls every 1 ms while input is still being fed and every 200 ms afterwards; a timeout
      // just loops.
      timeval wait{0, input_open ? 1000 : 200000};
      if (select(output_pipe[0] + 1, &readable, nullptr, nullptr, &wait) > 0) {
        const ssize_t n = read(output_pipe[0], buffer, sizeof buffer);
        // The only way out of the loop: end of file once the child has closed its output, or a
        // read error.
        if (n <= 0) break;
        response.output.append(buffer, static_cast<size_t>(n));
      }
    }
    close(output_pipe[0]);
    if (input_open) close(input[1]);
  } else {
    // With file output nothing needs draining, so blocking writes cannot deadlock; a zero or
    // failed write stops feeding.
    while (input_open && written < request.body.size()) {
      const ssize_t n = write(input[1], request.body.data() + written, request.body.size() - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    if (input_open) close(input[1]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal maps to 128 plus its number as in a shell, e.g. SIGSEGV (11) gives 139.
  response.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after waitpid, so the file holds the child's final output; the file is then removed.
  if (request.output == OutputKind::kFile) {
    FILE* file = fopen(output_path.c_str(), "rb");
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) response.output.append(buffer, n);
    fclose(file);
    fs::remove(output_path);
  }
  return response;
}

CgiRequest BoardInstall::GetRequest(const std::string& query) {
  CgiRequest request;
  // A GET carries no CONTENT_LENGTH or CONTENT_TYPE.
  request.environment = {{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/chat.cgi"}, {"QUERY_STRING", query}};
  return request;
}

CgiRequest BoardInstall::PostRequest(const std::string& body, const std::string& query) {
  CgiRequest request;
  request.environment = {{"REQUEST_METHOD", "POST"},
                         {"SCRIPT_NAME", "/chat.cgi"},
                         {"QUERY_STRING", query},
                         {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                         {"CONTENT_LENGTH", std::to_string(body.size())}};
  request.body = body;
  return request;
}

std::vector<std::string> BoardInstall::Query(const std::string& sql) const {
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: a missing store throws instead of being created, and the wait of up to
  // 30000 ms rides out a lock chat.cgi may hold.
  if (sqlite3_open_v2(StorePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open store");
  sqlite3_busy_timeout(db, 30000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(message);
  }
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // Columns are joined with "|" and NULL gives an empty field, e.g. (1, NULL, 'a') becomes
      // "1||a".
      if (i > 0) row += "|";
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // The byte count is taken after sqlite3_column_text so it measures the text form just
      // returned.
      if (text != nullptr) row.append(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

std::string Cp932ToUtf8(const std::string& bytes) {
  // Decodes the bytes to UTF-16, then encodes that as UTF-8; Utf8ToCp932 runs the same path in
  // reverse.
  return platform::Utf16ToUtf8(platform::DecodeCodePage932(bytes));
}

std::string Utf8ToCp932(const std::string& text) {
  return platform::EncodeCodePage932(platform::Utf8ToUtf16(text));
}

}  // namespace chat::testing
