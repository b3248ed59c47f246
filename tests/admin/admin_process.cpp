// Runs chat-admin in a child process with files for its standard streams.
#include "admin_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "board_test_support.h"

namespace chat::testing {
namespace {

// A scratch file that is removed when done with.
struct TempFile {
  std::string path;
  int fd = -1;
  TempFile() {
    char pattern[] = "/tmp/chat-admin-io-XXXXXX";
    fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp");
    path = pattern;
  }
  ~TempFile() {
    close(fd);
    unlink(path.c_str());
  }
};

}  // namespace

AdminResult RunAdmin(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
                     const std::string& input, const std::string& program) {
  TempFile in, out, err;
  WriteFile(in.path, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd, 2);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : environment) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn " + program);
  int status = 0;
  waitpid(pid, &status, 0);
  AdminResult result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(out.path);
  result.err = ReadFile(err.path);
  return result;
}

bool PostThroughBoard(const BoardInstall& board, const std::string& name, const std::string& address,
                      const std::string& text) {
  const CgiResponse response = board.Post(PostingBody(name, address, text));
  return response.exit_status == 0 && !IsErrorPage(response.output) &&
         response.output.find("Status: 200 OK") == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> RawRows(const BoardInstall& board) {
  return board.Query("SELECT id, hex(Name), hex(address), hex(kakikomi), Time FROM CHAT ORDER BY id");
}

}  // namespace chat::testing
