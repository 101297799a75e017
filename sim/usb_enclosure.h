#pragma once

// A simulated bridge as a USB mass storage device: what an enclosure does between the USB cable and
// the bridge's command handling. It takes the host's control requests and bulk packets, frames
// commands with Bulk-Only Transport or, in a USB 3 port once the host picks the interface's UAS
// setting, with USB Attached SCSI (information units, a task per tag, its data and status on the
// stream of that tag), hands the bridge's own commands to the simulated bridge unchanged and the
// block commands of an operating system to the disk behind it, and models the cable: unplugging
// takes the power away, plugging in again powers the bridge on, so it then runs what its flash
// holds. Portable and free of any USB stack; a link such as the usbredir emulator (sim/emulator)
// carries its packets.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "device/clock.h"
#include "sim/bulk_only_transport.h"
#include "sim/emulated_disk.h"
#include "sim/simulated_bridge.h"
#include "sim/uas_streams.h"
#include "sim/usb_attached_scsi.h"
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
  std::uint32_t commands = 0;         // commands run (CBWs or command IUs), of any kind
  std::uint32_t bridge_commands = 0;  // of them, commands the bridge itself answers
  std::uint32_t firmware_pieces = 0;  // WRITE BUFFER firmware pieces the bridge took
  std::uint32_t dropped = 0;          // commands taken and never answered (DropCommand)
  std::uint32_t task_management = 0;  // task management IUs
  std::uint32_t resets = 0;           // USB bus resets while plugged in
};

// One command as the enclosure ran it, for a log.
struct ObservedCommand {
  std::span<const std::uint8_t> cdb;
  std::uint32_t host_length = 0;  // what the host expected to move
  bool data_in = false;
  std::string_view outcome;  // "passed", "failed", "phase error", "dropped"
};

// The commands that a cut picks: every command of one kind, or one part of a firmware download
// (the firmware pieces: WRITE BUFFER mode 0x0E; the read-back pieces: READ BUFFER mode 1 of
// buffer 0).
struct CommandSelector {
  enum class Part { kWholeKind, kFirmwarePiece, kReadBackPiece };
  Command command = Command::kUnknown;
  Part part = Part::kWholeKind;

  bool operator==(const CommandSelector&) const = default;
};
bool Selects(const CommandSelector& selector, std::span<const std::uint8_t> cdb);

// The bulk pipe of a stream transfer's endpoint in the UAS setting (nullopt for the command pipe
// and any other endpoint), and the endpoint of a stream pipe.
std::optional<StreamPipe> StreamPipeOf(std::uint8_t endpoint);
std::uint8_t EndpointOf(StreamPipe pipe);

class UsbEnclosure {
 public:
  // Bulk-Only Transport class requests.
  static constexpr std::uint8_t kMassStorageReset = 0xFF;
  static constexpr std::uint8_t kGetMaxLun = 0xFE;

  // `bridge` and `clock` must outlive the enclosure. The enclosure is plugged in when the bridge is
  // present, into a port of `speed`.
  UsbEnclosure(SimulatedBridge& bridge, Clock& clock, UsbSpeed speed = UsbSpeed::kHigh)
      : bridge_(bridge), clock_(clock), speed_(speed) {}

  SimulatedBridge& bridge() { return bridge_; }
  const SimulatedBridge& bridge() const { return bridge_; }
  const EmulatedDisk& disk() const { return disk_; }
  const EnclosureCounts& counts() const { return counts_; }

  bool present() const { return bridge_.present(); }
  // The speed of the port it is plugged into: high speed (a USB 2 port) or SuperSpeed (USB 3).
  UsbSpeed speed() const { return speed_; }
  // Moves the enclosure to a port of another speed; call it while the enclosure is unplugged.
  void set_speed(UsbSpeed speed) { speed_ = speed; }
  // The cable is pulled: the bridge loses power and a command in progress is lost.
  void Unplug();
  // The cable goes in: the bridge powers on and runs what its flash now holds.
  void PlugIn();
  // Pulls the cable as the firmware piece after the next `pieces` arrives: that piece never
  // reaches the bridge and its command never ends.
  void UnplugAfterPieces(std::uint32_t pieces) { pieces_before_unplug_ = pieces; }

  // Pulls the cable as the command that `selector` picks after the next `skip` it picks arrives:
  // that command never reaches the bridge, and nothing after it does.
  void UnplugAt(CommandSelector selector, std::uint32_t skip = 0) {
    unplug_at_ = UnplugPlan{selector, skip};
  }

  // Takes the `command` after the next `skip` of that kind and never answers it: it reaches
  // neither the bridge nor the disk, and stays in progress until the host gives up on it (a
  // Bulk-Only reset, a task management function, a bus reset) or the cable is pulled.
  void DropCommand(Command command, std::uint32_t skip = 0) { drop_ = DropPlan{command, skip}; }

