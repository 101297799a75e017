#include "sim/scenarios.h"

#include <algorithm>
#include <array>

#include "sim/simulated_firmware.h"
#include "update/firmware_images.h"

namespace corvane::sim {
namespace {

// The firmware piece that the fault scenarios strike: well inside the download.
constexpr int kStruckPiece = 20;

SimulatedBridge& NvmeOutdated(SimulatedTransport& transport, const std::string& path) {
  return transport.Attach(path, Ktb716WithImage(kOlderNvmeFirmwareName));
}

SimulatedBridge& NvmeCurrent(SimulatedTransport& transport, const std::string& path) {
  return transport.Attach(path, Ktb716WithImage(kNvmeFirmwareName));
}

SimulatedBridge& NvmeLoader(SimulatedTransport& transport, const std::string& path) {
  return transport.Attach(path, Ktb716InLoaderMode());
}

SimulatedBridge& SataOutdated(SimulatedTransport& transport, const std::string& path) {
  return transport.Attach(path, Ktb704WithImage(BuildOlderSataImage()));
}

SimulatedBridge& SataCurrent(SimulatedTransport& transport, const std::string& path) {
  return transport.Attach(path, Ktb704WithImage(kSataFirmwareName));
}

SimulatedBridge& SataLoader(SimulatedTransport& transport, const std::string& path) {
  return transport.Attach(path, Ktb704InLoaderMode());
}

// A KTB716 in another maker's enclosure: the bridge is supported, the enclosure is not.
SimulatedBridge& NotCorvane(SimulatedTransport& transport, const std::string& path) {
  BridgeState state = Ktb716WithImage(kOlderNvmeFirmwareName);
  SetInquiryIdentification(state, "GENERIC", "USB3 NVMe SSD");
  return transport.Attach(path, state);
}

// Refuses every firmware piece from the struck one on, so both attempts fail.
SimulatedBridge& NvmeRefusePiece(SimulatedTransport& transport, const std::string& path) {
  SimulatedBridge& bridge = NvmeOutdated(transport, path);
  bridge.InjectFault(Fault{.command = Command::kWriteBuffer,
                           .kind = FaultKind::kRefuse,
                           .skip = kStruckPiece,
                           .times = -1});
  return bridge;
}

// Every piece read back has one byte inverted (byte 100 of the piece, which the comparison covers
// in every piece), so no attempt verifies.
SimulatedBridge& NvmeBadReadback(SimulatedTransport& transport, const std::string& path) {
  SimulatedBridge& bridge = NvmeOutdated(transport, path);
  bridge.InjectFault(Fault{.command = Command::kReadBuffer,
                           .kind = FaultKind::kCorruptData,
                           .times = -1,
                           .byte_index = 100});
  return bridge;
}

// The enclosure is pulled out in the middle of the download.
SimulatedBridge& NvmeUnplug(SimulatedTransport& transport, const std::string& path) {
  SimulatedBridge& bridge = NvmeOutdated(transport, path);
  bridge.InjectFault(Fault{
      .command = Command::kWriteBuffer, .kind = FaultKind::kDeviceGone, .skip = kStruckPiece});
  return bridge;
}

// A KTB704 pulled out in the middle of its download: it comes back only in loader mode.
SimulatedBridge& SataUnplug(SimulatedTransport& transport, const std::string& path) {
  SimulatedBridge& bridge = SataOutdated(transport, path);
  bridge.InjectFault(Fault{
      .command = Command::kWriteBuffer, .kind = FaultKind::kDeviceGone, .skip = kStruckPiece});
  return bridge;
}

// A bridge still starting up: it does not answer the scan's identification (the third INQUIRY,
// after discovery's and the one that names the device), so nothing is listed, but it answers the
// check's, which offers the update for the one path found.
SimulatedBridge& NvmeUnlisted(SimulatedTransport& transport, const std::string& path) {
  SimulatedBridge& bridge = NvmeOutdated(transport, path);
  bridge.InjectFault(Fault{.command = Command::kInquiry, .kind = FaultKind::kRefuse, .skip = 2});
  return bridge;
}

// Another program (a disk monitor, a backup agent) holds the enclosure's disk.
SimulatedBridge& NvmeBusy(SimulatedTransport& transport, const std::string& path) {
  SimulatedBridge& bridge = NvmeOutdated(transport, path);
  transport.SetHeldByAnotherProgram(path, true);
  return bridge;
}

// The adapter takes less in one request than the loader, which goes out whole.
constexpr std::uint32_t kSmallAdapterLimit = 32 * 1024;

SimulatedBridge& NvmeLoaderSmallAdapter(SimulatedTransport& transport, const std::string& path) {
  SimulatedBridge& bridge = NvmeLoader(transport, path);
  transport.SetAdapterLimit(path, kSmallAdapterLimit);
  return bridge;
}

constexpr std::array<Scenario, 14> kScenarios = {{
    {"nvme-outdated", "a KTB716 running the older firmware KTB716_FW", NvmeOutdated},
    {"nvme-current", "a KTB716 running KTB716_V234_01_00_01", NvmeCurrent},
    {"nvme-loader", "a KTB716 in loader mode", NvmeLoader},
    {"sata-outdated", "a KTB704 running KTB704_FW one release older", SataOutdated},
    {"sata-current", "a KTB704 running KTB704_FW", SataCurrent},
    {"sata-loader", "a KTB704 in loader mode", SataLoader},
    {"not-corvane", "a KTB716 whose INQUIRY names neither LUMA nor PRO", NotCorvane},
    {"nvme-refuse-piece", "nvme-outdated that refuses firmware pieces from piece 21 on",
     NvmeRefusePiece},
    {"nvme-bad-readback", "nvme-outdated whose firmware reads back with a wrong byte",
     NvmeBadReadback},
    {"nvme-unplug", "nvme-outdated that is unplugged during the download", NvmeUnplug},
    {"sata-unplug", "sata-outdated that is unplugged during the download", SataUnplug},
    {"nvme-unlisted", "nvme-outdated that the scan cannot identify but the check can",
     NvmeUnlisted},
    {"nvme-busy", "nvme-outdated whose disk another program holds", NvmeBusy},
    {"nvme-small-adapter", "nvme-loader behind an adapter that takes at most 32 KiB in one request",
     NvmeLoaderSmallAdapter},
}};

}  // namespace

std::span<const Scenario> Scenarios() { return kScenarios; }

const Scenario* FindScenario(std::string_view name) {
  const auto found = std::find_if(kScenarios.begin(), kScenarios.end(),
                                  [name](const Scenario& s) { return s.name == name; });
  return found == kScenarios.end() ? nullptr : &*found;
}

std::string SimulatedEnclosurePath(std::size_t index) {
  return "sim:usbstor#" + std::to_string(index + 1);
}

std::optional<std::string> TooManySimulatedEnclosures(std::size_t count) {
  if (count <= kMaxSimulatedEnclosures) return std::nullopt;
  return std::to_string(count) + " enclosures, but a scan finds at most " +
         std::to_string(kMaxSimulatedEnclosures);
}

}  // namespace corvane::sim
