#pragma once

namespace zolk {

// The system's DPI scaling factor, as GTK reports the display's DPI (see scalingFactorForDpi).
double getDPIScalingFactor();

}  // namespace zolk
