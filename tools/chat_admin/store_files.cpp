// Creating store files with the permissions they must have from the start:
// a file first made readable and then narrowed would be open to anyone who
// opened it meanwhile.
#include "store_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "command_line.h"

namespace chat::admin {
namespace {

[[noreturn]] void Fail(const std::string& path) { throw CommandFailure(path + ": " + std::strerror(errno)); }

// Closes the descriptor on every path.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

void CreateFileLike(const std::string& path, const std::string& store) {
  struct stat original {};
  if (stat(store.c_str(), &original) != 0) throw CommandFailure("store " + store + ": " + std::strerror(errno));
  mode_t mode = original.st_mode & 0666;
  const bool root = geteuid() == 0;
  if (!root && getegid() != original.st_gid) mode &= ~static_cast<mode_t>(0070);
  // Made with no permission at all, then given the store's: the umask can
  // only narrow, never widen, and nobody can open it in between.
  const Descriptor file{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0)};
  if (file.fd < 0) Fail(path);
  if (root && fchown(file.fd, original.st_uid, original.st_gid) != 0) Fail(path);
  if (fchmod(file.fd, mode) != 0) Fail(path);
}

void CreateStoreFile(const std::string& path) {
  const Descriptor file{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640)};
  if (file.fd < 0 && errno != EEXIST) Fail(path);
}

}  // namespace chat::admin
