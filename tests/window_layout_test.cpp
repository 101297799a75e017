/*
 * Checks the window layout table and the scaling that places it on a desktop. Each table entry
 * must be stored at the index of its own control number and fit inside the client area.
 * LayoutScale must follow the DPI and shrink the window to fit the work area, and Scaled must
 * round its results to whole pixels.
 */
#include "app/window_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

namespace corvane::window_layout_test {
namespace {

TEST(WindowLayoutTest, EachControlSitsAtItsOwnRowInsideTheClientArea) {
  for (std::size_t i = 0; i < kWindowLayout.size(); ++i) {
    const ControlLayout& layout = kWindowLayout[i];
    SCOPED_TRACE(i);
    // LayoutOf finds a control by its number.
    EXPECT_EQ(static_cast<std::size_t>(layout.control), i);
    EXPECT_GE(layout.left, 0);
    EXPECT_GE(layout.top, 0);
    // The right and bottom edges may touch the client area's edge but never pass it.
    EXPECT_LE(layout.left + layout.width, kClientWidth);
    EXPECT_LE(layout.top + layout.height, kClientHeight);
  }
}

struct ScaleCase {
  const char* name;
  int dpi;
  int work_width, work_height;
  int frame_width, frame_height;
  // The expected result, compared to within 1e-9.
  double scale;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class LayoutScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(LayoutScaleTest, FollowsTheDpiAndShrinksAlikeToFitTheWorkArea) {
  const ScaleCase& c = GetParam();
  EXPECT_NEAR(LayoutScale(c.dpi, c.work_width, c.work_height, c.frame_width, c.frame_height),
              c.scale, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, LayoutScaleTest,
    ::testing::Values(ScaleCase{"FullHdAt96Dpi", 96, 1920, 1040, 16, 39, 1.0},
                      ScaleCase{"FourKAt144Dpi", 144, 3840, 2100, 24, 58, 1.5},
                      // A 1366 x 768 laptop with its taskbar: the height decides.
                      ScaleCase{"LaptopAt96Dpi", 96, 1366, 728, 16, 39, (728.0 - 39) / 966},
                      ScaleCase{"LaptopAt120Dpi", 120, 1366, 728, 20, 48, (728.0 - 48) / 966},
                      // A narrow portrait screen: the width decides.
                      ScaleCase{"Portrait", 96, 1080, 1880, 16, 39, (1080.0 - 16) / 1500},
                      ScaleCase{"NoRoomAtAll", 96, 100, 50, 16, 39, kSmallestLayoutScale}),
    CaseName);

TEST(WindowLayoutTest, ScaledRoundsToTheNearestPixel) {
  EXPECT_EQ(Scaled(966, 1.0), 966);
  // A value exactly halfway rounds up.
  EXPECT_EQ(Scaled(150, 1.25), 188);  // 187.5
  EXPECT_EQ(Scaled(65, 0.713), 46);   // 46.3
  EXPECT_EQ(Scaled(1500, 1.5), 2250);
}

}  // namespace
}  // namespace corvane::window_layout_test
