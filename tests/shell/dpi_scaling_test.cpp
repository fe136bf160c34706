#include "dpi_scaling.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DpiScaling, FactorAndWindowSizeAtCommonDpis) {
  struct Case {
    double dpi;
    const char* logText;
    unsigned width, height;
  };
  const Case cases[] = {
      {96, "DPI 缩放因子: 1.000000", 1280, 720},   {110, "DPI 缩放因子: 1.145833", 1466, 825},
      {120, "DPI 缩放因子: 1.250000", 1600, 900},  {144, "DPI 缩放因子: 1.500000", 1920, 1080},
      {168, "DPI 缩放因子: 1.750000", 2240, 1260}, {192, "DPI 缩放因子: 2.000000", 2560, 1440},
  };
  for (const Case& c : cases) {
    const double factor = zolk::scalingFactorForDpi(c.dpi);
    EXPECT_EQ(zolk::dpiLogText(factor), c.logText) << c.dpi;
    EXPECT_EQ(zolk::scaledLength(1280.0, factor), c.width) << c.dpi;
    EXPECT_EQ(zolk::scaledLength(720.0, factor), c.height) << c.dpi;
  }
}

TEST(DpiScaling, UnsetDpiCountsAs96) {
  EXPECT_EQ(zolk::scalingFactorForDpi(0), 1.0);
  EXPECT_EQ(zolk::scalingFactorForDpi(-1), 1.0);
}

TEST(DpiScaling, ScaledLengthCutsTowardsZeroAndStaysInRange) {
  EXPECT_EQ(zolk::scaledLength(1280.0, 0.9999), 1279u);
  EXPECT_EQ(zolk::scaledLength(1280.0, 0.0), 0u);
  EXPECT_EQ(zolk::scaledLength(1280.0, -1.0), 0u);
  EXPECT_EQ(zolk::scaledLength(1280.0, 1e30), 0xffffffffu);
}

}  // namespace
