/*
 * Table tests for the centring arithmetic: centredStart on one axis, and centredWindow, which
 * centres the outer rectangle, frame included, on a screen area and gives the client size left
 * inside the frame.
 */
#include "window_placement.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(WindowPlacement, CentresWithHalfTheDifferenceRoundedDown) {
  struct Case {
    int screenStart, screenLength;
    unsigned window;
    int expected;
  };
  // Half the difference is rounded towards negative infinity, not towards zero: 1921 − 1280 = 641
  // gives 320, 1279 − 1280 = −1 gives −1, and −3 gives −2. The start is added: 1920 + (1920 −
  // 1600) / 2 = 2080.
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

TEST(WindowPlacement, CentresTheOuterRectangleAndLeavesTheClientAreaInsideTheFrame) {
  struct Case {
    zolk::ScreenArea screen;
    unsigned width, height;
    zolk::FrameExtents frame;
    zolk::CentredWindow expected;
  };
  // The requested size is the outer one. With frame 1, 1, 20, 5 the client is 1280 − 2 = 1278 by
  // 720 − 25 = 695, placed at 320, 180. In the last case the frame outgrows the window, so the
  // client comes out as 1 by 1.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, 1280, 720, {}, {320, 180, 1280, 720}},                 // no frame
      {{0, 0, 1920, 1080}, 1280, 720, {1, 1, 20, 5}, {320, 180, 1278, 695}},      // openbox at 96 DPI
      {{0, 0, 1920, 1080}, 1600, 900, {1, 1, 22, 5}, {160, 90, 1598, 873}},       // and at 120 DPI
      {{0, 0, 1024, 600}, 1600, 900, {1, 1, 20, 5}, {-288, -150, 1598, 875}},     // larger than the screen
      {{1920, 0, 1920, 1080}, 1280, 720, {4, 4, 30, 4}, {2240, 180, 1272, 686}},  // a screen further on
      {{0, 0, 1920, 1080}, 10, 10, {8, 8, 30, 8}, {955, 535, 1, 1}},              // frame larger than it
  };
  for (const Case& c : cases) {
    const zolk::CentredWindow placed = zolk::centredWindow(c.screen, c.width, c.height, c.frame);
    EXPECT_EQ((std::array{placed.x, placed.y, placed.clientWidth, placed.clientHeight}),
              (std::array{c.expected.x, c.expected.y, c.expected.clientWidth, c.expected.clientHeight}))
        << c.width << "x" << c.height << " frame " << c.frame.left << "," << c.frame.right << ","
        << c.frame.top << "," << c.frame.bottom;
  }
}

}  // namespace
