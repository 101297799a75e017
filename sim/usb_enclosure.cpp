/*
 * Emulates a USB mass storage enclosure in front of a bridge and a disk. Control requests set the
 * configuration, the alternate setting and endpoint halts. Bulk-Only traffic drives a phase
 * machine (command, then data out or data in, then status). UAS command-pipe IUs run against
 * streams_, which holds the data the host queued and the status for each tag. Both transports meet
 * in Execute. Execute sends CDBs that ClassifyCdb calls kUnknown to disk_ and the rest to bridge_,
 * and it can inject faults: dropping a chosen command, or unplugging. Any unplug, plug-in, bus
 * reset or configuration or setting change clears the transport state through ResetTransport.
 */
#include "sim/usb_enclosure.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "device/bridge_commands.h"
#include "sim/cdb_fields.h"
#include "sim/simulated_firmware.h"

namespace corvane::sim {
namespace {

// Standard requests (USB 2.0, chapter 9).
constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kClearFeature = 1;
constexpr std::uint8_t kSetFeature = 3;
constexpr std::uint8_t kSetAddress = 5;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetConfiguration = 8;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr std::uint8_t kGetInterface = 10;
constexpr std::uint8_t kSetInterface = 11;
// SuperSpeed's own: the host's system exit latency and its isochronous delay, both taken and
// not needed here (the device has no link power management and no isochronous endpoint).
constexpr std::uint8_t kSetSel = 48;
constexpr std::uint8_t kSetIsochronousDelay = 49;
// The feature selector for ENDPOINT_HALT.
constexpr std::uint16_t kEndpointHalt = 0;
constexpr std::uint8_t kRecipientEndpoint = 2;
constexpr std::uint8_t kTypeStandard = 0;
constexpr std::uint8_t kTypeClass = 1;

// The enclosure reports one logical unit, LUN 0.
constexpr std::uint8_t kHighestLun = 0;
// The most a command may move in one data phase here: a READ(10) or WRITE(10) of the whole
// 16-bit block count. A host that announces more is answered within this and sees the rest as
// residue.
constexpr std::uint32_t kLargestDataPhase = 0xFFFF * EmulatedDisk::kBlockSize;
// Passed with every bridge request in Execute.
constexpr std::uint32_t kCommandTimeoutSeconds = 100;

// Strips the trailing spaces and NULs that pad INQUIRY fields: "DISK    " becomes "DISK".
std::string Trimmed(std::span<const std::uint8_t> field) {
  std::string text(field.begin(), field.end());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// The serial number in the configuration block, when it holds one (an erased block does not).
std::string SerialNumber(const BridgeState& state) {
  // The serial starts 2 bytes past kConfigSerialOffset. Reading stops at the first byte that is
  // not alphanumeric, so a field whose first byte is not one leaves the serial empty.
  const auto block = ConfigurationBlock(state);
  const auto field =
      std::span<const std::uint8_t>(block).subspan(kConfigSerialOffset + 2, kConfigSerialLength);
  std::string serial;
  for (const std::uint8_t byte : field) {
    if (std::isalnum(byte) == 0) break;
    serial.push_back(static_cast<char>(byte));
  }
  // The fallback is twelve '0' characters.
  return serial.empty() ? "000000000000" : serial;
}

// Any deferred-download WRITE BUFFER counts, whatever its buffer id. Selects with kFirmwarePiece
// also requires byte 2 to be zero.
bool IsFirmwarePiece(std::span<const std::uint8_t> cdb) {
  return ClassifyCdb(cdb) == Command::kWriteBuffer &&
         CdbByte(cdb, 1) == kWriteBufferModeDownloadDeferred;
}

// Cuts the reply to the host's wLength; a shorter reply is never padded.
std::vector<std::uint8_t> CutTo(std::vector<std::uint8_t> data, std::uint16_t length) {
  if (data.size() > length) data.resize(length);
  return data;
}

// Names the status for the observer; "unknown" is reached only for a value outside the enum.
std::string_view OutcomeName(CswStatus status) {
  switch (status) {
    case CswStatus::kPassed:
      return "passed";
    case CswStatus::kFailed:
      return "failed";
    case CswStatus::kPhaseError:
      return "phase error";
  }
  return "unknown";
}

}  // namespace

// Only the status and data endpoints carry streams, so the command endpoint and any other address
// give nullopt.
std::optional<StreamPipe> StreamPipeOf(std::uint8_t endpoint) {
  switch (endpoint) {
    case kStatusEndpoint:
      return StreamPipe::kStatus;
    case kBulkInEndpoint:
      return StreamPipe::kDataIn;
    case kBulkOutEndpoint:
      return StreamPipe::kDataOut;
    default:
      return std::nullopt;
  }
}

std::uint8_t EndpointOf(StreamPipe pipe) {
  switch (pipe) {
    case StreamPipe::kStatus:
      return kStatusEndpoint;
    case StreamPipe::kDataIn:
      return kBulkInEndpoint;
    case StreamPipe::kDataOut:
      return kBulkOutEndpoint;
  }
  return 0;
}

// The command kind must match first; the part then narrows which CDBs of that kind are selected,
// by their mode byte and, for pieces, buffer id 0.
bool Selects(const CommandSelector& selector, std::span<const std::uint8_t> cdb) {
  if (ClassifyCdb(cdb) != selector.command) return false;
  switch (selector.part) {
    case CommandSelector::Part::kWholeKind:
      return true;
    case CommandSelector::Part::kFirmwarePiece:
      return CdbByte(cdb, 1) == kWriteBufferModeDownloadDeferred && CdbByte(cdb, 2) == 0;
    case CommandSelector::Part::kReadBackPiece:
      return CdbByte(cdb, 1) == kReadBufferModeData && CdbByte(cdb, 2) == 0;
  }
  return false;
}

// Returns to the unconfigured state with setting 0, as after attachment.
void UsbEnclosure::Unplug() {
  bridge_.Unplug();
  configuration_ = 0;
  setting_ = kBulkOnlySetting;
  ResetTransport();
}

void UsbEnclosure::PlugIn() {
  bridge_.PlugIn();
  bridge_.state().sense = {};  // sense data does not outlast the power
  configuration_ = 0;
  setting_ = kBulkOnlySetting;
  ResetTransport();
}

UsbIdentity UsbEnclosure::Identity() const {
  const BridgeState& state = bridge_.state();
  UsbIdentity identity;
  // The vendor and product ids are read big-endian from bytes 2 to 5 of the probe data.
  identity.vendor_id = static_cast<std::uint16_t>(state.probe[2] << 8 | state.probe[3]);
  identity.product_id = static_cast<std::uint16_t>(state.probe[4] << 8 | state.probe[5]);
  const std::span<const std::uint8_t> inquiry(state.inquiry);
  // INQUIRY places the vendor at bytes 8 to 15 and the product at bytes 16 to 31.
  identity.manufacturer = Trimmed(inquiry.subspan(8, 8));
  identity.product = Trimmed(inquiry.subspan(16, 16));
  identity.serial = SerialNumber(state);
  return identity;
}

void UsbEnclosure::BusReset() {
  // Resets are counted only while the enclosure is present; the state is cleared either way.
  if (present()) ++counts_.resets;
  configuration_ = 0;
  setting_ = kBulkOnlySetting;
  ResetTransport();
}

bool UsbEnclosure::SetConfiguration(std::uint8_t value) {
  // Only 0 (unconfigured) and 1 are accepted, and any other value stalls. Selecting a
  // configuration also returns to setting 0.
  if (value != 0 && value != kConfigurationValue) return false;
  configuration_ = value;
  setting_ = kBulkOnlySetting;
  ResetTransport();
  return true;
}

bool UsbEnclosure::SetInterface(std::uint16_t interface, std::uint16_t setting) {
  // For example, SetInterface(0, 1) at high speed fails, because setting 1 exists only at
  // SuperSpeed.
  if (interface != 0 || setting > 0xFF || !HasSetting(speed_, static_cast<std::uint8_t>(setting))) {
    return false;
  }
  setting_ = static_cast<std::uint8_t>(setting);
  ResetTransport();
  return true;
}

void UsbEnclosure::ResetTransport() {
  // Clears the Bulk-Only phase, buffers and halts, and also the UAS stream state and the dropped
  // tags.
  phase_ = Phase::kCommand;
  data_out_.clear();
  data_in_.clear();
  data_in_sent_ = 0;
  awaiting_reset_ = in_halted_ = out_halted_ = false;
  streams_.Clear();
  dropped_tasks_.clear();
}

ControlReply UsbEnclosure::Control(const ControlSetup& setup) {
  // Bits 5 and 6 of bmRequestType give the type. Vendor and reserved requests stall.
  switch ((setup.request_type >> 5) & 0x03) {
    case kTypeStandard:
      return StandardRequest(setup);
    case kTypeClass:
      return ClassRequest(setup);
    default:
      return ControlReply{true, {}};
  }
}

ControlReply UsbEnclosure::StandardRequest(const ControlSetup& setup) {
  // The low five bits name the recipient; 2 is an endpoint.
  const bool to_endpoint = (setup.request_type & 0x1F) == kRecipientEndpoint;
  // The endpoint address is in the low byte of wIndex, direction bit included, so 0x81 and 0x02
  // are told apart.
  const auto endpoint = static_cast<std::uint8_t>(setup.index);
  switch (setup.request) {
    case kGetDescriptor: {
      const auto type = static_cast<std::uint8_t>(setup.value >> 8);
      const auto index = static_cast<std::uint8_t>(setup.value);
      if (type == kDeviceDescriptorType) {
        return {false, CutTo(DeviceDescriptor(Identity(), speed_), setup.length)};
      }
      // Only configuration index 0 exists; other indexes fall through to the stall.
      if (type == kConfigurationDescriptorType && index == 0) {
        return {false, CutTo(ConfigurationDescriptor(speed_), setup.length)};
      }
      // The other speed's view is for a high-speed device; the store of capabilities for a
      // SuperSpeed one.
      if (type == kDeviceQualifierDescriptorType && speed_ == UsbSpeed::kHigh) {
        return {false, CutTo(DeviceQualifierDescriptor(), setup.length)};
      }
      if (type == kBosDescriptorType && speed_ == UsbSpeed::kSuper) {
        return {false, CutTo(BosDescriptor(), setup.length)};
      }
      if (type == kStringDescriptorType) {
        if (auto text = StringDescriptor(index, Identity())) {
          return {false, CutTo(std::move(*text), setup.length)};
        }
      }
      return ControlReply{true, {}};
    }
    case kGetStatus: {
      // Only the two bulk endpoints report a halt, in bit 0; the device, the interfaces and other
      // endpoints report zero.
      const bool halted = to_endpoint && ((endpoint == kBulkInEndpoint && in_halted_) ||
                                          (endpoint == kBulkOutEndpoint && out_halted_));
      return {false, CutTo({static_cast<std::uint8_t>(halted ? 1 : 0), 0}, setup.length)};
    }
    case kClearFeature:
      // While awaiting_reset_ is set after an invalid CBW, CLEAR_FEATURE(HALT) leaves both pipes
      // halted. The host must send the class reset first, which clears awaiting_reset_.
      if (to_endpoint && setup.value == kEndpointHalt && !awaiting_reset_) {
        if (endpoint == kBulkInEndpoint) in_halted_ = false;
        if (endpoint == kBulkOutEndpoint) out_halted_ = false;
      }
      return {};
    case kSetFeature:
      if (to_endpoint && setup.value == kEndpointHalt) {
        if (endpoint == kBulkInEndpoint) in_halted_ = true;
        if (endpoint == kBulkOutEndpoint) out_halted_ = true;
      }
      return {};
    case kSetAddress:
      // Nothing here depends on the address, so the request is simply accepted.
      return {};
    case kSetConfiguration:
      return ControlReply{!SetConfiguration(static_cast<std::uint8_t>(setup.value)), {}};
    case kGetConfiguration:
      return {false, CutTo({configuration_}, setup.length)};
    case kSetInterface:
      return ControlReply{!SetInterface(setup.index, setup.value), {}};
    case kGetInterface:
      return {false, CutTo({setting_}, setup.length)};
    case kSetSel:
    case kSetIsochronousDelay:
      // Accepted only at SuperSpeed; at high speed they stall.
      return ControlReply{speed_ != UsbSpeed::kSuper, {}};
    default:
      return ControlReply{true, {}};
  }
}

ControlReply UsbEnclosure::ClassRequest(const ControlSetup& setup) {
  // Accepted only with wValue 0 and no data stage. It does not change the halts.
  if (setup.request == kMassStorageReset && setup.value == 0 && setup.length == 0) {
    // Ready for the next CBW; halted pipes stay halted until the host clears them.
    phase_ = Phase::kCommand;
    data_out_.clear();
    data_in_.clear();
    awaiting_reset_ = false;
    return {};
  }
  // Replies one byte, the highest LUN 0, and needs wLength of at least 1.
  if (setup.request == kGetMaxLun && setup.value == 0 && setup.length >= 1) {
    return {false, {kHighestLun}};
  }
  return ControlReply{true, {}};
}

BulkOutReply UsbEnclosure::BulkOut(std::span<const std::uint8_t> packet) {
  // A halted OUT pipe stalls and takes nothing.
  if (out_halted_) return BulkOutReply{true, 0};
  const auto size = static_cast<std::uint32_t>(packet.size());
  if (phase_ == Phase::kCommand) {
    const std::optional<CommandBlockWrapper> cbw = ParseCbw(packet);
    if (!cbw) {
      // A CBW that ParseCbw rejects halts both pipes until the class reset and both clears arrive.
      // The packet is still reported as taken.
      awaiting_reset_ = in_halted_ = out_halted_ = true;
      return BulkOutReply{false, size};
    }
    cbw_ = *cbw;
    // Only an OUT command waits for its data; any other direction runs at once with no data
    // received.
    if (cbw_.host_direction() == PhaseDirection::kOut) {
      phase_ = Phase::kDataOut;
      data_out_.clear();
      data_out_expected_ = cbw_.data_transfer_length;
    } else {
      RunCommand(cbw_, {});
    }
    return BulkOutReply{false, size};
  }
  // During the data-in, status or dropped phase an OUT packet stalls.
  if (phase_ != Phase::kDataOut) return BulkOutReply{true, 0};  // the host is out of step

  // Bytes are counted as taken up to what the CBW announced. Bytes past kLargestDataPhase are
  // counted but not stored, so the command sees at most that much.
  const std::uint32_t taken = std::min(size, data_out_expected_);
  const std::size_t room =
      kLargestDataPhase - std::min<std::size_t>(data_out_.size(), kLargestDataPhase);
  data_out_.insert(
      data_out_.end(), packet.begin(),
      packet.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(taken, room)));
  data_out_expected_ -= taken;
  // The command runs only once the whole announced length has arrived.
  if (data_out_expected_ == 0) RunCommand(cbw_, data_out_);
  return BulkOutReply{false, taken};
}

std::optional<BulkInReply> UsbEnclosure::BulkIn(std::uint32_t max_length) {
  if (in_halted_) return BulkInReply{true, {}};
  if (phase_ == Phase::kDataIn) {
    // count is the smaller of the host's request and what is left unsent.
    const std::size_t count = std::min<std::size_t>(max_length, data_in_.size() - data_in_sent_);
    const auto begin = data_in_.begin() + static_cast<std::ptrdiff_t>(data_in_sent_);
    BulkInReply reply{false,
                      std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(count))};
    data_in_sent_ += count;
    // A short (or empty) packet ends the data phase: the host reads the CSW next.
    if (data_in_sent_ == data_in_.size()) phase_ = Phase::kStatus;
    return reply;
  }
  if (phase_ == Phase::kStatus) {
    phase_ = Phase::kCommand;
    // The CSW is sent once, and the next OUT packet must be a CBW.
    return BulkInReply{false, std::vector<std::uint8_t>(csw_.begin(), csw_.end())};
  }
  // Waiting for a CBW, or a dropped command, which never sends its data or its CSW.
  return std::nullopt;
}

