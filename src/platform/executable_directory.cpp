// Executable directory from /proc/self/exe, read once per process.
#include "platform/executable_directory.h"

#include <limits.h>
#include <unistd.h>

namespace chat::platform {
namespace {

std::string ReadExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string text(path, static_cast<size_t>(n));
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : text.substr(0, slash);
}

}  // namespace

const std::string& ExecutableDirectory() {
  // The process runs one executable for its whole life, so a long-lived
  // process (chat.fcgi) need not read the link for every request. A link
  // that could not be read is tried again next time.
  static std::string directory;
  if (directory.empty()) directory = ReadExecutableDirectory();
  return directory;
}

}  // namespace chat::platform
