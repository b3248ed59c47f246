// What tells a file apart from another one put at the same path, and from
// itself before it was written or its permissions were changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace chat::platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // type and permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  // The status change time: any write to the file, and any change of its
  // permissions, owner or links, moves it.
  std::int64_t change_seconds = 0;
  std::int64_t change_nanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (a link followed); nullopt
// when it cannot be examined (missing, or a directory on the way refuses).
std::optional<FileIdentity> IdentifyFile(const std::string& path);

}  // namespace chat::platform