void UsbEnclosure::RunCommand(const CommandBlockWrapper& cbw,
                              std::span<const std::uint8_t> received) {
  const std::span<const std::uint8_t> cdb = cbw.command();
  const PhaseDirection host = cbw.host_direction();
  // A dropped command gets no CSW. In kDropped, BulkIn returns nothing and BulkOut stalls until a
  // reset clears the phase.
  if (IsMeaningful(cbw, kHighestLun) && Drops(cdb, cbw.data_transfer_length, cbw.data_in())) {
    phase_ = Phase::kDropped;
    return;
  }
  ++counts_.commands;
  CommandAnswer answer;
  // A CBW that IsMeaningful rejects records ILLEGAL REQUEST sense, naming an unsupported unit if
  // its LUN is above 0.
  if (!IsMeaningful(cbw, kHighestLun)) {
    bridge_.ReportSense(kSenseKeyIllegalRequest, cbw.lun > kHighestLun ? kAscLogicalUnitNotSupported
                                                                       : kAscInvalidFieldInCdb);
  } else {
    // The bridge takes the CBW's direction flag as the command's direction, also with no data.
    std::optional<CommandAnswer> executed =
        Execute(cdb, cbw.data_in(), cbw.data_transfer_length, received);
    // nullopt means the enclosure unplugged during the command, so no CSW is built and Unplug has
    // already reset the phase.
    if (!executed) return;
    answer = std::move(*executed);
  }

  // PlanDataPhase weighs the host's direction and length against the device's to give the bytes to
  // move, the residue and any phase error.
  const DataPhasePlan plan =
      PlanDataPhase(host, cbw.data_transfer_length, answer.device, answer.device_length);
  // A phase error outranks a failed command.
  const CswStatus status = plan.phase_error ? CswStatus::kPhaseError
                           : answer.good    ? CswStatus::kPassed
                                            : CswStatus::kFailed;
  csw_ = BuildCsw(cbw.tag, plan.residue, status);
  Observe(cdb, cbw.data_transfer_length, cbw.data_in(), OutcomeName(status));
  if (host == PhaseDirection::kIn) {
    // Data is cut to the planned transfer, or emptied when the device sends nothing. An IN command
    // still enters the data-in phase and, with no data, returns one empty packet before the CSW.
    answer.data.resize(answer.device == PhaseDirection::kIn ? plan.transfer : 0);
    data_in_ = std::move(answer.data);
    data_in_sent_ = 0;
    phase_ = Phase::kDataIn;
  } else {
    // An OUT command's data has already arrived, so the CSW is next.
    phase_ = Phase::kStatus;
  }
}

