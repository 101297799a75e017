/*
 * Tests LinuxDiscoveryOs against a sysfs tree and mountinfo file stored with the tests, never the
 * running machine. The tests cover five things: the walk naming each disk as transport and node,
 * FindBridgeDevices probing through a fake transport, device numbers parsed from node paths or
 * transport paths, the mount points gathered for a whole disk, and GetDriveLetters. Each test
 * builds its own LinuxDiscoveryOs from FixtureRoots, so none shares state with another.
 */
#include "device/discovery_os_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "case_name.h"
#include "device/discovery.h"
#include "fake_transport.h"

namespace corvane::discovery_os_linux_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fixture machine: a USB mass-storage disk (sdb, two partitions), a UAS disk (sdc), a
// FireWire disk (sdd), an internal SATA disk without an sg node (sda), an NVMe disk (nvme0n1), an
// optical drive (sr0) and a loop device.
LinuxDiscoveryRoots FixtureRoots() {
  // CORVANE_TEST_DATA_DIR is set by the build.
  const std::filesystem::path fixture =
      std::filesystem::path(CORVANE_TEST_DATA_DIR) / "sysfs-fixture";
  return {fixture / "sys", fixture / "mountinfo"};
}

// Collects names until Next returns anything but kInterface. A walk that could not start yields an
// empty list.
std::vector<std::string> WalkAll(DiscoveryOs& os) {
  std::vector<std::string> paths;
  auto walk = os.WalkDiskInterfaces();
  std::string path;
  while (walk && walk->Next(path) == WalkStep::kInterface) paths.push_back(path);
  return paths;
}

TEST(LinuxDiscoveryOsTest, NamesEachDiskByTransportAndNode) {
  LinuxDiscoveryOs os(FixtureRoots());
  // The two internal disks are named by block node under "disk:". The bridge disks are named by sg
  // node under their transport. The optical drive and the loop device are not listed.
  EXPECT_THAT(WalkAll(os), ElementsAre("disk:/dev/nvme0n1", "disk:/dev/sda", "usbstor:/dev/sg2",
                                       "uas-scsi:/dev/sg3", "sbp2:/dev/sg4"));
}

TEST(LinuxDiscoveryOsTest, MissingSysfsIsAnEmptyWalk) {
  // Missing roots are no error: the walk is empty.
  LinuxDiscoveryOs os({"/nonexistent/sys", "/nonexistent/mountinfo"});
  EXPECT_THAT(WalkAll(os), IsEmpty());
}

TEST(LinuxDiscoveryOsTest, PortableRulesProbeOnlyBridgeTransports) {
  LinuxDiscoveryOs os(FixtureRoots());
  // Each pass gets a fresh FakeTransport, so the probes recorded are those of that pass alone.
  for (const bool allow_1394 : {true, false}) {
    testing::FakeTransport transport;  // every device answers
    std::array<PathSlot, kScanPathSlots> slots{};

    // Returns how many slots it filled, in order from the first.
    const std::size_t count = FindBridgeDevices(transport, os, slots, allow_1394);

    std::vector<std::string> found;
    for (std::size_t i = 0; i < count; ++i) found.emplace_back(slots[i].data());
    std::set<std::string> probed;
    for (const auto& request : transport.requests) probed.insert(request.path);
    if (allow_1394) {
      EXPECT_THAT(found, ElementsAre("usbstor:/dev/sg2", "uas-scsi:/dev/sg3", "sbp2:/dev/sg4"));
    } else {
      EXPECT_THAT(found, ElementsAre("usbstor:/dev/sg2", "uas-scsi:/dev/sg3"));
    }
    // Only the found paths were probed. The disk: entries are never probed, and with allow_1394
    // false neither is the sbp2 disk.
    EXPECT_EQ(probed, std::set<std::string>(found.begin(), found.end()));
  }
}

struct NumberCase {
  const char* name;
  const char* path;
  bool found;
  StorageDeviceNumber number;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class LinuxDeviceNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LinuxDeviceNumberTest, WholeDiskMajorMinorAndPartition) {
  LinuxDiscoveryOs os(FixtureRoots());
  // Nonzero values in every field show which ones GetDeviceNumber overwrote.
  StorageDeviceNumber number{99, 99, 99};
  ASSERT_EQ(os.GetDeviceNumber(GetParam().path, number), GetParam().found);
  if (!GetParam().found) return;
  EXPECT_EQ(number.device_type, GetParam().number.device_type);
  EXPECT_EQ(number.device_number, GetParam().number.device_number);
  EXPECT_EQ(number.partition_number, GetParam().number.partition_number);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LinuxDeviceNumberTest,
    ::testing::Values(NumberCase{"SgNodeInAPath", "usbstor:/dev/sg2", true, {8, 16, 0}},
                      NumberCase{"SgNode", "/dev/sg2", true, {8, 16, 0}},
                      NumberCase{"BlockNode", "/dev/sdb", true, {8, 16, 0}},
                      NumberCase{"Partition", "/dev/sdb2", true, {8, 16, 2}},
                      NumberCase{"BlockNodeInAPath", "disk:/dev/sda", true, {8, 0, 0}},
                      NumberCase{"NvmePartition", "/dev/nvme0n1p1", true, {259, 0, 1}},
                      NumberCase{"OpticalDrive", "/dev/sr0", false, {}},
                      NumberCase{"NoSuchDisk", "/dev/sdz", false, {}},
                      NumberCase{"Empty", "", false, {}}),
    CaseName);

TEST(LinuxDiscoveryOsTest, MountPointsOfEachDisk) {
  LinuxDiscoveryOs os(FixtureRoots());
  // Both partitions, a blank in a mount point, and a bind mount of the same partition.
  EXPECT_THAT(os.MountPointsOf("usbstor:/dev/sg2"),
              ElementsAre("/media/user/CORVANE", "/media/user/My Disk", "/srv/photos"));
  // 8:1 is sda1; the mounts of 8:17, 8:18 and 8:160 are not on sda.
  EXPECT_THAT(os.MountPointsOf("disk:/dev/sda"), ElementsAre("/"));
  EXPECT_THAT(os.MountPointsOf("disk:/dev/nvme0n1"), ElementsAre("/data"));
  // A disk with nothing mounted, and a disk not in the fixture, both give an empty list.
  EXPECT_THAT(os.MountPointsOf("uas-scsi:/dev/sg3"), IsEmpty());
  EXPECT_THAT(os.MountPointsOf("usbstor:/dev/sg9"), IsEmpty());
}

TEST(LinuxDiscoveryOsTest, NoDriveLettersOnLinux) {
  LinuxDiscoveryOs os(FixtureRoots());
  // The prefilled text shows that GetDriveLetters clears the output and still returns true.
  std::string letters = "stale";
  EXPECT_TRUE(GetDriveLetters(os, "usbstor:/dev/sg2", letters));
  EXPECT_EQ(letters, "");
}

}  // namespace
}  // namespace corvane::discovery_os_linux_test
