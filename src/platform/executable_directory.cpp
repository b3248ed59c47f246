// Executable directory from /proc/self/exe.
#include "platform/executable_directory.h"

#include <limits.h>
#include <unistd.h>

namespace chat::platform {

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string text(path, static_cast<size_t>(n));
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : text.substr(0, slash);
}

}  // namespace chat::platform
