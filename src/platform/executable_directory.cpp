// Executable directory and name from /proc/self/exe.
#include "platform/executable_directory.h"

#include <limits.h>
#include <unistd.h>

namespace chat::platform {
namespace {

std::string ReadExecutablePath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<size_t>(n));
}

std::string ReadExecutableDirectory() {
  const std::string text = ReadExecutablePath();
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

std::string ExecutableName() {
  const std::string path = ReadExecutablePath();
  return path.substr(path.rfind('/') + 1);
}

}  // namespace chat::platform
