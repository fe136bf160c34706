#pragma once

namespace zolk {

// Where a window of `windowLength` starts so that it is centred on a screen that starts at `screenStart`
// and is `screenLength` long: half the difference, rounded down, negative where the window is larger.
int centredStart(int screenStart, int screenLength, unsigned windowLength);

}  // namespace zolk
