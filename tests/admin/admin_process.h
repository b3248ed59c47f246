// Test support for chat-admin's tests: fills boards through the real chat.cgi
// and reads the store and files back.
#pragma once

#include <string>
#include <vector>

#include "support/board_install.h"

namespace chat::testing {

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
