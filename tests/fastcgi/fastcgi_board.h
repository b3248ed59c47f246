// Test support: chat.cgi and chat.fcgi side by side on the same kind of
// store, so that every request can be answered by both and the bytes
// compared.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/board_install.h"
#include "fastcgi_client.h"

namespace chat::testing {

// A BoardInstall (chat.cgi and its chat.db) with chat.fcgi copied beside it
// and running on a socket in the same directory, so that both programs
// serve the same store.
class FastCgiBoard {
 public:
  explicit FastCgiBoard(bool with_store = true, fastcgi::ResponderOptions options = {});

  BoardInstall& install() { return install_; }
  const std::string& directory() const { return install_.directory(); }
  fastcgi::Responder& responder() { return *responder_; }

  // chat.fcgi's answer to `request`, its variables sent as parameters.
  fastcgi::Response Fcgi(const ChildSetup& request) const;
  // chat.cgi's answer, standard output a pipe.
  ChildOutcome Cgi(const ChildSetup& request) const { return install_.Run(request); }

  // Inserts messages 1..count with fixed texts and times (kSeedTime).
  void Seed(int count) const { install_.Seed(count); }

 private:
  BoardInstall install_;
  std::unique_ptr<fastcgi::Responder> responder_;
};

// chat.cgi in `directory` answering `request` as `user` (from root).
ChildOutcome RunCgiAs(const std::string& directory, const ChildSetup& request,
                      const std::optional<std::pair<uid_t, gid_t>>& user);

// The time every seeded message carries, as the page shows it.
inline constexpr const char* kSeedTime = "2026/12/12 9:05:01";

// `page` with the time of every message not seeded by Seed replaced by
// "<time>": two boards that store the same posting a second apart show it
// with different times.
std::string MaskPostingTimes(const std::string& page);

// Empty when `expected` and `actual` are the same bytes; else the first line
// (CR LF apart, decoded to UTF-8) where they part, from both.
std::string FirstDifference(const std::string& expected, const std::string& actual);

// The user the permission tests run the programs as: nobody when the tests
// run as root (whom no permission stops), else nobody else.
std::optional<std::pair<uid_t, gid_t>> UnprivilegedUser();

}  // namespace chat::testing
