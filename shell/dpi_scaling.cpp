/*
 * Turns a DPI into a factor against 96, scales lengths by that factor within the unsigned range,
 * and formats the factor for the log.
 */
#include "dpi_scaling.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace zolk {

double scalingFactorForDpi(double dpi) { return (dpi > 0.0 ? dpi : kBaseDpi) / kBaseDpi; }

unsigned scaledLength(double base, double factor) {
  const double length = base * factor;
  // The negated test also catches NaN, which gives 0.
  if (!(length > 0.0)) return 0;
  if (length >= static_cast<double>(std::numeric_limits<unsigned>::max()))
    return std::numeric_limits<unsigned>::max();
  return static_cast<unsigned>(length);
}

std::string dpiLogText(double factor) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "DPI 缩放因子: %f", factor);
  if (length < 0) return {};
  // snprintf reports the untruncated length, so it is capped at what the buffer holds.
  return std::string(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

}  // namespace zolk
