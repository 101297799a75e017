// Identity presets of the two served bridges, as a Corvane enclosure presents them.

#include <algorithm>

#include "device/bridge_commands.h"
#include "sim/simulated_bridge.h"

namespace corvane::sim {
namespace {

// Fills with spaces, then copies at most the field's width: a longer text is cut, and a shorter
// one is space-padded, as "CORVANE" in an 8-byte field gets one trailing space.
void PutField(std::span<std::uint8_t> field, std::string_view text) {
  std::fill(field.begin(), field.end(), std::uint8_t{' '});
  const std::size_t count = std::min(field.size(), text.size());
  std::copy_n(text.begin(), count, field.begin());
}

// model_code must hold at least three characters, since both the probe and the chip code read its
// first three.
BridgeState BridgePreset(BridgeChip chip, std::string_view product, std::uint16_t usb_product,
                         std::string_view model_code,
                         std::array<std::uint8_t, 4> firmware_version) {
  BridgeState state;
  state.chip = chip;
  state.inquiry[0] = 0x00;  // direct-access block device
  state.inquiry[2] = 0x06;  // SPC-4
  state.inquiry[3] = 0x02;  // response data format
  state.inquiry[4] = static_cast<std::uint8_t>(state.inquiry.size() - 5);
  SetInquiryIdentification(state, "CORVANE", product);

  // The USB product id goes high byte first: 0x0716 gives 0x07 then 0x16.
  state.probe = {kProbeSignature0,
                 kProbeSignature1,
                 0x15,
                 0x2D,
                 static_cast<std::uint8_t>(usb_product >> 8),
                 static_cast<std::uint8_t>(usb_product),
                 0x01};  // byte 6 non-zero: the running firmware, not the loader
  // Bytes 8 to 10 take the model code, byte 11 '1' and bytes 12 to 15 the firmware version, so the
  // probe needs at least 16 bytes.
  std::copy_n(model_code.begin(), 3, state.probe.begin() + 8);
  state.probe[11] = '1';
  std::copy(firmware_version.begin(), firmware_version.end(), state.probe.begin() + 12);
  // The alternative probe answer starts as an exact copy.
  state.probe_alt = state.probe;

  state.chip_code = {'k',
                     static_cast<std::uint8_t>(model_code[0]),
                     static_cast<std::uint8_t>(model_code[1]),
                     static_cast<std::uint8_t>(model_code[2]),
                     'B',
                     '1',
                     0,
                     0};
  return state;
}

}  // namespace

// Vendor, product and revision fields sit at bytes 8, 16 and 32 with widths 8, 16 and 4, each
// padded or cut by PutField.
void SetInquiryIdentification(BridgeState& state, std::string_view vendor, std::string_view product,
                              std::string_view revision) {
  const std::span<std::uint8_t> inquiry(state.inquiry);
  PutField(inquiry.subspan(8, 8), vendor);
  PutField(inquiry.subspan(16, 16), product);
  PutField(inquiry.subspan(32, 4), revision);
}

BridgeState Ktb716State(std::array<std::uint8_t, 4> firmware_version) {
  return BridgePreset(BridgeChip::kKtb716, "LUMA NVMe SSD", 0x0716, "716", firmware_version);
}

BridgeState Ktb704State(std::array<std::uint8_t, 4> firmware_version) {
  return BridgePreset(BridgeChip::kKtb704, "LUMA SATA SSD", 0x0705, "705", firmware_version);
}

}  // namespace corvane::sim
