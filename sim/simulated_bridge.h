#pragma once

// A simulated USB bridge (KTB716 or KTB704) that answers the commands the tool sends, for tests and
// for the demo. It is a model, not a script: its state (INQUIRY data, probe answer, SPI flash,
// bridge memory, buffers, busy flag) is plain data that a test sets, and the bridge answers each
// CDB from that state. Faults can be injected per command.
//
// The state below is the first form: identification and plain flash access. The firmware download
// (buffer id 0, loader mode, running image) grows on top of it.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/clock.h"
#include "device/scsi_transport.h"

namespace corvane::sim {

// The commands the bridge knows, as recognised from a CDB.
enum class Command {
  kInquiry,
  kBridgeProbe,
  kBridgeProbeAlt,
  kReadBridgeWord,
  kReadFlash,
  kWriteFlash,
  kReadBridgeMemory,
  kReadBusyStatus,
  kReadFlashId,
  kReadFlashType,
  kReadChipCode,
  kProbeB5,
  kRequestSense,
  kReadBuffer,
  kWriteBuffer,
  kUnknown,
};

// Recognises a CDB (pure).
Command ClassifyCdb(std::span<const std::uint8_t> cdb);

enum class FaultKind {
  kRefuse,         // CHECK CONDITION, nothing moved; sense data says why
  kDeviceGone,     // the request fails at the platform and the device is unplugged from then on
  kShortTransfer,  // a data-in answer delivers only `bytes` bytes
  kSlow,           // the answer is delayed by `delay_ms` on the simulation's clock
  kCorruptData,    // a data-in answer has byte `byte_index` inverted (when it is inside the answer)
};

struct Fault {
  Command command = Command::kUnknown;
  FaultKind kind = FaultKind::kRefuse;
  int skip = 0;    // matching requests that pass untouched before the fault strikes
  int times = 1;   // how many matching requests it then strikes; -1 = every one from then on
  std::uint32_t bytes = 0;       // kShortTransfer
  std::uint32_t delay_ms = 0;    // kSlow
  std::uint32_t byte_index = 0;  // kCorruptData
};

// Everything a test may set. Defaults describe a bridge that answers every command plainly.
struct BridgeState {
  // Standard INQUIRY data as the bridge returns it (96 bytes; bytes 36 to 39 are vendor-specific).
  std::array<std::uint8_t, 96> inquiry{};
  // The 16-byte probe answer of BridgeProbe and of BridgeProbeAlt.
  std::array<std::uint8_t, 16> probe{};
  std::array<std::uint8_t, 16> probe_alt{};
  std::array<std::uint8_t, 2> bridge_word{};
  // The SPI flash; erased bytes read 0xFF.
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(1024 * 1024, 0xFF);
  // Bridge memory, 64 KiB.
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x10000, 0);
  // Successive answers of the busy-status query, one per request; 0 once it runs out.
  std::deque<std::uint8_t> busy_sequence;
  std::array<std::uint8_t, 4> flash_id{0xEF, 0x40, 0x14, 0x00};
  std::array<std::uint8_t, 4> flash_type{0x02, 0, 0, 0};
  // The chip code (up to 40 bytes are returned; the rest is zero).
  std::array<std::uint8_t, 8> chip_code{};
  // Buffer id 1: its offset boundary (descriptor byte 0) and its data.
  std::uint8_t buffer1_offset_boundary = 0;
  std::vector<std::uint8_t> buffer1;
  // The sense data of the last refused command; REQUEST SENSE returns it and clears it.
  std::array<std::uint8_t, 18> sense{};
};

// Identity presets for the two served bridges: INQUIRY vendor "Corvane ", product "LUMA SSD" padded
// (or as given), probe signature, USB identifiers 0x152D:0x0716 or 0x152D:0x0705, model code
// "716"/"705", revision '1', and a firmware version.
BridgeState Ktb716State(std::array<std::uint8_t, 4> firmware_version = {0, 2, 0, 8});
BridgeState Ktb704State(std::array<std::uint8_t, 4> firmware_version = {0, 2, 1, 3});
// Sets INQUIRY bytes 8 to 35: vendor (8), product (16) and revision (4), blank-padded.
void SetInquiryIdentification(BridgeState& state, std::string_view vendor,
                              std::string_view product, std::string_view revision = "0100");

class SimulatedBridge {
 public:
  explicit SimulatedBridge(BridgeState state = {}) : state_(std::move(state)) {}

  BridgeState& state() { return state_; }
  const BridgeState& state() const { return state_; }

  void InjectFault(const Fault& fault) { faults_.push_back(fault); }
  void ClearFaults() { faults_.clear(); }

  bool present() const { return present_; }
  // Unplugs the bridge: every open fails until it is plugged in again.
  void Unplug() { present_ = false; }
  // Plugs it in again (power-on).
  void PlugIn() { present_ = true; }

  // Answers one request (the simulated transport calls this). `clock` serves slow answers.
  ScsiOutcome Handle(const ScsiRequest& request, Clock& clock);

  // Every CDB the bridge has seen, in order (for tests that check what was sent).
  const std::vector<std::vector<std::uint8_t>>& seen() const { return seen_; }

 private:
  BridgeState state_;
  std::vector<Fault> faults_;
  bool present_ = true;
  std::vector<std::vector<std::uint8_t>> seen_;
};

}  // namespace corvane::sim
