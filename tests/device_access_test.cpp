/*
 * Tests FindUnreachableCandidates, which walks the interfaces that a fake discovery OS reports and
 * asks a fake pass-through access about some of them, returning an AccessProblem for each path the
 * access refuses. Both fakes record what they were asked, so each test checks which paths come
 * back and which were queried at all. A path that discovery would not probe gets no question and
 * no report, even when the access would refuse it. An OS that gives no interface list yields no
 * problems.
 */
#include "device/device_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_discovery_os.h"
#include "fake_pass_through_access.h"

namespace corvane::device_access_test {
namespace {

using ::testing::ElementsAre;
using testing::FakeDiscoveryOs;

using FakeAccess = testing::FakePassThroughAccess;

// Reduces the problems to their paths so that ElementsAre can compare them in order.
std::vector<std::string> PathsOf(const std::vector<AccessProblem>& problems) {
  std::vector<std::string> paths;
  for (const AccessProblem& problem : problems) paths.push_back(problem.path);
  return paths;
}

TEST(FindUnreachableCandidatesTest, AsksOnlyAboutPathsDiscoveryWouldProbe) {
  FakeDiscoveryOs os;
  // The prefix plus 300 characters is 308 in all: the fake refuses this path, yet it appears
  // neither among the results nor among the questions, so it is dropped before any rights check.
  const std::string too_long = "usbstor:" + std::string(300, 'x');
  os.interfaces = {{WalkStep::kInterface, "disk:/dev/sda"},
                   {WalkStep::kInterface, "usbstor:/dev/sg2"},
                   {WalkStep::kInterface, "sbp2:/dev/sg4"},
                   {WalkStep::kInterface, too_long},
                   {WalkStep::kInterface, "uas-scsi:/dev/sg3"}};
  FakeAccess access;
  // Every path but the sbp2 one is refused, yet disk:/dev/sda is neither asked about nor reported,
  // and with allow_1394 false the sbp2 path is not asked about either.
  access.refused = {"usbstor:/dev/sg2", "uas-scsi:/dev/sg3", "disk:/dev/sda", too_long};

  EXPECT_THAT(PathsOf(FindUnreachableCandidates(os, access, /*allow_1394=*/false)),
              ElementsAre("usbstor:/dev/sg2", "uas-scsi:/dev/sg3"));
  // The questions follow the interface list's order, and only the two probed paths were asked.
  EXPECT_THAT(access.asked, ElementsAre("usbstor:/dev/sg2", "uas-scsi:/dev/sg3"));
}

TEST(FindUnreachableCandidatesTest, InternalDisksAreNoProblemWhateverTheRights) {
  // Without administrator rights Windows denies every disk; the system's own disks are never
  // probed, so they must not be reported as out of reach either.
  const std::string internal = R"(\\?\scsi#disk&ven_nvme#internal)";
  const std::string uas = R"(\\?\scsi#disk&ven_corvane#uas)";
  FakeDiscoveryOs os;
  os.interfaces = {{WalkStep::kInterface, internal}, {WalkStep::kInterface, uas}};
  // Only the path whose bus is kUsb is probed; the one on StorageBus::kOther is skipped before the
  // access is asked.
  os.buses = {{internal, StorageBus::kOther}, {uas, StorageBus::kUsb}};
  FakeAccess access;
  access.refused = {internal, uas};

  EXPECT_THAT(PathsOf(FindUnreachableCandidates(os, access, /*allow_1394=*/true)),
              ElementsAre(uas));
  EXPECT_THAT(access.asked, ElementsAre(uas));
}

TEST(FindUnreachableCandidatesTest, NoInterfaceListIsNoProblem) {
  FakeDiscoveryOs os;
  // has_list false means the OS gives no interface list at all; the result is an empty list, not a
  // problem.
  os.has_list = false;
  FakeAccess access;
  EXPECT_TRUE(FindUnreachableCandidates(os, access, true).empty());
}

}  // namespace
}  // namespace corvane::device_access_test
