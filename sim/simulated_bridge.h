#pragma once

// A simulated USB bridge (KTB716 or KTB704) that answers the commands the tool sends, for tests and
// for the demo. It is a model, not a script: its state (INQUIRY data, probe answer, SPI flash,
// bridge memory, buffers, busy flag) is plain data that a test sets, and the bridge answers each
// CDB from that state. Faults can be injected per command.
//
// Besides identification and plain flash access, the bridge takes firmware (buffer id 0, loader
// mode, the image it runs; simulated_firmware_buffer.cpp): it runs the valid image that its flash
// held at power-on, programs downloaded pieces straight into flash, and runs what it received only
// after the next power-on. A power cut (FaultKind::kPowerCut, or Unplug between requests) leaves
// the flash as far as the writes before it got. Ready-made bridges holding the carried images:
// sim/simulated_firmware.h.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// Recognises a CDB (pure). Bytes behind the CDB's length count as zero. The probes are recognised
// only with their signature bytes, the 0xDF reads only with byte 1 = 0x10.
Command ClassifyCdb(std::span<const std::uint8_t> cdb);

// Sense keys and additional sense codes the bridge reports (fixed-format sense data, 18 bytes).
inline constexpr std::uint8_t kSenseKeyNoSense = 0x00;
inline constexpr std::uint8_t kSenseKeyIllegalRequest = 0x05;
inline constexpr std::uint8_t kSenseKeyAbortedCommand = 0x0B;
inline constexpr std::uint8_t kAscInvalidOperationCode = 0x20;
inline constexpr std::uint8_t kAscAddressOutOfRange = 0x21;
inline constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr std::uint8_t kAscInvalidFieldInParameterList = 0x26;  // e.g. a loader it rejects
inline constexpr std::uint8_t kAscCommandSequenceError = 0x2C;  // not in the state that takes it

// The platform error of a request whose device went away (Windows' "device not connected").
inline constexpr std::uint32_t kDeviceGoneError = 1167;

enum class FaultKind {
  kRefuse,         // CHECK CONDITION, nothing moved; the sense data carries the fault's sense code
  kDeviceGone,     // the request fails at the platform and the device is unplugged from then on
  kShortTransfer,  // only `bytes` bytes move: a data-in answer is cut, a data-out one arrives cut
  kSlow,           // the answer is delayed by `delay_ms` on the simulation's clock
  kCorruptData,    // byte `byte_index` of the data is inverted, when it lies inside the data moved
  // The power goes while the bridge carries the request out: a write has done its erases and
  // programmed the first `bytes` of what it programs, in whole pages (sim/spi_flash.h); the
  // request fails at the platform and the bridge stays unplugged. A request that writes no flash
  // ends as kDeviceGone does.
  kPowerCut,
};

// Several faults may strike one request: slow ones wait first, then device-gone and refusal end it,
// short transfers and corruption change what moves, and a power cut ends it once it has run.
struct Fault {
  Command command = Command::kUnknown;
  FaultKind kind = FaultKind::kRefuse;
  int skip = 0;   // matching requests that pass untouched before the fault strikes
  int times = 1;  // how many matching requests it then strikes; -1 = every one from then on
  std::uint32_t bytes = 0;       // kShortTransfer; kPowerCut: the bytes programmed before it
  std::uint32_t delay_ms = 0;    // kSlow
  std::uint32_t byte_index = 0;  // kCorruptData
  // kRefuse: what REQUEST SENSE then reports.
  std::uint8_t sense_key = kSenseKeyAbortedCommand;
  std::uint8_t additional_sense_code = 0x00;
};

// The chip, as far as the firmware download goes: its flash layout and its download buffer.
enum class BridgeChip {
  kKtb716,  // USB-to-NVMe, family 22
  kKtb704,  // USB-to-SATA, family 19
};

