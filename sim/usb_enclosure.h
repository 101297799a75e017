#pragma once

// A simulated bridge as a USB mass storage device: what an enclosure does between the USB cable and
// the bridge's command handling. It takes the host's control requests and bulk packets, frames
// commands with Bulk-Only Transport, hands the bridge's own commands to the simulated bridge
// unchanged and the block commands of an operating system to the disk behind it, and models the
// cable: unplugging takes the power away, plugging in again powers the bridge on, so it then runs
// what its flash holds. Portable and free of any USB stack; a link such as the usbredir emulator
// (sim/emulator) carries its packets.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "device/clock.h"
#include "sim/bulk_only_transport.h"
#include "sim/emulated_disk.h"
#include "sim/simulated_bridge.h"
#include "sim/usb_descriptors.h"

namespace corvane::sim {

// The eight bytes that open a control transfer.
struct ControlSetup {
  std::uint8_t request_type = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};

// stall: the device refuses the request (or the pipe is halted); data: what an IN request gets.
struct ControlReply {
  bool stall = false;
  std::vector<std::uint8_t> data;
};
struct BulkInReply {
  bool stall = false;
  std::vector<std::uint8_t> data;
};
struct BulkOutReply {
  bool stall = false;
  std::uint32_t accepted = 0;
};

// What the enclosure has done since it was made; an unplug does not clear it.
struct EnclosureCounts {
  std::uint32_t commands = 0;         // CBWs run, of any kind
  std::uint32_t bridge_commands = 0;  // of them, commands the bridge itself answers
  std::uint32_t firmware_pieces = 0;  // WRITE BUFFER firmware pieces the bridge took
};

class UsbEnclosure {
 public:
  // Bulk-Only Transport class requests.
  static constexpr std::uint8_t kMassStorageReset = 0xFF;
  static constexpr std::uint8_t kGetMaxLun = 0xFE;

  // `bridge` and `clock` must outlive the enclosure. The enclosure is plugged in when the bridge is
  // present.
  UsbEnclosure(SimulatedBridge& bridge, Clock& clock) : bridge_(bridge), clock_(clock) {}

  SimulatedBridge& bridge() { return bridge_; }
  const SimulatedBridge& bridge() const { return bridge_; }
  const EmulatedDisk& disk() const { return disk_; }
  const EnclosureCounts& counts() const { return counts_; }

  bool present() const { return bridge_.present(); }
  // The cable is pulled: the bridge loses power and a command in progress is lost.
  void Unplug();
  // The cable goes in: the bridge powers on and runs what its flash now holds.
  void PlugIn();
  // Pulls the cable as the firmware piece after the next `pieces` arrives: that piece never
  // reaches the bridge and its command never ends.
  void UnplugAfterPieces(std::uint32_t pieces) { pieces_before_unplug_ = pieces; }

  // Called after each command has run, with its CBW and the status its CSW carries.
  using CommandObserver = std::function<void(const CommandBlockWrapper&, CswStatus)>;
  void ObserveCommands(CommandObserver observer) { observer_ = std::move(observer); }

  // Who the enclosure says it is: the USB identifiers of the bridge's probe answer and the names
  // of its INQUIRY data.
  UsbIdentity Identity() const;

  // A USB bus reset: unconfigured, and no command in progress.
  void BusReset();
  // SET_CONFIGURATION: false (stall) for a configuration the device does not have.
  bool SetConfiguration(std::uint8_t value);
  std::uint8_t configuration() const { return configuration_; }
  // Every other request on the control pipe (none of those the device knows carries data out).
  ControlReply Control(const ControlSetup& setup);

  // A packet the host sends on the bulk-out pipe: a CBW or data of the command in progress.
  BulkOutReply BulkOut(std::span<const std::uint8_t> packet);
  // The host asks the bulk-in pipe for up to `max_length` bytes: data of the command in progress
  // or its CSW. nullopt while the device has nothing to send: the request waits (NAK).
  std::optional<BulkInReply> BulkIn(std::uint32_t max_length);

 private:
  enum class Phase { kCommand, kDataOut, kDataIn, kStatus };

  void ResetTransport();
  void RunCommand(const CommandBlockWrapper& cbw, std::span<const std::uint8_t> received);
  ControlReply StandardRequest(const ControlSetup& setup);
  ControlReply ClassRequest(const ControlSetup& setup);

  SimulatedBridge& bridge_;
  Clock& clock_;
  EmulatedDisk disk_;
  EnclosureCounts counts_;
  CommandObserver observer_;
  std::optional<std::uint32_t> pieces_before_unplug_;
  std::uint8_t configuration_ = 0;

  Phase phase_ = Phase::kCommand;
  CommandBlockWrapper cbw_;
  std::vector<std::uint8_t> data_out_;  // received so far of the command in progress
  std::uint32_t data_out_expected_ = 0;
  std::vector<std::uint8_t> data_in_;  // still to send of the command in progress
  std::size_t data_in_sent_ = 0;
  std::array<std::uint8_t, kCswSize> csw_{};
  // After a CBW that is not valid, both bulk pipes stay halted until the host's reset recovery:
  // a mass storage reset, then a CLEAR_FEATURE(ENDPOINT_HALT) on each pipe.
  bool awaiting_reset_ = false;
  bool in_halted_ = false;
  bool out_halted_ = false;
};

}  // namespace corvane::sim
