/*
 * Wraps each handle that the inner transport opens in a Handle that refuses firmware writes when
 * the decision made at Open says no. A refusal sets the guard's shared refused flag, and every
 * other request passes straight to the inner handle.
 */
#include "update/sample_firmware_guard.h"

#include <string>
#include <utility>

#include "device/device.h"

namespace corvane {

bool FirmwareIsSample() {
#ifdef CORVANE_SAMPLE_FIRMWARE
  return true;
#else
  return false;
#endif
}

bool MayWriteFirmwareTo(std::string_view device_path, bool firmware_is_sample) {
  return !firmware_is_sample || IsSimulatedDevicePath(device_path);
}

bool IsFirmwareWriteCommand(std::span<const std::uint8_t> cdb) {
  if (cdb.empty()) return false;
  if (cdb[0] == 0x3B) return true;
  // A vendor command counts only when its CDB reaches byte 11 and that byte is 0xFB; a shorter
  // 0xDF CDB passes as a non-write.
  return cdb[0] == 0xDF && cdb.size() >= 12 && cdb[11] == 0xFB;
}

class SampleFirmwareGuard::Handle final : public ScsiHandle {
 public:
  Handle(SampleFirmwareGuard& guard, std::unique_ptr<ScsiHandle> inner, bool may_write)
      : guard_(guard), inner_(std::move(inner)), may_write_(may_write) {}

  ScsiOutcome Send(const ScsiRequest& request) override {
    if (!may_write_ && IsFirmwareWriteCommand(request.cdb)) {
      // The flag is set before returning, so refused() is true even when the caller reads only the
      // outcome.
      guard_.refused_ = true;
      return ScsiOutcome{false, kSampleFirmwareRefusedError, 0, 0};
    }
    return inner_->Send(request);
  }

 private:
  SampleFirmwareGuard& guard_;
  std::unique_ptr<ScsiHandle> inner_;
  bool may_write_;
};

std::unique_ptr<ScsiHandle> SampleFirmwareGuard::Open(std::string_view path, OpenMode mode) {
  std::unique_ptr<ScsiHandle> inner = inner_.Open(path, mode);
  if (inner == nullptr) return nullptr;
  // Decided once at Open: a transport that reaches no hardware allows every write, whatever the
  // path names.
  return std::make_unique<Handle>(
      *this, std::move(inner),
      !inner_.ReachesHardware() || MayWriteFirmwareTo(path, firmware_is_sample_));
}

}  // namespace corvane
