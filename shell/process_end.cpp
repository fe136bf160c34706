#include "process_end.hpp"

#include <cstdlib>

namespace zolk {

void endProcess(int status) {
  // exit, not _Exit: the exit-time handlers write out what the local server still holds queued for
  // standard output (its last request-log lines) and flush the C streams.
  std::exit(status);
}

}  // namespace zolk
