// The directory that holds the running program's executable file.
#pragma once

#include <string>

namespace chat::platform {

// The directory of /proc/self/exe, without a trailing "/";
// the empty text when the link cannot be read. Read on the first call that
// succeeds and kept for the life of the process.
const std::string& ExecutableDirectory();

}  // namespace chat::platform
