#pragma once

// Discovery of the storage devices that sit behind a supported bridge, and of the drive letters
// of the volumes on such a device. The rules are portable; the operating system is reached only
// through DiscoveryOs (device/discovery_os.h) and the SCSI transport.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/device.h"
#include "device/discovery_os.h"
#include "device/scsi_transport.h"

namespace corvane {

// One caller-owned slot for a device path: the path and its terminating zero byte.
inline constexpr std::size_t kPathSlotSize = 256;
using PathSlot = std::array<char, kPathSlotSize>;

// The device scan hands discovery this many slots.
inline constexpr std::size_t kScanPathSlots = 16;

// True when the path shows a transport a bridge is reached over: it contains "usbsto" (USB mass
// storage), or "sbp2" (IEEE 1394, only when allow_1394 is set), or "scsi" (UAS). Case-sensitive:
// a transport name reported in upper case does not match.
bool HasBridgeTransport(std::string_view path, bool allow_1394);

// True when a disk on `bus` may be sent the bridge's commands: a USB disk, or an IEEE 1394 disk
// when allow_1394 is set. Internal disks behind storport (SATA, NVMe, RAID) carry "scsi" in their
// Windows paths just as UAS enclosures do; their bus tells them apart. With no bus reported apart
// from the path (nullopt), the path's transport decides alone.
bool BusAllowsProbe(std::optional<StorageBus> bus, bool allow_1394);

// True when discovery probes the disk at `path`: the path shows a bridge transport
// (HasBridgeTransport), fits a path slot (cut short it would name another device or none), and
// its bus allows it (BusAllowsProbe). The platform is asked for the bus only when the path passes.
bool IsProbeCandidate(DiscoveryOs& os, std::string_view path, bool allow_1394);

// True when the device answers a 40-byte INQUIRY and then the 16-byte bridge probe. What the
// probe answers is not judged here; chip identification does that.
bool IsBridgeDevice(const Device& device);

// Walks the present disk interfaces and copies the path of each one behind a bridge
// (IsProbeCandidate, then IsBridgeDevice, else a successful ReadBridgeWord) into the next slot,
// zero-terminated and zero-filled behind. Returns the number of slots written.
//
// The walk ends at the first interface whose path cannot be read; paths accepted before stay.
// It also ends once every slot is written, so no device is probed that could not be listed. No
// interface list: 0, and the slots are untouched.
std::size_t FindBridgeDevices(ScsiTransport& transport, DiscoveryOs& os, std::span<PathSlot> slots,
                              bool allow_1394);

// Writes into `letters` the upper-case letters, in alphabetical order, of the local drives whose
// volume lies on the same physical disk as `device_path` (device type and number equal; the
// partition number is not compared). The system drive (the letter that begins the Windows
// directory, compared exactly, so a lower-case directory excludes nothing) and network drives
// never appear. No drive on the disk: "". When the device path's own identity cannot be had,
// `letters` is left as it was and the result is false.
bool GetDriveLetters(DiscoveryOs& os, std::string_view device_path, std::string& letters);

}  // namespace corvane
