// The directory that holds the running program's executable file.
#pragma once

#include <string>

namespace chat::platform {

// The directory of /proc/self/exe, without a trailing "/";
// the empty text when the link cannot be read.
std::string ExecutableDirectory();

}  // namespace chat::platform
