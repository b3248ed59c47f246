// The files chat-admin makes beside or from a store: never more readable
// than the store itself, since it holds every poster's mail address.
#pragma once

#include <string>

namespace chat::admin {

// Creates the empty file `path`, which must not exist, for a copy of
// the store file `store`: with the store's permission bits and, run as root,
// its owner and group (as SQLite gives them to the store's journal files).
// Run as another user, the group bits are dropped unless the user's group is
// the store's. Raises CommandFailure naming `path`.
void CreateFileLike(const std::string& path, const std::string& store);

// Creates the empty file `path` when it does not exist, with mode
// 0640 at most (the umask may narrow it): a new store is never readable by
// others, whatever the umask, and has the mode a deployed store has. An
// existing file is left as it is. Raises CommandFailure.
void CreateStoreFile(const std::string& path);

}  // namespace chat::admin
