#pragma once

// What device discovery needs of the operating system, and nothing more: the present disk
// interfaces with their paths, the physical-disk identity behind a path, and the logical drives.
// The rules that decide which disks are bridges and which drives lie on them are portable
// (device/discovery.h) and are tested against a fake of this interface.
//
// Implementations: discovery_os_win32.cpp (SetupAPI and storage I/O controls) and
// discovery_os_linux.cpp (sysfs and mountinfo).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The identity of a disk or volume: device type and device number name the physical disk; the
// partition number names the partition on it (volumes of one disk differ only there).
struct StorageDeviceNumber {
  std::uint32_t device_type = 0;
  std::uint32_t device_number = 0;
  std::uint32_t partition_number = 0;
};

// The bus a disk is attached by, as far as discovery cares: a bridge sits on USB (mass storage or
// UAS) or IEEE 1394; every other bus (SATA, NVMe, SAS, RAID, virtual, or none reported) is kOther.
enum class StorageBus { kUsb, kIeee1394, kOther };

// The drive type of a network drive: such a drive never lies on a local disk.
inline constexpr std::uint32_t kDriveRemote = 4;

enum class WalkStep {
  kInterface,         // the next interface's path was read
  kEnd,               // there are no more interfaces
  kDetailUnreadable,  // an interface exists but its path could not be read
};

// One pass over the present disk interfaces, in the platform's order. Destroying it releases
// whatever the platform handed out for the pass.
class DiskInterfaceWalk {
 public:
  virtual ~DiskInterfaceWalk() = default;
  // Reads the next interface's path into `path` (only on kInterface). After kEnd or
  // kDetailUnreadable the caller asks no more.
  virtual WalkStep Next(std::string& path) = 0;
};

class DiscoveryOs {
 public:
  virtual ~DiscoveryOs() = default;
  // Starts a pass over the present disk interfaces; nullptr when the platform gives no list, or
  // no room to read the paths into.
  virtual std::unique_ptr<DiskInterfaceWalk> WalkDiskInterfaces() = 0;
  // The identity of the disk or volume that `path` names; false when the path cannot be opened
  // or the platform does not say.
  virtual bool GetDeviceNumber(std::string_view path, StorageDeviceNumber& number) = 0;
  // Bit n set: drive letter 'A' + n exists. 0 on a platform without drive letters.
  virtual std::uint32_t LogicalDriveMask() = 0;
  // The Windows directory as the platform spells it ("C:\\Windows"); empty when it is unknown or
  // the platform has none.
  virtual std::string WindowsDirectory() = 0;
  // The platform's drive type of a root such as "C:\\" (kDriveRemote for a network drive).
  virtual std::uint32_t DriveType(std::string_view root) = 0;
  // The bus that the disk at `path` is attached by, where the platform tells it apart from the
  // path. The default, nullopt, says that the path's transport name already tells it: Linux names
  // the transport after the disk's driver, and simulated and replayed paths carry it in their name.
  virtual std::optional<StorageBus> BusOf(std::string_view /*path*/) { return std::nullopt; }
};

// The operating system's discovery, built from discovery_os_<os>.cpp.
std::unique_ptr<DiscoveryOs> MakeDiscoveryOs();

}  // namespace corvane