// What answers the firmware download (buffer id 0) at the moment.
enum class FirmwareRunner {
  // A firmware image from flash: the descriptor shows offset boundary 10 and the program length;
  // WRITE BUFFER mode 0x0E takes pieces.
  kFirmware,
  // Loader mode: the boot ROM, run when the flash held no valid image at power-on. The descriptor
  // shows 0xFF and the loader size; it takes only the manufacturing loader (WRITE BUFFER mode 6).
  kRom,
  // The manufacturing loader runs from RAM and waits for WriteFlash mode 3.
  kLoaderStarted,
  // After WriteFlash mode 3 the loader takes pieces as the firmware does.
  kLoaderReady,
};

// Everything a test may set. Defaults describe a bridge that answers every command plainly.
struct BridgeState {
  // Standard INQUIRY data as the bridge returns it (96 bytes; bytes 36 to 39 are vendor-specific).
  std::array<std::uint8_t, 96> inquiry{};
  // The 16-byte probe answer of BridgeProbe and of BridgeProbeAlt.
  std::array<std::uint8_t, 16> probe{};
  std::array<std::uint8_t, 16> probe_alt{};
  std::array<std::uint8_t, 2> bridge_word{};
  // The SPI flash; erased bytes read 0xFF. Every write erases before it programs, and programming
  // can only clear bits (sim/spi_flash.h).
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(1024 * 1024, 0xFF);
  // Bridge memory, 64 KiB.
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x10000, 0);
  // Successive answers of the busy-status query, one per request; 0 once it runs out.
  std::deque<std::uint8_t> busy_sequence;
  std::array<std::uint8_t, 4> flash_id{0xEF, 0x40, 0x14, 0x00};
  std::array<std::uint8_t, 4> flash_type{0x02, 0, 0, 0};
  // The chip code (the answer is 40 bytes: these 8, then zeros).
  std::array<std::uint8_t, 8> chip_code{};
  // The answer of the 0xB5 probe; a bridge without one refuses the command as unknown.
  std::optional<std::vector<std::uint8_t>> probe_b5;
  // Buffer id 1: its offset boundary (descriptor byte 0) and its data.
  std::uint8_t buffer1_offset_boundary = 0;
  std::vector<std::uint8_t> buffer1;
  // The sense data of the last refused command (all zero when none is pending); REQUEST SENSE
  // returns it and clears it.
  std::array<std::uint8_t, 18> sense{};

  // The firmware download. `runner` and the probe's bytes 6, 11 and 12 to 15 are what PowerOn
  // finds in flash; a test may set them apart from the flash to make an inconsistent bridge.
  BridgeChip chip = BridgeChip::kKtb716;
  FirmwareRunner runner = FirmwareRunner::kFirmware;
  // When set, buffer id 0's descriptor reports these instead of the runner's own values, and the
  // bridge takes and returns pieces within the capacity it reports (a bridge with another buffer).
  std::optional<std::uint8_t> download_offset_boundary;
  std::optional<std::uint32_t> download_capacity;
  // False for a ROM that starts whatever part of the manufacturing loader arrived, unchecked, and
  // answers good status: only the count of bytes moved tells the host that some did not arrive.
  bool rom_checks_loader = true;
};

// Power-on: the bridge runs the firmware image that its flash holds at address 0 when that is a
// valid program for its chip (update/firmware_layout.h), and sets the probe answer from it: byte 6
// = 1, byte 13 = 2 (the running firmware's choice), the version the image reports in bytes 12 to 15
// (ReportedFirmwareVersion) and, on a KTB716, the revision character at image offset 1042 in byte
// 11. With no valid image it comes up in loader mode: byte 6 = 0 and version 0.0.0.0.
void PowerOn(BridgeState& state);

