#pragma once

// Linux discovery: the whole disks that sysfs lists, named by device paths that carry their
// transport ("usbstor:/dev/sg2"). See discovery_os_linux.cpp for how a path is made. Only the
// Linux build and its tests include this header; everything else uses MakeDiscoveryOs().

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/discovery_os.h"

namespace corvane {

// Where the kernel's views are read from; tests point them at a fixture tree.
struct LinuxDiscoveryRoots {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
};

class LinuxDiscoveryOs final : public DiscoveryOs {
 public:
  explicit LinuxDiscoveryOs(LinuxDiscoveryRoots roots = {}) : roots_(std::move(roots)) {}

  // The disks of /sys/block in name order; an unreadable sysfs gives an empty walk.
  std::unique_ptr<DiskInterfaceWalk> WalkDiskInterfaces() override;
  // The whole disk's block major and minor as device type and number, and the partition number
  // (0 for the disk itself), for a device path, a bare sg node or a block node of the disk or of
  // one of its partitions. False when sysfs knows no such disk.
  bool GetDeviceNumber(std::string_view path, StorageDeviceNumber& number) override;
  // Linux has no drive letters: no logical drives, no Windows directory.
  std::uint32_t LogicalDriveMask() override { return 0; }
  std::string WindowsDirectory() override { return {}; }
  std::uint32_t DriveType(std::string_view) override { return 0; }

  // The Linux counterpart of drive letters: the mount points, in mountinfo order, of the file
  // systems that sit directly on the disk or on one of its partitions. A file system reached
  // through device mapper or md, or one that reports an anonymous device (btrfs), is not found.
  std::vector<std::string> MountPointsOf(std::string_view device_path) const;

 private:
  LinuxDiscoveryRoots roots_;
};

}  // namespace corvane
