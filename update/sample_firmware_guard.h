#pragma once

// A build that was given no real firmware images carries generated samples (see
// tools/make_sample_firmware.cpp). A sample image must never reach a real bridge: it is not the
// bridge maker's firmware and would leave the enclosure unusable. Two barriers keep it away: the
// update procedure asks MayWriteFirmwareTo before it sends anything, and SampleFirmwareGuard, a
// transport decorator, refuses every command that writes the bridge's flash or download buffer on
// a path that is not a simulated bridge's, whatever code sends it.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "device/device.h"
#include "device/scsi_transport.h"

namespace corvane {

// True when the build was given no real images and carries the generated samples.
bool FirmwareIsSample();

// What the program shows while it carries sample firmware.
inline constexpr std::string_view kSampleFirmwareNotice =
    "Sample firmware: this build updates only the simulated bridge.";
// Why a write was refused.
inline constexpr std::string_view kSampleFirmwareRefusal =
    "This build carries sample firmware, not the bridge maker's images; it writes firmware only "
    "to the simulated bridge. Nothing was written to the device.";

// The platform error code a refused command reports (an application-defined code: bit 29 set, so
// it is never one of the operating system's own).
inline constexpr std::uint32_t kSampleFirmwareRefusedError = 0x2000'5346;

// True when firmware may be written to the device at `device_path`: always with real images, and
// with sample images only to a simulated bridge.
bool MayWriteFirmwareTo(std::string_view device_path, bool firmware_is_sample);
inline bool MayWriteFirmwareTo(std::string_view device_path) {
  return MayWriteFirmwareTo(device_path, FirmwareIsSample());
}
// The same for a device behind its transport: a transport that reaches no hardware (a replayed
// trace, the simulated bridge) may take any firmware, whatever path it names.
inline bool MayWriteFirmwareTo(const Device& device, bool firmware_is_sample) {
  return !device.transport.ReachesHardware() || MayWriteFirmwareTo(device.path, firmware_is_sample);
}
inline bool MayWriteFirmwareTo(const Device& device) {
  return MayWriteFirmwareTo(device, FirmwareIsSample());
}

// True for the commands that change what a bridge runs: WRITE BUFFER (0x3B) and the vendor flash
// write (0xDF with byte 11 = 0xFB).
bool IsFirmwareWriteCommand(std::span<const std::uint8_t> cdb);

// Passes every request to the wrapped transport except a firmware write to a path that
// MayWriteFirmwareTo refuses: that request fails at once (call_ok false, last_error
// kSampleFirmwareRefusedError), nothing reaches the device, and refused() turns true.
class SampleFirmwareGuard final : public ScsiTransport {
 public:
  // `inner` must outlive the guard.
  explicit SampleFirmwareGuard(ScsiTransport& inner, bool firmware_is_sample = FirmwareIsSample())
      : inner_(inner), firmware_is_sample_(firmware_is_sample) {}

  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override;
  bool ReachesHardware() const override { return inner_.ReachesHardware(); }
  std::optional<std::uint32_t> MaxTransferLength(std::string_view path) override {
    return inner_.MaxTransferLength(path);
  }

  // True once a request has been refused; the caller shows kSampleFirmwareRefusal.
  bool refused() const { return refused_; }
  void clear_refused() { refused_ = false; }

 private:
  class Handle;
  ScsiTransport& inner_;
  bool firmware_is_sample_;
  bool refused_ = false;
};

}  // namespace corvane
