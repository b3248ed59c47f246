// The internal-error page, written over whatever the request wrote.
#pragma once

#include "gateway/response_output.h"

namespace chat::gateway {

// Rewinds standard output (the held response), writes the error page with
// `status`, SCRIPT_NAME, ErrorMessage and WebmasterAddress, and cuts the
// output off after it, so that the page stands alone. Each step that fails
// is skipped; the writer itself raises nothing.
void WriteErrorPage(const ResponseStatus& status);

}  // namespace chat::gateway
