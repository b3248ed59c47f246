// File identity from stat.
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace chat::platform {

// stat follows a symbolic link, so this is the identity of the target; any failure gives nullopt,
// and errno is not kept.
std::optional<FileIdentity> IdentifyFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  FileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.mode = status.st_mode;
  identity.owner = status.st_uid;
  identity.group = status.st_gid;
  // Seconds and nanoseconds are both kept, since two changes within the same second differ only in
  // the nanoseconds.
  identity.change_seconds = status.st_ctim.tv_sec;
  identity.change_nanoseconds = status.st_ctim.tv_nsec;
  return identity;
}

}  // namespace chat::platform
