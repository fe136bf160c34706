/*
 * Centres a window's outer rectangle on a screen and works out the client size left inside the
 * window manager's frame. Sums are taken in long long, so unsigned sizes beyond int and negative
 * differences neither wrap nor overflow.
 */
#include "window_placement.hpp"

#include <algorithm>
#include <climits>

namespace zolk {

namespace {

int clientLength(unsigned outer, int frameBefore, int frameAfter) {
  // Example: an outer width of 800 with frames of 4 and 4 leaves 796. A frame wider than the
  // window gives a negative length, which is clamped up to one pixel.
  const long long length = static_cast<long long>(outer) - frameBefore - frameAfter;
  return static_cast<int>(std::clamp<long long>(length, 1, INT_MAX));
}

}  // namespace

int centredStart(int screenStart, int screenLength, unsigned windowLength) {
  const long long difference = static_cast<long long>(screenLength) - windowLength;
  // Floor division: -3 / 2 gives -2, where C++ division would give -1.
  const long long half = difference >= 0 ? difference / 2 : -((-difference + 1) / 2);
  return static_cast<int>(screenStart + half);
}

CentredWindow centredWindow(const ScreenArea& screen, unsigned outerWidth, unsigned outerHeight,
                            const FrameExtents& frame) {
  return {
      centredStart(screen.x, screen.width, outerWidth), centredStart(screen.y, screen.height, outerHeight),
      clientLength(outerWidth, frame.left, frame.right), clientLength(outerHeight, frame.top, frame.bottom)};
}

}  // namespace zolk
