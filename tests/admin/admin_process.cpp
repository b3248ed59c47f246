// Boards filled through chat.cgi, and files and rows read back.
#include "admin_process.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/page_reading.h"

namespace chat::testing {

bool PostThroughBoard(const BoardInstall& board, const std::string& name, const std::string& address,
                      const std::string& text) {
  const ChildOutcome response = board.Post(PostingBody(name, address, text));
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
