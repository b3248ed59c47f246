// The running program's executable file: the directory that holds it, and
// its name.
#pragma once

#include <string>

namespace chat::platform {

// The directory of /proc/self/exe, without a trailing "/";
// the empty text when the link cannot be read. Read on the first call that
// succeeds and kept for the life of the process.
const std::string& ExecutableDirectory();

// The file name of /proc/self/exe ("chat.cgi"), what a log line names the
// program by; the empty text when the link cannot be read.
std::string ExecutableName();

}  // namespace chat::platform
