// Linux discovery: sysfs stands in for the SetupAPI disk interface list.
//
// Device paths. Every entry of /sys/block with a `device` link is a disk (loop, dm, md and zram
// devices have none); optical drives (SCSI peripheral type 5) are left out, as Windows does not
// list them among its disk interfaces. Each disk is named "<transport>:<node>":
//
//   transport  the driver found on the disk's device or nearest ancestor in /sys/devices:
//                usb-storage                 "usbstor"   (contains "usbsto": USB mass storage)
//                uas                         "uas-scsi"  (contains "scsi": USB attached SCSI)
//                firewire_sbp2 (or sbp2)     "sbp2"      (IEEE 1394)
//                anything else (ahci, nvme)  "disk"      (matches no transport: never probed)
//              A fixed set of names, not the driver's own name: a driver such as virtio_scsi
//              would otherwise pass the "scsi" test and have vendor commands sent to it.
//   node       the disk's SCSI generic node (/dev/sgN) when sysfs shows one, else its block
//              node (/dev/sdX). The sg node is preferred because the block layer filters vendor
//              commands and WRITE BUFFER for a process without CAP_SYS_RAWIO, and because an
//              exclusive open of the sg node does not collide with a mounted file system.
//
// So the portable substring rules decide on Linux paths as they do on Windows ones, the scan's
// bus labels come out right ("<<USB>> ", "<<UASP>> ", "<<1394>> "), and the SG_IO transport opens
// the node after the colon (device/device_path_linux.h). Every path is lower case, so the scan's
// lower-casing keeps it valid. Examples: "usbstor:/dev/sg2", "uas-scsi:/dev/sg3", "disk:/dev/sda".
//
// Identity and mount points. A disk is identified by its block major and minor (sysfs `dev`); a
// partition is a subdirectory of the disk with a `partition` file. /proc/self/mountinfo gives
// the major and minor of each mounted file system, which places it on a partition of a disk.

#include "device/discovery_os_linux.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "device/device_path_linux.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDevRoot = "/dev/";
constexpr std::string_view kOpticalDriveType = "5";

struct Disk {
  std::string name;  // "sdb"
  fs::path dir;      // <sysfs>/block/sdb
  std::string path;  // "usbstor:/dev/sg2"
};

struct DiskPartition {
  Disk disk;
  std::uint32_t partition = 0;  // 0: the whole disk
};

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Names of the entries of a directory, sorted; empty when it cannot be read.
std::vector<std::string> EntryNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string TransportForDriver(std::string_view driver) {
  if (driver == "usb-storage") return "usbstor";
  if (driver == "uas") return "uas-scsi";
  if (driver == "firewire_sbp2" || driver == "sbp2") return "sbp2";
  return {};
}

