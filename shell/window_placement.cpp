#include "window_placement.hpp"

namespace zolk {

int centredStart(int screenStart, int screenLength, unsigned windowLength) {
  const long long difference = static_cast<long long>(screenLength) - windowLength;
  // Floor division: -3 / 2 gives -2, where C++ division would give -1.
  const long long half = difference >= 0 ? difference / 2 : -((-difference + 1) / 2);
  return static_cast<int>(screenStart + half);
}

}  // namespace zolk
