#pragma once

// A DiscoveryOs whose disk interfaces are a fixed list of device paths: the simulated enclosures
// of a session, or the paths a replayed trace holds. The paths carry their transport in their
// name ("sim:usbstor#1", "usbstor:/dev/sg2"), so the discovery rules decide on them as on a
// machine's own. No path has a disk identity, so no drive letters are found.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/discovery_os.h"

namespace corvane {

class ListedPathsDiscoveryOs final : public DiscoveryOs {
 public:
  explicit ListedPathsDiscoveryOs(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  std::unique_ptr<DiskInterfaceWalk> WalkDiskInterfaces() override;
  bool GetDeviceNumber(std::string_view, StorageDeviceNumber&) override { return false; }
  std::uint32_t LogicalDriveMask() override { return 0; }
  std::string WindowsDirectory() override { return {}; }
  std::uint32_t DriveType(std::string_view) override { return 0; }

 private:
  std::vector<std::string> paths_;
};

}  // namespace corvane