  // Called after each command has run (or was dropped).
  using CommandObserver = std::function<void(const ObservedCommand&)>;
  void ObserveCommands(CommandObserver observer) { observer_ = std::move(observer); }

  // Who the enclosure says it is: the USB identifiers of the bridge's probe answer and the names
  // of its INQUIRY data.
  UsbIdentity Identity() const;

  // A USB bus reset: unconfigured, and no command in progress.
  void BusReset();
  // SET_CONFIGURATION: false (stall) for a configuration the device does not have.
  bool SetConfiguration(std::uint8_t value);
  std::uint8_t configuration() const { return configuration_; }
  // SET_INTERFACE: false (stall) for a setting interface 0 does not have at this speed. Any
  // setting starts with no command in progress.
  bool SetInterface(std::uint16_t interface, std::uint16_t setting);
  std::uint8_t setting() const { return setting_; }
  // What the host sees of interface 0 in its current setting.
  std::vector<BulkEndpoint> Endpoints() const { return BulkEndpoints(speed_, setting_); }
  // Every other request on the control pipe (none of those the device knows carries data out).
  ControlReply Control(const ControlSetup& setup);

  // A packet the host sends on the bulk-out pipe: a CBW or data of the command in progress.
  BulkOutReply BulkOut(std::span<const std::uint8_t> packet);
  // The host asks the bulk-in pipe for up to `max_length` bytes: data of the command in progress
  // or its CSW. nullopt while the device has nothing to send: the request waits (NAK).
  std::optional<BulkInReply> BulkIn(std::uint32_t max_length);

  // The UAS setting. An IU on the command pipe (the packet is always taken whole): a command runs
  // at once with the data transfers queued on its tag's stream, a task management function ends
  // the tasks it names; their sense or response IUs go to the status pipe.
  void CommandPipe(std::span<const std::uint8_t> packet);
  // A transfer on the status, data-in or data-out pipe of one stream.
  void QueueStreamTransfer(StreamTransfer transfer) { streams_.Queue(std::move(transfer)); }
  // The host gave up stream transfer `id`; false when no such transfer waits.
  bool CancelStreamTransfer(std::uint64_t id) { return streams_.Cancel(id); }
  // Stream transfers that have ended since the last call, oldest first.
  std::vector<StreamCompletion> TakeStreamCompletions() { return streams_.TakeCompletions(); }

 private:
  enum class Phase { kCommand, kDataOut, kDataIn, kStatus, kDropped };

  // What the bridge or the disk made of one command.
  struct CommandAnswer {
    bool good = false;
    PhaseDirection device = PhaseDirection::kNone;  // what the device means to move
    std::uint32_t device_length = 0;
    std::vector<std::uint8_t> data;  // data in, as long as the device means to send
  };
  struct DropPlan {
    Command command = Command::kUnknown;
    std::uint32_t skip = 0;
  };
  struct UnplugPlan {
    CommandSelector selector;
    std::uint32_t skip = 0;
  };

  void ResetTransport();
  void RunCommand(const CommandBlockWrapper& cbw, std::span<const std::uint8_t> received);
  // True when `cdb` is the command to drop (and counts it as dropped).
  bool Drops(std::span<const std::uint8_t> cdb, std::uint32_t host_length, bool data_in);
  // Runs `cdb` on the bridge or the disk. nullopt when the enclosure went away during it (the
  // cable pulled at a firmware piece, or the bridge gone).
  std::optional<CommandAnswer> Execute(std::span<const std::uint8_t> cdb, bool data_in,
                                       std::uint32_t host_length,
                                       std::span<const std::uint8_t> received);
  void Observe(std::span<const std::uint8_t> cdb, std::uint32_t host_length, bool data_in,
               std::string_view outcome);
  void RunUasCommand(const CommandIu& command);
  void ManageTasks(const TaskManagementIu& iu);
  void Respond(std::uint16_t tag, UasResponse response);
  ControlReply StandardRequest(const ControlSetup& setup);
  ControlReply ClassRequest(const ControlSetup& setup);

  SimulatedBridge& bridge_;
  Clock& clock_;
  EmulatedDisk disk_;
  EnclosureCounts counts_;
  CommandObserver observer_;
  std::optional<std::uint32_t> pieces_before_unplug_;
  std::optional<DropPlan> drop_;
  std::optional<UnplugPlan> unplug_at_;
  UsbSpeed speed_;
  std::uint8_t configuration_ = 0;
  std::uint8_t setting_ = kBulkOnlySetting;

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

  // The UAS setting: the transfers of every stream, and the tasks dropped and still in progress.
  UasStreams streams_;
  std::set<std::uint16_t> dropped_tasks_;
};

}  // namespace corvane::sim
