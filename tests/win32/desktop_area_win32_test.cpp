// Where the window opens in the work area.

#include "app/win32/desktop_area_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "case_name.h"

namespace corvane::win32::desktop_area_win32_test {
namespace {

struct CentreCase {
  const char* name;
  RECT area;
  SIZE size;
  RECT expected;
};

void PrintTo(const CentreCase& c, std::ostream* os) { *os << c.name; }

class CentredInTest : public ::testing::TestWithParam<CentreCase> {};

TEST_P(CentredInTest, CentresAndKeepsTheCaptionInsideTheArea) {
  const CentreCase& c = GetParam();
  const RECT rect = CentredIn(c.area, c.size);
  EXPECT_EQ(rect.left, c.expected.left);
  EXPECT_EQ(rect.top, c.expected.top);
  EXPECT_EQ(rect.right, c.expected.right);
  EXPECT_EQ(rect.bottom, c.expected.bottom);
}

INSTANTIATE_TEST_SUITE_P(
    Areas, CentredInTest,
    ::testing::Values(
        CentreCase{"Fits", RECT{0, 0, 1920, 1040}, SIZE{1506, 995}, RECT{207, 22, 1713, 1017}},
        // A taskbar on the left, and a monitor left of the primary one.
        CentreCase{"OffsetArea", RECT{-1860, 40, 0, 1080}, SIZE{1000, 800},
                   RECT{-1430, 160, -430, 960}},
        CentreCase{"TooLarge", RECT{0, 0, 800, 600}, SIZE{1506, 995}, RECT{0, 0, 1506, 995}}),
    CaseName);

}  // namespace
}  // namespace corvane::win32::desktop_area_win32_test
