// A FastCGI client for the tests, benchmarks and fuzzing of chat.fcgi: it
// starts the responder as a process manager does (a listening Unix socket on
// its descriptor 0) and sends requests as a web server does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace chat::fastcgi {

struct Request {
  // The CGI variables, sent as the request's parameters in this order.
  std::vector<std::pair<std::string, std::string>> params;
  // Sent as the request's input, in records of at most `input_record_size`
  // bytes, then the end of input.
  std::string body;
  std::size_t input_record_size = 65535;
  // The end of input is never sent: a sender that stalls after the body.
  bool hold_input_open = false;
};

struct Response {
  std::string output;  // the bytes of the output stream
  std::string errors;  // the bytes of the error stream
  std::uint32_t app_status = 0;
  int protocol_status = -1;
  bool ended = false;  // the request's end arrived before the connection closed
  // The bytes of `output` that had arrived before the read that brought the
  // request's end: all of it when the answer was sent before the responder
  // finished with the request.
  std::size_t output_before_end = 0;
};

// One connection to a responder, kept open for several requests when the
// responder keeps it.
class Connection {
 public:
  // Connects to the Unix socket at `path`; throws
  // std::system_error when it cannot.
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends `request` (asking the responder to keep the connection
  // when `keep_connection`) and reads until its end or the connection's;
  // writes and reads at once, so that a responder that answers before
  // reading all of the input holds nothing up. Throws std::system_error on
  // a failure of the socket.
  Response Send(const Request& request, bool keep_connection = false);

 private:
  int socket_ = -1;
  std::uint16_t next_id_ = 1;
};

// Sends `request` on a new connection to `path`.
Response SendOnce(const std::string& path, const Request& request);

// The request's parameters of a GET, or of a url-encoded POST of `body`,
// to SCRIPT_NAME `script`.
Request GetRequest(const std::string& query = "", const std::string& script = "/chat.cgi");
Request PostRequest(const std::string& body, const std::string& query = "", const std::string& script = "/chat.cgi");

struct ResponderOptions {
  // The process's whole environment (nothing is inherited).
  std::map<std::string, std::string> environment;
  // Run as this user and group (from root), when set.
  std::optional<std::pair<uid_t, gid_t>> user;
};

// A responder process, started on a new listening socket and killed when the
// object goes.
class Responder {
 public:
  // Binds and listens on the Unix socket `socket_path` and starts
  // `program` with it as descriptor 0, /dev/null as 1 and the caller's 2.
  Responder(const std::string& program, const std::string& socket_path, const ResponderOptions& options = {});
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& socket_path() const { return socket_path_; }
  Response Send(const Request& request) const { return SendOnce(socket_path_, request); }
  // True while the process has not ended (collects it when it has).
  bool Running();
  // The process's resident and peak resident memory in kB, from
  // /proc; {-1, -1} when it cannot be read.
  std::pair<long, long> ResidentKilobytes() const;

 private:
  std::string socket_path_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

}  // namespace chat::fastcgi
