#include "process_end.hpp"

#include "output_log.hpp"

#include <cstdio>
#include <cstdlib>

namespace zolk {

void endProcess(int status) {
  // The local server's queued request-log lines and the C streams are written out first. Then _Exit, not
  // exit: the server and the web engine's threads are still running, and the exit-time handlers (static
  // destructors among them) could wait on them or pull state from under them.
  flushOutput();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace zolk
