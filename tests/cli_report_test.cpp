#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/report.h"
#include "device/device_access.h"

namespace corvane::cli {
namespace {

using ::testing::ElementsAre;

TEST(AccessProblemLinesTest, AdvisesFullRightsOnlyWhereTheyWouldHelp) {
  const AccessProblem lacking{"usbstor:/dev/sg2", "/dev/sg2", "read and write access",
                              "or join the group"};
  AccessProblem refused_anyway{"usbstor:/dev/sg3", "/dev/sg3", "access that a policy denies",
                               "ask the administrator"};
  refused_anyway.elevation_helps = false;

  EXPECT_THAT(
      AccessProblemLines({lacking}, "corvane-fw check"),
      ElementsAre("cannot send commands to the device usbstor:/dev/sg2: this process lacks read "
                  "and write access.",
                  ElevatedRunHint("corvane-fw check"), "or join the group."));
  EXPECT_THAT(
      AccessProblemLines({refused_anyway}, "corvane-fw check"),
      ElementsAre("cannot send commands to the device usbstor:/dev/sg3: this process lacks access "
                  "that a policy denies.",
                  "ask the administrator."));
  EXPECT_TRUE(AccessProblemLines({}, "corvane-fw check").empty());
}

}  // namespace
}  // namespace corvane::cli
