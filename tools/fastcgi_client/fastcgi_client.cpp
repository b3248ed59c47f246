// The FastCGI client: records as the FastCGI 1.0 protocol lays them out.
#include "fastcgi_client.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <system_error>

extern char** environ;

namespace chat::fastcgi {
namespace {

// Record type codes as they appear in header byte 1; the client builds only begin, params and
// stdin records, and reads only stdout, stderr and end records.
enum RecordType : std::uint8_t {
  kBeginRequest = 1,
  kEndRequest = 3,
  kParams = 4,
  kStdin = 5,
  kStdout = 6,
  kStderr = 7,
};
constexpr std::uint16_t kResponderRole = 1;
constexpr std::uint8_t kKeepConnection = 1;
// The record header gives content length two bytes, so 65535 is the largest content a single
// record can carry.
constexpr std::size_t kMaxRecordContent = 65535;

// Reads errno when it throws, so callers that save errno around close() and restore it report the
// original failure.
[[noreturn]] void ThrowSystemError(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Header: version 1, type, request id big-endian, content length big-endian, padding length,
// reserved zero. Padding rounds the record to a multiple of 8: 13 content bytes give (8 - 5) % 8 =
// 3 padding bytes, 24 in all. Content over 65535 bytes would have its length truncated, so callers
// must split it first.
void AppendRecord(std::string& out, std::uint8_t type, std::uint16_t id, std::string_view content) {
  const std::uint8_t padding = static_cast<std::uint8_t>((8 - content.size() % 8) % 8);
  const char header[8] = {1,
                          static_cast<char>(type),
                          static_cast<char>(id >> 8),
                          static_cast<char>(id & 0xFF),
                          static_cast<char>(content.size() >> 8),
                          static_cast<char>(content.size() & 0xFF),
                          static_cast<char>(padding),
                          0};
  out.append(header, sizeof header);
  out.append(content);
  out.append(padding, '\0');
}

// A stream's content in records of at most `size` bytes, then its empty end
// record.
void AppendStream(std::string& out, std::uint8_t type, std::uint16_t id, std::string_view content,
                  std::size_t size, bool end = true) {
  // A size of 0 becomes 1 so the loop advances, and anything above 65535 is capped. For example, a
  // 10-byte body with size 4 gives records of 4, 4 and 2 bytes, then the empty end record.
  size = std::max<std::size_t>(1, std::min(size, kMaxRecordContent));
  for (std::size_t at = 0; at < content.size(); at += size) AppendRecord(out, type, id, content.substr(at, size));
  if (end) AppendRecord(out, type, id, {});
}

// Under 128 the length is one byte. Otherwise it is four big-endian bytes with the top bit set, so
// 300 becomes 0x80 0x00 0x01 0x2C.
void AppendLength(std::string& out, std::size_t length) {
  if (length < 128) {
    out.push_back(static_cast<char>(length));
  } else {
    out.push_back(static_cast<char>(0x80 | ((length >> 24) & 0x7F)));
    out.push_back(static_cast<char>((length >> 16) & 0xFF));
    out.push_back(static_cast<char>((length >> 8) & 0xFF));
    out.push_back(static_cast<char>(length & 0xFF));
  }
}

std::string EncodeRequest(const Request& request, std::uint16_t id, bool keep_connection) {
  std::string out;
  // Begin-request body: the role as a big-endian 16-bit value in bytes 0 and 1, the flags in byte
  // 2, and the remaining five bytes zero-filled by the aggregate initializer.
  const char begin[8] = {0, static_cast<char>(kResponderRole), static_cast<char>(keep_connection ? kKeepConnection : 0)};
  AppendRecord(out, kBeginRequest, id, std::string_view(begin, sizeof begin));
  std::string params;
  for (const auto& [name, value] : request.params) {
    AppendLength(params, name.size());
    AppendLength(params, value.size());
    params += name;
    params += value;
  }
  // The params stream is always closed by an empty record, even when there are no parameters.
  AppendStream(out, kParams, id, params, kMaxRecordContent);
  AppendStream(out, kStdin, id, request.body, request.input_record_size, !request.hold_input_open);
  return out;
}

// Takes whole records off the front of `pending` into `response`; true once
// the request's end has arrived.
bool TakeRecords(std::string& pending, std::uint16_t id, Response& response) {
  for (;;) {
    if (pending.size() < 8) return false;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(pending[i]); };
    // Length and padding are read before the whole record is known to be present, so a partial
    // record waits for the next read.
    const std::size_t length = (std::size_t{byte(4)} << 8) | byte(5);
    const std::size_t total = 8 + length + byte(6);
    if (pending.size() < total) return false;
    const std::uint8_t type = byte(1);
    const std::uint16_t record_id = static_cast<std::uint16_t>((byte(2) << 8) | byte(3));
    const std::string_view content(pending.data() + 8, length);
    bool ended = false;
    // Records for other ids, including management records with id 0, and unknown types are
    // consumed and dropped.
    if (record_id == id) {
      if (type == kStdout) {
        response.output.append(content);
      } else if (type == kStderr) {
        response.errors.append(content);
      } else if (type == kEndRequest && length >= 5) {
        response.app_status = (std::uint32_t{byte(8)} << 24) | (std::uint32_t{byte(9)} << 16) |
                              (std::uint32_t{byte(10)} << 8) | byte(11);
        response.protocol_status = byte(12);
        ended = true;
      }
    }
    // The `content` view points into `pending`, so it is used up before the erase.
    pending.erase(0, total);
    if (ended) return true;
  }
}

void AddPair(Request& request, const std::string& name, const std::string& value) {
  // Appends, so repeated names are all sent, in the order added.
  request.params.emplace_back(name, value);
}

}  // namespace

Connection::Connection(const std::string& path) {
  socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) ThrowSystemError("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Longer paths are cut to fit. The zeroed address keeps sun_path terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close() may change errno, so it is saved and restored for the exception.
    const int error = errno;
    ::close(socket_);
    errno = error;
    ThrowSystemError("connect");
  }
  ::fcntl(socket_, F_SETFL, O_NONBLOCK);
}

