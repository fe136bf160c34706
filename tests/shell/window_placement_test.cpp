#include "window_placement.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacement, CentresWithHalfTheDifferenceRoundedDown) {
  struct Case {
    int screenStart, screenLength;
    unsigned window;
    int expected;
  };
  const Case cases[] = {
      {0, 1920, 1280, 320},  {0, 1080, 720, 180},      {0, 1921, 1280, 320},  // odd difference: down
      {0, 1024, 1280, -128}, {0, 600, 720, -60},       {0, 1279, 1280, -1},   // larger than the screen
      {0, 1277, 1280, -2},   {1920, 1920, 1600, 2080},  // a screen that starts further on
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zolk::centredStart(c.screenStart, c.screenLength, c.window), c.expected)
        << c.screenStart << " " << c.screenLength << " " << c.window;
  }
}

}  // namespace
