// The signals that a refused write sends: SIGPIPE (a pipe whose reader has
// gone) and SIGXFSZ (a file past the file-size limit, RLIMIT_FSIZE).
#pragma once

namespace chat::platform {

// Ignores SIGPIPE and SIGXFSZ for the rest of the process, whatever the parent
// left them at. Their default action ends the process in the middle of a
// write; ignored, the write fails instead (EPIPE, EFBIG) and its caller
// decides: the response goes on without the refused bytes, the store reports
// its failure on the error page.
void IgnoreWriteSignals();

}  // namespace chat::platform
