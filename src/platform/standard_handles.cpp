// Standard handles over POSIX descriptors and the program's own streams.
#include "platform/standard_handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace chat::platform {
namespace {

// The handles that GetStdHandle returns and SetStdHandle replaces. They start as descriptors 0, 1
// and 2, are shared by the whole process, and stay replaced until the next SetStdHandle for the
// same request.
SystemHandle std_input = STDIN_FILENO;
SystemHandle std_output = STDOUT_FILENO;
SystemHandle std_error = STDERR_FILENO;

}  // namespace

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only a descriptor that fcntl reports as EBADF (not open) is filled. An open descriptor, or
    // any other fcntl failure, leaves it as it is.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor. Descriptors below fd were handled on earlier rounds,
    // so with fd free it normally returns fd itself and nothing is moved. If open fails, fd stays
    // closed.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// A request other than the three known ones gets -1, which converts to a handle with neither
// descriptor nor stream.
SystemHandle GetStdHandle(int which) {
  if (which == kStdInputHandle) return std_input;
  if (which == kStdOutputHandle) return std_output;
  if (which == kStdErrorHandle) return std_error;
  return -1;
}

bool SetStdHandle(int which, SystemHandle handle) {
  if (which == kStdInputHandle)
    std_input = handle;
  else if (which == kStdOutputHandle)
    std_output = handle;
  else if (which == kStdErrorHandle)
    std_error = handle;
  else
    return false;
  return true;
}

long ReadHandle(SystemHandle handle, char* buffer, std::size_t capacity) {
  // A held stream takes precedence; the descriptor is used only when the handle holds no stream.
  if (handle.stream() != nullptr) return handle.stream()->Read(buffer, capacity);
  for (;;) {
    const ssize_t n = ::read(handle.descriptor(), buffer, capacity);
    if (n >= 0) return static_cast<long>(n);
    // An interrupted read is retried. Any other error returns -1 with errno as read left it.
    if (errno != EINTR) return -1;
  }
}

bool WriteHandle(SystemHandle handle, std::string_view bytes) {
  if (handle.stream() != nullptr) return handle.stream()->Write(bytes);
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle.descriptor(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write advances past what was taken. For example, 10 bytes with write returning 4
    // leaves 6 for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RewindHandle(SystemHandle handle) {
  if (handle.stream() != nullptr) return handle.stream()->Rewind();
  // lseek returns the new offset, so success is exactly 0. A pipe or socket makes it return -1.
  return ::lseek(handle.descriptor(), 0, SEEK_SET) == 0;
}

bool TruncateHandleAtPosition(SystemHandle handle) {
  if (handle.stream() != nullptr) return handle.stream()->TruncateAtPosition();
  // The current offset is the write position. For example, after rewinding and writing 100 bytes
  // over a 300-byte file, ftruncate drops the last 200.
  const off_t position = ::lseek(handle.descriptor(), 0, SEEK_CUR);
  if (position < 0) return false;
  return ::ftruncate(handle.descriptor(), position) == 0;
}

}  // namespace chat::platform
