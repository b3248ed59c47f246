// Standard handles over POSIX descriptors.
#include "platform/standard_handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace chat::platform {

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

SystemHandle GetStdHandle(int which) {
  if (which == kStdInputHandle) return STDIN_FILENO;
  if (which == kStdOutputHandle) return STDOUT_FILENO;
  return -1;
}

long ReadHandle(SystemHandle handle, char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(handle, buffer, capacity);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

bool WriteHandle(SystemHandle handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RewindHandle(SystemHandle handle) { return ::lseek(handle, 0, SEEK_SET) == 0; }

bool TruncateHandleAtPosition(SystemHandle handle) {
  const off_t position = ::lseek(handle, 0, SEEK_CUR);
  if (position < 0) return false;
  return ::ftruncate(handle, position) == 0;
}

}  // namespace chat::platform
