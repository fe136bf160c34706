#pragma once

#include <string>

namespace zolk {

// The DPI that counts as 100 %.
inline constexpr double kBaseDpi = 96.0;

// The system DPI divided by 96; a DPI that is unset (zero or less) counts as 96.
double scalingFactorForDpi(double dpi);

// A base length times the factor, cut towards zero (1280 at 110 DPI gives 1466).
unsigned scaledLength(double base, double factor);

// The start-up report of the factor: "DPI 缩放因子: " and the factor with six digits after the point.
std::string dpiLogText(double factor);

}  // namespace zolk
