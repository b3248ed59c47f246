// chat.cgi and chat.fcgi side by side.
#include "fastcgi_board.h"

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "support/page_reading.h"

namespace chat::testing {

// Order matters here: chat.fcgi is copied and the posting rules are set before the ownership
// change, so the recursive chown reaches every file placed in the directory so far, the copied
// program included. The responder starts last, once the files and environment are in place.
// copy_file with default options throws if chat.fcgi is already in the directory.
FastCgiBoard::FastCgiBoard(bool with_store, fastcgi::ResponderOptions options) : install_(with_store) {
  const std::string program = install_.directory() + "/chat.fcgi";
  std::filesystem::copy_file(CHAT_FCGI_PATH, program);
  // Each request is answered by both programs on the one store, so each
  // posting arrives twice, at once, from one address.
  if (with_store) install_.SetPostingRules({"interval=off", "duplicate=off"});
  if (options.user) {
    // The iterator visits only what lies beneath the directory, so the directory itself is given
    // to the user separately; the results of chown are not checked.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(install_.directory()))
      ::chown(entry.path().c_str(), options.user->first, options.user->second);
    ::chown(install_.directory().c_str(), options.user->first, options.user->second);
  }
  // options is this constructor's own copy, so the sanitizer settings reach the Responder without
  // touching the caller's options.
  AddSanitizerOptions(options.environment);
  responder_ = std::make_unique<fastcgi::Responder>(program, install_.directory() + "/fcgi.sock", options);
}

fastcgi::Response FastCgiBoard::Fcgi(const ChildSetup& request) const { return responder_->Send(ToFastCgi(request)); }

std::string MaskPostingTimes(const std::string& page) {
  // Captures the run of digits, slashes, colons and spaces between the link's closing tag and the
  // closing markup, which is the posting time as the page prints it.
  static const std::regex time("</A>\x81\x40\x81\x40([0-9/: ]+)<P><P></SMALL>");
  std::string out;
  auto last = page.cbegin();
  for (std::sregex_iterator it(page.begin(), page.end(), time), end; it != end; ++it) {
    const std::smatch& match = *it;
    out.append(last, match[1].first);
    // A seeded time such as 2026/12/12 9:05:01 stays as it is; any other, say 2026/12/13 10:00:00,
    // becomes "<time>".
    out += match[1].str() == kSeedTime ? match[1].str() : "<time>";
    last = match[1].second;
  }
  // Appends the tail after the last match; with no match at all the page comes back unchanged.
  out.append(last, page.cend());
  return out;
}

ChildOutcome RunCgiAs(const std::string& directory, const ChildSetup& request,
                      const std::optional<std::pair<uid_t, gid_t>>& user) {
  ChildSetup as_user = request;
  as_user.user = user;
  return RunChild(directory + "/chat.cgi", as_user);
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