bool IsBelow(const fs::path& path, const fs::path& root) {
  const std::string& p = path.native();
  const std::string& r = root.native();
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

// The transport of a disk whose SCSI (or NVMe) device sits at `device`: the first driver with a
// transport name on the way up to the root of the sysfs tree.
std::string TransportOf(const fs::path& device, const fs::path& sysfs) {
  for (fs::path dir = device; IsBelow(dir, sysfs); dir = dir.parent_path()) {
    std::error_code ec;
    const fs::path driver = fs::read_symlink(dir / "driver", ec);
    if (ec) continue;
    std::string transport = TransportForDriver(driver.filename().string());
    if (!transport.empty()) return transport;
  }
  return "disk";
}

// `root` is the canonical sysfs root, where the search for a transport driver stops.
std::optional<Disk> ReadDisk(const fs::path& sysfs, const fs::path& root, const std::string& name) {
  const fs::path dir = sysfs / "block" / name;
  std::error_code ec;
  const fs::path device = fs::canonical(dir / "device", ec);
  if (ec) return std::nullopt;
  if (FirstLine(device / "type") == kOpticalDriveType) return std::nullopt;

  const std::vector<std::string> generic = EntryNames(device / "scsi_generic");
  const std::string node = std::string(kDevRoot) + (generic.empty() ? name : generic.front());
  return Disk{name, dir, TransportOf(device, root) + ":" + node};
}

std::vector<Disk> ListDisks(const fs::path& sysfs) {
  std::vector<Disk> disks;
  std::error_code ec;
  const fs::path root = fs::canonical(sysfs, ec);
  if (ec) return disks;
  for (const std::string& name : EntryNames(sysfs / "block")) {
    if (auto disk = ReadDisk(sysfs, root, name)) disks.push_back(std::move(*disk));
  }
  return disks;
}

// Partition directories of a disk, by name.
std::vector<std::string> PartitionNames(const Disk& disk) {
  std::vector<std::string> partitions;
  for (const std::string& name : EntryNames(disk.dir)) {
    std::error_code ec;
    if (fs::exists(disk.dir / name / "partition", ec)) partitions.push_back(name);
  }
  return partitions;
}

std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// The disk (and partition) that a device path, a bare node or a block node names.
std::optional<DiskPartition> FindDisk(const fs::path& sysfs, std::string_view path) {
  const std::string_view node = DeviceNodeOf(path);
  for (Disk& disk : ListDisks(sysfs)) {
    if (node == DeviceNodeOf(disk.path) || node == std::string(kDevRoot) + disk.name) {
      return DiskPartition{std::move(disk), 0};
    }
    for (const std::string& partition : PartitionNames(disk)) {
      if (node != std::string(kDevRoot) + partition) continue;
      const auto number = ParseNumber(FirstLine(disk.dir / partition / "partition"));
      if (!number) return std::nullopt;
      return DiskPartition{std::move(disk), *number};
    }
  }
  return std::nullopt;
}

// Undoes mountinfo's octal escapes ("\040" for a blank).
std::string Unescape(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      text.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                       (field[i + 3] - '0')));
      i += 3;
    } else {
      text.push_back(field[i]);
    }
  }
  return text;
}

class ListWalk final : public DiskInterfaceWalk {
 public:
  explicit ListWalk(std::vector<Disk> disks) : disks_(std::move(disks)) {}
  WalkStep Next(std::string& path) override {
    if (next_ >= disks_.size()) return WalkStep::kEnd;
    path = disks_[next_++].path;
    return WalkStep::kInterface;
  }

 private:
  std::vector<Disk> disks_;
  std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<DiskInterfaceWalk> LinuxDiscoveryOs::WalkDiskInterfaces() {
  return std::make_unique<ListWalk>(ListDisks(roots_.sysfs));
}

bool LinuxDiscoveryOs::GetDeviceNumber(std::string_view path, StorageDeviceNumber& number) {
  const auto found = FindDisk(roots_.sysfs, path);
  if (!found) return false;
  const std::string dev = FirstLine(found->disk.dir / "dev");
  const auto colon = dev.find(':');
  if (colon == std::string::npos) return false;
  const auto major = ParseNumber(std::string_view(dev).substr(0, colon));
  const auto minor = ParseNumber(std::string_view(dev).substr(colon + 1));
  if (!major || !minor) return false;
  number = {*major, *minor, found->partition};
  return true;
}

std::vector<std::string> LinuxDiscoveryOs::MountPointsOf(std::string_view device_path) const {
  std::vector<std::string> mount_points;
  const auto found = FindDisk(roots_.sysfs, device_path);
  if (!found) return mount_points;
  std::set<std::string> devs = {FirstLine(found->disk.dir / "dev")};
  for (const std::string& partition : PartitionNames(found->disk)) {
    devs.insert(FirstLine(found->disk.dir / partition / "dev"));
  }

  // Fields: mount id, parent id, major:minor, root, mount point, ...
  std::ifstream mountinfo(roots_.mountinfo);
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, mount_point;
    if (!(fields >> id >> parent >> dev >> root >> mount_point)) continue;
    if (devs.contains(dev)) mount_points.push_back(Unescape(mount_point));
  }
  return mount_points;
}

std::unique_ptr<DiscoveryOs> MakeDiscoveryOs() { return std::make_unique<LinuxDiscoveryOs>(); }

}  // namespace corvane