Connection::~Connection() {
  if (socket_ >= 0) ::close(socket_);
}

Response Connection::Send(const Request& request, bool keep_connection) {
  const std::uint16_t id = next_id_;
  // Ids cycle through 1..65535 and skip 0, which the protocol reserves for management records:
  // after 65535, 65535 % 65535 + 1 gives 1.
  next_id_ = static_cast<std::uint16_t>(next_id_ % 65535 + 1);
  const std::string out = EncodeRequest(request, id, keep_connection);
  std::size_t written = 0;
  std::string pending;
  Response response;
  char buffer[65536];
  for (;;) {
    // POLLOUT is asked for only while bytes remain to send, so after the last write poll waits for
    // input alone. The timeout of -1 blocks until the socket is ready.
    pollfd socket{socket_, static_cast<short>(POLLIN | (written < out.size() ? POLLOUT : 0)), 0};
    if (::poll(&socket, 1, -1) < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("poll");
    }
    if ((socket.revents & POLLOUT) != 0) {
      const ssize_t n = ::send(socket_, out.data() + written, out.size() - written, MSG_NOSIGNAL);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A responder that has closed the connection reads no more.
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = out.size();
    }
    if ((socket.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // A read of 0 means the responder closed the connection. The response returns with `ended`
      // still false.
      if (n <= 0) return response;
      pending.append(buffer, static_cast<std::size_t>(n));
      // For example, if 100 output bytes had arrived and this read brings 50 more plus the end,
      // `output_before_end` is 100.
      const std::size_t output_before = response.output.size();
      if (TakeRecords(pending, id, response)) {
        response.output_before_end = output_before;
        response.ended = true;
        return response;
      }
    }
  }
}

Response SendOnce(const std::string& path, const Request& request) {
  // The connection closes when this returns, and `keep_connection` stays false.
  Connection connection(path);
  return connection.Send(request);
}

Request GetRequest(const std::string& query, const std::string& script) {
  Request request;
  AddPair(request, "REQUEST_METHOD", "GET");
  AddPair(request, "SCRIPT_NAME", script);
  AddPair(request, "QUERY_STRING", query);
  return request;
}

Request PostRequest(const std::string& body, const std::string& query, const std::string& script) {
  Request request;
  AddPair(request, "REQUEST_METHOD", "POST");
  AddPair(request, "SCRIPT_NAME", script);
  AddPair(request, "QUERY_STRING", query);
  AddPair(request, "CONTENT_TYPE", "application/x-www-form-urlencoded");
  AddPair(request, "CONTENT_LENGTH", std::to_string(body.size()));
  request.body = body;
  return request;
}

Responder::Responder(const std::string& program, const std::string& socket_path, const ResponderOptions& options)
    : socket_path_(socket_path) {
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0) ThrowSystemError("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ::unlink(socket_path.c_str());
  // Bind fails on an existing path, hence the unlink before it. A listen failure is also reported
  // as "bind".
  if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listening, 128) != 0) {
    const int error = errno;
    ::close(listening);
    errno = error;
    ThrowSystemError("bind");
  }
  // Gives the socket file to the user the child will run as.
  if (options.user) ::chown(socket_path.c_str(), options.user->first, options.user->second);

  // Everything the child needs is made before fork.
  std::map<std::string, std::string> environment = options.environment;
  // Sanitizer settings pass through from this process unless the options set their own.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name); value != nullptr && !environment.count(name)) environment[name] = value;
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // `envp` points into `entries`' buffers, so `entries` must outlive the exec. Building everything
  // here leaves the child only system calls between fork and exec.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program_copy = program;
  char* argv[] = {program_copy.data(), nullptr};

  pid_ = ::fork();
  if (pid_ < 0) ThrowSystemError("fork");
  // The listening socket is created close-on-exec, but the copy made by dup2 on descriptor 0 is
  // not, so only that copy reaches the program.
  if (pid_ == 0) {
    ::dup2(listening, 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    // Groups and the group id are dropped before setuid, which would remove the right to change
    // them. Exit 126 marks a failed drop, 127 a failed exec.
    if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->second) != 0 ||
                         ::setuid(options.user->first) != 0))
      ::_exit(126);
    ::execve(program_copy.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(listening);
}

Responder::~Responder() {
  // Running() collects a child that has already ended. Otherwise it is killed and waited for so
  // that no zombie remains.
  if (Running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::unlink(socket_path_.c_str());
}

bool Responder::Running() {
  // Once collected, the pid cannot be waited for again, so the result is cached.
  if (ended_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

std::pair<long, long> Responder::ResidentKilobytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  long resident = -1;
  long peak = -1;
  std::string key;
  // Status lines look like "VmRSS: 1234 kB". Each key is read, then the number when it matches,
  // and the rest of the line is skipped. A missing file leaves both values at -1.
  while (status >> key) {
    if (key == "VmRSS:") status >> resident;
    else if (key == "VmHWM:") status >> peak;
    status.ignore(1 << 20, '\n');
  }
  return {resident, peak};
}

}  // namespace chat::fastcgi
