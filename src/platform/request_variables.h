// Where a request's CGI variables are looked up: the process environment, as
// a CGI process is given them, or a block of "NAME=value" entries that the
// program installs while it serves one request (a FastCGI request's
// parameters). The deployment's own settings (CHAT_DATABASE_URL) are read
// from the process environment only, never through here.
#pragma once

namespace chat::platform {

// The value of `name` in the installed block, or in the process
// environment when none is installed; null when it is not set. The first
// entry of a name counts, as getenv takes it.
const char* GetRequestVariable(const char* name);

// Installs `block`, an array of "NAME=value" texts ending with a
// null entry, which must outlive its use; null installs the process
// environment again.
void SetRequestVariables(const char* const* block);

}  // namespace chat::platform