// Identity presets for the two served bridges: INQUIRY vendor "CORVANE ", product "LUMA NVMe SSD"
// or "LUMA SATA SSD" (byte 36 is not 'k', so identification goes on to the probe), probe signature,
// USB identifiers 0x152D:0x0716 or 0x152D:0x0705, byte 6 = 1 (not in loader mode), model code
// "716"/"705", revision '1', and the firmware version in bytes 12 to 15. Their flash is blank: the
// firmware they run is not in it, so a power-on (PlugIn) brings them up in loader mode. Bridges
// whose flash holds the firmware they run: sim/simulated_firmware.h.
BridgeState Ktb716State(std::array<std::uint8_t, 4> firmware_version = {0, 2, 0, 8});
BridgeState Ktb704State(std::array<std::uint8_t, 4> firmware_version = {0, 2, 1, 3});
// Sets INQUIRY bytes 8 to 35: vendor (8), product (16) and revision (4), blank-padded and cut to
// their fields.
void SetInquiryIdentification(BridgeState& state, std::string_view vendor, std::string_view product,
                              std::string_view revision = "0100");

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
  // Plugs it in again: a power-on (PowerOn), so it now runs what its flash holds.
  void PlugIn();

  // Answers one request (the simulated transport calls this). `clock` serves slow answers. A
  // data-in answer is written into request.data only as far as it goes; bytes_moved counts what
  // moved.
  ScsiOutcome Handle(const ScsiRequest& request, Clock& clock);

  // Makes `sense_key` and `additional_sense_code` the pending sense data that REQUEST SENSE
  // returns next (fixed format, current error): for a command that another part of the enclosure
  // refused, such as the disk behind the bridge.
  void ReportSense(std::uint8_t sense_key, std::uint8_t additional_sense_code);

  // Every CDB the bridge has seen, in order (for tests that check what was sent).
  const std::vector<std::vector<std::uint8_t>>& seen() const { return seen_; }

 private:
  // What the bridge makes of one command: GOOD with the answer's bytes (data-in; the caller cuts
  // them to the transfer buffer), or CHECK CONDITION with the sense data set.
  struct Reply {
    std::uint8_t status = 0;
    std::vector<std::uint8_t> data;
  };
  using Cdb = std::span<const std::uint8_t>;
  using Data = std::span<const std::uint8_t>;  // what a data-out command delivered

  // The faults that strike this request of `command`; counts it against every matching fault.
  std::vector<Fault> StrikingFaults(Command command);
  Reply Answer(Command command, DataDirection direction, Cdb cdb, Data received);
  static Reply Good(Data answer = {});
  // CHECK CONDITION, with the sense data that REQUEST SENSE will then return.
  Reply Refuse(std::uint8_t sense_key, std::uint8_t additional_sense_code);

  // One answer per command (simulated_bridge_answers.cpp).
  Reply AnswerInquiry(Cdb cdb);
  Reply AnswerProbe(const std::array<std::uint8_t, 16>& probe);
  Reply AnswerReadFlash(Cdb cdb);
  Reply AnswerWriteFlash(Cdb cdb, Data received);
  Reply AnswerReadBridgeMemory(Cdb cdb);
  Reply AnswerReadBusyStatus();
  Reply AnswerReadChipCode();
  Reply AnswerProbeB5();
  Reply AnswerRequestSense(Cdb cdb);
  Reply AnswerReadBuffer(Cdb cdb);
  Reply AnswerWriteBuffer(Cdb cdb, Data received);

  // The firmware download (simulated_firmware_buffer.cpp): buffer id 0 and WriteFlash mode 3.
  Reply AnswerReadFirmwareBuffer(std::uint8_t mode, std::uint32_t offset, std::uint32_t length);
  // `received` is what arrived of the `length` bytes the CDB announces.
  Reply AnswerWriteFirmwareBuffer(std::uint8_t mode, std::uint32_t offset, std::uint32_t length,
                                  Data received);
  Reply AnswerWriteFlashMode3(std::uint32_t address, std::uint32_t length);
  Reply ProgramPiece(std::uint32_t offset, Data received);
  Reply TakeManufacturingLoader(std::uint32_t offset, std::uint32_t length, Data received);
  std::array<std::uint8_t, 4> FirmwareDescriptor() const;

  BridgeState state_;
  std::vector<Fault> faults_;
  bool present_ = true;
  std::vector<std::vector<std::uint8_t>> seen_;
  // Erase units (of the chip's erase size) that the download in progress has already erased; a
  // piece at offset 0 starts a new download.
  std::vector<std::uint32_t> erased_units_;
  // While a request that a power cut strikes runs: how much of what it programs reaches the flash.
  std::optional<std::uint32_t> power_cut_after_bytes_;
};

}  // namespace corvane::sim
