// The JSON documents of corvane-fw for devices it cannot reach.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "app/cli/report.h"
#include "device/device_access.h"

namespace corvane::cli {
namespace {

AccessProblem NoRights(std::string path) {
  return {path, "/dev/sg2", "read and write access to /dev/sg2", "or join the group \"disk\""};
}

AccessProblem Busy(std::string path) {
  AccessProblem problem{path, "/dev/sg3", "", ""};
  problem.kind = AccessProblemKind::kBusy;
  return problem;
}

TEST(AccessJsonTest, NamesEachDeviceAndWhatStandsInTheWay) {
  const nlohmann::ordered_json document =
      AccessJson({NoRights("usbstor:/dev/sg2"), Busy("usbstor:/dev/sg3")}, "run it as root");
  EXPECT_EQ(document["format"], 1);
  EXPECT_EQ(document["outcome"], "no_rights");
  EXPECT_EQ(document["hint"], "run it as root");
  ASSERT_EQ(document["problems"].size(), 2u);
  EXPECT_EQ(document["problems"][0]["path"], "usbstor:/dev/sg2");
  EXPECT_EQ(document["problems"][0]["problem"], "no_rights");
  EXPECT_EQ(document["problems"][0]["missing"], "read and write access to /dev/sg2");
  EXPECT_EQ(document["problems"][1]["problem"], "busy");
  EXPECT_TRUE(document["problems"][1]["missing"].is_null());
  EXPECT_TRUE(document["problems"][1]["remedy"].is_null());
}

TEST(AccessJsonTest, OnlyBusyDevicesAreNoRightsProblem) {
  const nlohmann::ordered_json document = AccessJson({Busy("usbstor:/dev/sg3")}, "");
  EXPECT_EQ(document["outcome"], "device_busy");
  EXPECT_TRUE(document["hint"].is_null());
}

}  // namespace
}  // namespace corvane::cli
