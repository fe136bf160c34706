#include "process_end.hpp"

#include <cstdio>
#include <cstdlib>

namespace zolk {

void endProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace zolk
