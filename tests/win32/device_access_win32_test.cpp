/*
 * Checks how a denied device open is explained: unelevated, the missing piece is administrator
 * rights and elevation may help; elevated yet still denied, the blame goes to the
 * removable-storage policy.
 */
#include "device/device_access_win32.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::device_access_win32_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPath = R"(\\?\usbstor#disk&ven_corvane&prod_luma#0001#{53f56307})";

TEST(AccessDeniedProblemTest, WithoutElevationAdministratorRightsAreWhatIsMissing) {
  const AccessProblem problem = AccessDeniedProblem(kPath, /*elevated=*/false);
  EXPECT_EQ(problem.path, kPath);
  EXPECT_THAT(problem.missing, HasSubstr("administrator rights"));
  EXPECT_TRUE(problem.elevation_helps);
  // Without elevation no remedy text is given; elevation_helps carries that advice instead.
  EXPECT_EQ(problem.remedy, "");
}

TEST(AccessDeniedProblemTest, AnElevatedProcessStillDeniedIsToldAboutThePolicy) {
  const AccessProblem problem = AccessDeniedProblem(kPath, /*elevated=*/true);
  EXPECT_EQ(problem.path, kPath);
  EXPECT_THAT(problem.missing, HasSubstr("removable-storage policy"));
  EXPECT_THAT(problem.missing, Not(HasSubstr("administrator rights")));
  EXPECT_FALSE(problem.elevation_helps);
  EXPECT_THAT(problem.remedy, HasSubstr("does not help"));
}

}  // namespace
}  // namespace corvane::device_access_win32_test
