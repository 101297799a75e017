/*
 * Applies the portable discovery rules. Path and bus filters pick the probe candidates, IsAccepted
 * sends a candidate the bridge commands, and FindBridgeDevices copies the accepted paths into the
 * caller's slots. GetDriveLetters matches the identity of each volume against the identity of the
 * disk.
 */
#include "device/discovery.h"

#include <algorithm>
#include <cstdint>

#include "device/bridge_commands.h"

namespace corvane {
namespace {

constexpr int kDriveLetterCount = 26;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool IsAccepted(const Device& device) {
  // The full probe is tried first. The bridge-word read is only a fallback.
  if (IsBridgeDevice(device)) return true;
  // Some bridge firmware refuses the probe but still answers the bridge-word read; only its
  // success counts, not the two bytes.
  std::array<std::uint8_t, 2> word{};
  return ReadBridgeWord(device, word);
}

void CopyIntoSlot(std::string_view path, PathSlot& slot) {
  // The slot is zeroed first, and IsProbeCandidate rejects any path of kPathSlotSize or more
  // characters. So even a 255-character path leaves the last byte zero as its terminator.
  slot.fill('\0');
  std::copy(path.begin(), path.end(), slot.begin());
}

}  // namespace

bool HasBridgeTransport(std::string_view path, bool allow_1394) {
  if (Contains(path, "usbsto")) return true;
  if (allow_1394 && Contains(path, "sbp2")) return true;
  // "scsi" is accepted whatever allow_1394 says.
  return Contains(path, "scsi");
}

bool BusAllowsProbe(std::optional<StorageBus> bus, bool allow_1394) {
  if (!bus) return true;
  return *bus == StorageBus::kUsb || (allow_1394 && *bus == StorageBus::kIeee1394);
}

bool IsProbeCandidate(DiscoveryOs& os, std::string_view path, bool allow_1394) {
  if (!HasBridgeTransport(path, allow_1394)) return false;
  // The length test comes before BusOf, so the platform is never asked about a path that would be
  // dropped anyway.
  if (path.size() >= kPathSlotSize) return false;
  return BusAllowsProbe(os.BusOf(path), allow_1394);
}

bool IsBridgeDevice(const Device& device) {
  std::array<std::uint8_t, kInquiryLength> inquiry{};
  if (!Inquiry(device, inquiry)) return false;
  std::array<std::uint8_t, kProbeResponseSize> probe{};
  return BridgeProbe(device, probe);
}

std::size_t FindBridgeDevices(ScsiTransport& transport, DiscoveryOs& os, std::span<PathSlot> slots,
                              bool allow_1394) {
  const std::unique_ptr<DiskInterfaceWalk> walk = os.WalkDiskInterfaces();
  if (!walk) return 0;
  std::size_t count = 0;
  std::string path;
  // The slot count is tested before Next, so a full set of slots ends the walk without another
  // probe.
  while (count < slots.size() && walk->Next(path) == WalkStep::kInterface) {
    if (!IsProbeCandidate(os, path, allow_1394)) continue;
    if (!IsAccepted(Device{transport, path})) continue;
    CopyIntoSlot(path, slots[count]);
    ++count;
  }
  return count;
}

bool GetDriveLetters(DiscoveryOs& os, std::string_view device_path, std::string& letters) {
  StorageDeviceNumber disk;
  if (!os.GetDeviceNumber(device_path, disk)) return false;
  std::uint32_t mask = os.LogicalDriveMask();
  const std::string windows_directory = os.WindowsDirectory();
  // An unknown directory gives '\0', which matches no letter, so no drive is excluded as the
  // system drive.
  const char system_drive = windows_directory.empty() ? '\0' : windows_directory.front();

  letters.clear();
  // The loop ends as soon as no higher bits remain. With mask 0b101, only A and C are looked at,
  // and it stops after C.
  for (int i = 0; i < kDriveLetterCount && mask != 0; ++i, mask >>= 1) {
    const char letter = static_cast<char>('A' + i);
    if ((mask & 1u) == 0 || letter == system_drive) continue;
    const std::string root = std::string(1, letter) + ":\\";
    if (os.DriveType(root) == kDriveRemote) continue;
    const std::string volume = std::string("\\\\.\\") + letter + ":";
    StorageDeviceNumber on_volume;
    // A volume whose identity cannot be had is skipped. It does not make the whole call fail.
    if (!os.GetDeviceNumber(volume, on_volume)) continue;
    if (on_volume.device_type == disk.device_type &&
        on_volume.device_number == disk.device_number) {
      letters.push_back(letter);
    }
  }
  return true;
}

}  // namespace corvane