bool UsbEnclosure::Drops(std::span<const std::uint8_t> cdb, std::uint32_t host_length,
                         bool data_in) {
  // drop_ targets one command kind, and skip lets that many matching commands through first. With
  // skip 2, the third match is dropped. The fault then clears, so it fires only once.
  if (!drop_ || ClassifyCdb(cdb) != drop_->command) return false;
  if (drop_->skip > 0) {
    --drop_->skip;
    return false;
  }
  drop_.reset();
  ++counts_.dropped;
  Observe(cdb, host_length, data_in, "dropped");
  return true;
}

std::optional<UsbEnclosure::CommandAnswer> UsbEnclosure::Execute(
    std::span<const std::uint8_t> cdb, bool data_in, std::uint32_t host_length,
    std::span<const std::uint8_t> received) {
  CommandAnswer answer;
  // Commands the classifier does not know go to the disk, and a disk failure records its sense on
  // the bridge, where later reads find it.
  if (ClassifyCdb(cdb) == Command::kUnknown) {
    DiskAnswer disk = disk_.Execute(cdb, received);
    answer.good = disk.good;
    if (!disk.good) bridge_.ReportSense(disk.sense_key, disk.additional_sense_code);
    answer.device = disk.direction;
    // For an OUT command the length is what the disk takes; otherwise it is the size of the disk's
    // data.
    answer.device_length = disk.direction == PhaseDirection::kOut
                               ? disk.takes
                               : static_cast<std::uint32_t>(disk.data.size());
    answer.data = std::move(disk.data);
    return answer;
  }

  // Each matching command counts skip down. When skip is already zero, the enclosure unplugs
  // before the command reaches the bridge.
  if (unplug_at_ && Selects(unplug_at_->selector, cdb)) {
    if (unplug_at_->skip == 0) {
      unplug_at_.reset();
      Unplug();
      return std::nullopt;
    }
    --unplug_at_->skip;
  }
  // Counted down at the end of this method by each good firmware piece. With a count of 2, two
  // pieces run and the third unplugs.
  if (IsFirmwarePiece(cdb) && pieces_before_unplug_ && *pieces_before_unplug_ == 0) {
    pieces_before_unplug_.reset();
    Unplug();
    return std::nullopt;
  }
  ++counts_.bridge_commands;
  const DataDirection direction = data_in ? DataDirection::kIn : DataDirection::kOut;
  std::vector<std::uint8_t> buffer;
  if (direction == DataDirection::kIn) {
    // An IN buffer is sized to the host's length, capped at the largest data phase.
    buffer.resize(std::min(host_length, kLargestDataPhase));
  } else {
    buffer.assign(received.begin(), received.end());
  }
  const ScsiOutcome outcome =
      bridge_.Handle(ScsiRequest{cdb, direction, buffer, kCommandTimeoutSeconds}, clock_);
  if (!outcome.call_ok) {
    // The bridge went away in the middle of the command (an injected fault): so does the
    // enclosure.
    Unplug();
    return std::nullopt;
  }
  // SCSI status 0 is GOOD.
  answer.good = outcome.scsi_status == 0;
  answer.device = data_in ? PhaseDirection::kIn : PhaseDirection::kOut;
  // With a host length of zero, the device moves nothing in either direction.
  if (host_length == 0) answer.device = PhaseDirection::kNone;
  // A failed command reports no bytes moved, so no data goes back.
  answer.device_length = answer.good ? outcome.bytes_moved : 0;
  if (direction == DataDirection::kIn) {
    answer.data.assign(buffer.begin(), buffer.begin() + answer.device_length);
  }
  if (answer.good && IsFirmwarePiece(cdb)) {
    ++counts_.firmware_pieces;
    if (pieces_before_unplug_) --*pieces_before_unplug_;
  }
  return answer;
}

