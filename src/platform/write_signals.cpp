// SIGPIPE and SIGXFSZ ignored, so that a refused write fails instead of
// ending the process.
#include "platform/write_signals.h"

#include <csignal>

namespace chat::platform {

void IgnoreWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace chat::platform
