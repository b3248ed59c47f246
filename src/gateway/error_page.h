// The internal-error page, written over (or after) whatever the request wrote.
#pragma once

namespace chat::gateway {

// Rewinds standard output, writes the error page with SCRIPT_NAME,
// ErrorMessage and WebmasterAddress, and cuts a file off after it. Each step
// that fails is skipped; the writer itself raises nothing.
void WriteErrorPage();

}  // namespace chat::gateway