void UsbEnclosure::Observe(std::span<const std::uint8_t> cdb, std::uint32_t host_length,
                           bool data_in, std::string_view outcome) {
  // The observer is optional; without one nothing is reported.
  if (observer_) observer_(ObservedCommand{cdb, host_length, data_in, outcome});
}

void UsbEnclosure::CommandPipe(std::span<const std::uint8_t> packet) {
  const CommandPipeIu iu = ParseCommandPipeIu(packet);
  switch (iu.kind) {
    case CommandPipeIu::Kind::kCommand:
      RunUasCommand(iu.command);
      return;
    case CommandPipeIu::Kind::kTaskManagement:
      ManageTasks(iu.task_management);
      return;
    case CommandPipeIu::Kind::kInvalid:
      // A packet too short to hold a tag is answered on tag 0.
      Respond(iu.tag, UasResponse::kInvalidInformationUnit);
      return;
  }
}

void UsbEnclosure::RunUasCommand(const CommandIu& command) {
  const std::uint16_t tag = command.tag;
  // A tag names one task at a time: its stream is still the other task's.
  if (dropped_tasks_.contains(tag) || streams_.StatusPending(tag)) {
    Respond(tag, UasResponse::kOverlappedTag);
    return;
  }
  if (!IsLunZero(command.lun)) {
    Respond(tag, UasResponse::kIncorrectLun);
    return;
  }
  // The command carries no direction or length: the data transfers the host queued on the tag's
  // stream tell both.
  const std::span<const std::uint8_t> cdb(command.cdb);
  // A queued data-in transfer marks the command as IN. Otherwise the queued data-out (possibly
  // empty) gives the length.
  const std::optional<std::uint32_t> in_length = streams_.DataInLength(tag);
  std::vector<std::uint8_t> out = streams_.DataOut(tag);
  // As over Bulk-Only Transport, one command moves at most the largest data phase; the host
  // learns from what was taken that the rest did not move.
  if (out.size() > kLargestDataPhase) out.resize(kLargestDataPhase);
  const bool data_in = in_length.has_value();
  const auto host_length = data_in ? *in_length : static_cast<std::uint32_t>(out.size());
  if (Drops(cdb, host_length, data_in)) {
    // No status is sent. The tag stays taken until a task management function ends it.
    dropped_tasks_.insert(tag);
    return;
  }
  ++counts_.commands;
  std::optional<CommandAnswer> answer = Execute(cdb, data_in, host_length, out);
  // The enclosure unplugged; ResetTransport already cleared the streams.
  if (!answer) return;

  // Nothing moves against the host's direction, and never more than the host asked for.
  std::uint32_t taken = 0;
  // Only an OUT command on a tag where the host queued data-out reports bytes taken.
  if (answer->device == PhaseDirection::kOut && !data_in) {
    taken = std::min(answer->device_length, host_length);
  }
  if (answer->device != PhaseDirection::kIn || !data_in) answer->data.clear();
  std::vector<std::uint8_t> sense;
  if (!answer->good) {
    // The sense IU carries the sense data: nothing is left for a REQUEST SENSE.
    const std::array<std::uint8_t, 18> pending = bridge_.state().sense;
    bridge_.state().sense = {};
    // A zero first byte means no sense was recorded, so the sense IU carries none.
    if (pending[0] != 0) sense.assign(pending.begin(), pending.end());
  }
  Observe(cdb, host_length, data_in, answer->good ? "passed" : "failed");
  // The status, any data-in and the count taken all go to the tag's stream at once.
  streams_.Finish(tag, taken, answer->data,
                  BuildSenseIu(tag, answer->good ? kStatusGood : kStatusCheckCondition, sense));
}

void UsbEnclosure::ManageTasks(const TaskManagementIu& iu) {
  ++counts_.task_management;
  // A command that ran was finished on its stream before this point, so only dropped tasks are
  // still in progress.
  const std::vector<std::uint16_t> active(dropped_tasks_.begin(), dropped_tasks_.end());
  const TaskManagementOutcome outcome = ApplyTaskManagement(iu, active);
  for (const std::uint16_t tag : outcome.ended) {
    dropped_tasks_.erase(tag);
    // Ended tags are freed for reuse, and their streams are abandoned.
    streams_.Abandon(tag);
  }
  Respond(iu.tag, outcome.response);
}

void UsbEnclosure::Respond(std::uint16_t tag, UasResponse response) {
  const auto iu = BuildResponseIu(tag, response);
  // The response IU goes on the status stream of the IU's own tag.
  streams_.Respond(tag, std::vector<std::uint8_t>(iu.begin(), iu.end()));
}

}  // namespace corvane::sim
