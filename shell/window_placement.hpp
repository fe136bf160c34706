#pragma once

namespace zolk {

// Where a window of `windowLength` starts so that it is centred on a screen that starts at `screenStart`
// and is `screenLength` long: half the difference, rounded down, negative where the window is larger.
int centredStart(int screenStart, int screenLength, unsigned windowLength);

// What a window manager adds around the client area (its frame and title bar), in pixels.
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};

struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A window's outer rectangle, frame included, centred on the screen, and the client size that gives it.
struct CentredWindow {
  int x = 0;  // top-left of the outer rectangle
  int y = 0;
  int clientWidth = 1;
  int clientHeight = 1;
};

// Centres an outer rectangle of `outerWidth` by `outerHeight` on the screen; the client area is what is
// left inside the frame, never less than one pixel.
CentredWindow centredWindow(const ScreenArea& screen, unsigned outerWidth, unsigned outerHeight,
                            const FrameExtents& frame);

}  // namespace zolk
