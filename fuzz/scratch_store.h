// Fuzzing support: the scratch store the board's fuzz targets serve from.
#pragma once

#include <string>

namespace chat::fuzzing {

// Aborts with `what` and the system's error when `ok` is false.
void Check(bool ok, const char* what);

// Makes a directory under $TMPDIR (or /tmp) named after `name`,
// removed when the process exits, with a store of 25 messages (so that
// paging has pages to walk), points the board at it through the process
// environment's CHAT_DATABASE_URL, as a deployment does, and gives the
// directory.
std::string MakeScratchStore(const std::string& name);

}  // namespace chat::fuzzing
