// Test support: runs the real chat.cgi as a web server would, in a scratch
// directory of its own with a fresh chat.db beside it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace chat::testing {

enum class OutputKind { kPipe, kFile };

struct CgiRequest {
  std::map<std::string, std::string> environment;  // complete: nothing is inherited
  std::string body;                                 // written to standard input, then closed
  OutputKind output = OutputKind::kPipe;
  std::string existing_output;                      // for kFile: what the file holds before
};

struct CgiResponse {
  std::string output;  // every byte of standard output (the whole file for kFile)
  int exit_status = -1;
};

// A scratch directory holding a copy of chat.cgi and, unless `with_store` is
// false, a chat.db made by chat-admin init.
class BoardInstall {
 public:
  explicit BoardInstall(bool with_store = true);
  ~BoardInstall();
  BoardInstall(const BoardInstall&) = delete;
  BoardInstall& operator=(const BoardInstall&) = delete;

  const std::string& directory() const { return directory_; }
  std::string StorePath() const { return directory_ + "/chat.db"; }

  CgiResponse Run(const CgiRequest& request) const;
  // A GET with the given query string and SCRIPT_NAME=/chat.cgi.
  static CgiRequest GetRequest(const std::string& query = "");
  CgiResponse Get(const std::string& query = "") const { return Run(GetRequest(query)); }
  // A url-encoded POST of `body` with SCRIPT_NAME=/chat.cgi.
  static CgiRequest PostRequest(const std::string& body, const std::string& query = "");
  CgiResponse Post(const std::string& body, const std::string& query = "") const {
    return Run(PostRequest(body, query));
  }

  // Runs SQL on the store with the sqlite3 library; returns rows as
  // "col1|col2" lines.
  std::vector<std::string> Query(const std::string& sql) const;

 private:
  std::string directory_;
};

// Code page 932 bytes as UTF-8, for readable assertions.
std::string Cp932ToUtf8(const std::string& bytes);
// UTF-8 text as code page 932 bytes.
std::string Utf8ToCp932(const std::string& text);

}  // namespace chat::testing
