// Test support: runs chat-admin as the operator does, and fills boards
// through the real chat.cgi.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cgi_process.h"

namespace chat::testing {

struct AdminResult {
  int exit_status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` (chat-admin by default) with `args`, an environment of
// `environment` only (nothing is inherited, so a CHAT_DATABASE_URL of the
// machine never leaks in) and `input` on standard input.
AdminResult RunAdmin(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment = {},
                     const std::string& input = "", const std::string& program = CHAT_ADMIN_PATH);

// Posts one message through chat.cgi; true when the board stored it and
// answered with its page (not the error page).
bool PostThroughBoard(const BoardInstall& board, const std::string& name, const std::string& address,
                      const std::string& text);

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The store's messages byte for byte: "id|hex(Name)|hex(address)|hex(kakikomi)|Time".
std::vector<std::string> RawRows(const BoardInstall& board);

}  // namespace chat::testing
