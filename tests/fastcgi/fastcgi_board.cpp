// chat.cgi and chat.fcgi side by side.
#include "fastcgi_board.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "board_test_support.h"

namespace chat::testing {

FastCgiBoard::FastCgiBoard(bool with_store, fastcgi::ResponderOptions options) : install_(with_store) {
  const std::string program = install_.directory() + "/chat.fcgi";
  std::filesystem::copy_file(CHAT_FCGI_PATH, program);
  if (options.user) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(install_.directory()))
      ::chown(entry.path().c_str(), options.user->first, options.user->second);
    ::chown(install_.directory().c_str(), options.user->first, options.user->second);
  }
  responder_ = std::make_unique<fastcgi::Responder>(program, install_.directory() + "/fcgi.sock", options);
}

fastcgi::Response FastCgiBoard::Fcgi(const CgiRequest& request) const { return responder_->Send(ToFastCgi(request)); }

void FastCgiBoard::Seed(int count) const {
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    install_.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('n" + n + "', 'a" + n + "@x', 'text " +
                   n + "', '2026-12-12 09:05:01')");
  }
}

fastcgi::Request ToFastCgi(const CgiRequest& request) {
  fastcgi::Request out;
  for (const auto& [name, value] : request.environment) out.params.emplace_back(name, value);
  out.body = request.body;
  return out;
}

std::string MaskPostingTimes(const std::string& page) {
  static const std::regex time("</A>\x81\x40\x81\x40([0-9/: ]+)<P><P></SMALL>");
  std::string out;
  auto last = page.cbegin();
  for (std::sregex_iterator it(page.begin(), page.end(), time), end; it != end; ++it) {
    const std::smatch& match = *it;
    out.append(last, match[1].first);
    out += match[1].str() == kSeedTime ? match[1].str() : "<time>";
    last = match[1].second;
  }
  out.append(last, page.cend());
  return out;
}

CgiResponse RunCgiAs(const std::string& directory, const CgiRequest& request,
                     const std::optional<std::pair<uid_t, gid_t>>& user) {
  // A child that stops reading its input early must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> entries;
  for (const auto& [name, value] : request.environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = directory + "/chat.cgi";
  char* argv[] = {program.data(), nullptr};
  int input[2];
  int output[2];
  if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    ::close(input[1]);
    ::close(output[0]);
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 || ::setuid(user->first) != 0))
      ::_exit(126);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  if (!request.body.empty() && ::write(input[1], request.body.data(), request.body.size()) < 0)
    throw std::runtime_error("write");
  ::close(input[1]);
  CgiResponse response;
  char buffer[65536];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) response.output.append(buffer, n);
  ::close(output[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  response.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return response;
}

std::string FirstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return {};
  const std::vector<std::string> a = PageLines(expected);
  const std::vector<std::string> b = PageLines(actual);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string left = i < a.size() ? a[i] : "(no line)";
    const std::string right = i < b.size() ? b[i] : "(no line)";
    if (left != right) return "line " + std::to_string(i + 1) + ":\n  chat.cgi:  " + left + "\n  chat.fcgi: " + right;
  }
  return "the same lines, other bytes (" + std::to_string(expected.size()) + " and " + std::to_string(actual.size()) +
         " bytes)";
}

std::optional<std::pair<uid_t, gid_t>> UnprivilegedUser() {
  if (::geteuid() != 0) return std::nullopt;
  return std::make_pair(uid_t{65534}, gid_t{65534});
}

}  // namespace chat::testing
