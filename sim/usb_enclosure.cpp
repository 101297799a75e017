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
constexpr std::uint16_t kEndpointHalt = 0;
constexpr std::uint8_t kRecipientEndpoint = 2;
constexpr std::uint8_t kTypeStandard = 0;
constexpr std::uint8_t kTypeClass = 1;

constexpr std::uint8_t kHighestLun = 0;
// The most a command may move in one data phase here: a READ(10) or WRITE(10) of the whole
// 16-bit block count. A host that announces more is answered within this and sees the rest as
// residue.
constexpr std::uint32_t kLargestDataPhase = 0xFFFF * EmulatedDisk::kBlockSize;
constexpr std::uint32_t kCommandTimeoutSeconds = 100;

std::string Trimmed(std::span<const std::uint8_t> field) {
  std::string text(field.begin(), field.end());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// The serial number in the configuration block, when it holds one (an erased block does not).
std::string SerialNumber(const BridgeState& state) {
  const auto block = ConfigurationBlock(state);
  const auto field =
      std::span<const std::uint8_t>(block).subspan(kConfigSerialOffset + 2, kConfigSerialLength);
  std::string serial;
  for (const std::uint8_t byte : field) {
    if (std::isalnum(byte) == 0) break;
    serial.push_back(static_cast<char>(byte));
  }
  return serial.empty() ? "000000000000" : serial;
}

bool IsFirmwarePiece(std::span<const std::uint8_t> cdb) {
  return ClassifyCdb(cdb) == Command::kWriteBuffer &&
         CdbByte(cdb, 1) == kWriteBufferModeDownloadDeferred;
}

std::vector<std::uint8_t> CutTo(std::vector<std::uint8_t> data, std::uint16_t length) {
  if (data.size() > length) data.resize(length);
  return data;
}

}  // namespace

void UsbEnclosure::Unplug() {
  bridge_.Unplug();
  configuration_ = 0;
  ResetTransport();
}

void UsbEnclosure::PlugIn() {
  bridge_.PlugIn();
  bridge_.state().sense = {};  // sense data does not outlast the power
  configuration_ = 0;
  ResetTransport();
}

UsbIdentity UsbEnclosure::Identity() const {
  const BridgeState& state = bridge_.state();
  UsbIdentity identity;
  identity.vendor_id = static_cast<std::uint16_t>(state.probe[2] << 8 | state.probe[3]);
  identity.product_id = static_cast<std::uint16_t>(state.probe[4] << 8 | state.probe[5]);
  const std::span<const std::uint8_t> inquiry(state.inquiry);
  identity.manufacturer = Trimmed(inquiry.subspan(8, 8));
  identity.product = Trimmed(inquiry.subspan(16, 16));
  identity.serial = SerialNumber(state);
  return identity;
}

void UsbEnclosure::BusReset() {
  configuration_ = 0;
  ResetTransport();
}

bool UsbEnclosure::SetConfiguration(std::uint8_t value) {
  if (value != 0 && value != kConfigurationValue) return false;
  configuration_ = value;
  ResetTransport();
  return true;
}

void UsbEnclosure::ResetTransport() {
  phase_ = Phase::kCommand;
  data_out_.clear();
  data_in_.clear();
  data_in_sent_ = 0;
  awaiting_reset_ = in_halted_ = out_halted_ = false;
}

ControlReply UsbEnclosure::Control(const ControlSetup& setup) {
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
  const bool to_endpoint = (setup.request_type & 0x1F) == kRecipientEndpoint;
  const auto endpoint = static_cast<std::uint8_t>(setup.index);
  switch (setup.request) {
    case kGetDescriptor: {
      const auto type = static_cast<std::uint8_t>(setup.value >> 8);
      const auto index = static_cast<std::uint8_t>(setup.value);
      if (type == kDeviceDescriptorType) {
        return {false, CutTo(DeviceDescriptor(Identity()), setup.length)};
      }
      if (type == kConfigurationDescriptorType && index == 0) {
        return {false, CutTo(ConfigurationDescriptor(), setup.length)};
      }
      if (type == kDeviceQualifierDescriptorType) {
        return {false, CutTo(DeviceQualifierDescriptor(), setup.length)};
      }
      if (type == kStringDescriptorType) {
        if (auto text = StringDescriptor(index, Identity())) {
          return {false, CutTo(std::move(*text), setup.length)};
        }
      }
      return ControlReply{true, {}};
    }
    case kGetStatus: {
      const bool halted = to_endpoint && ((endpoint == kBulkInEndpoint && in_halted_) ||
                                          (endpoint == kBulkOutEndpoint && out_halted_));
      return {false, CutTo({static_cast<std::uint8_t>(halted ? 1 : 0), 0}, setup.length)};
    }
    case kClearFeature:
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
      return {};
    case kSetConfiguration:
      return ControlReply{!SetConfiguration(static_cast<std::uint8_t>(setup.value)), {}};
    case kGetConfiguration:
      return {false, CutTo({configuration_}, setup.length)};
    case kSetInterface:
      return ControlReply{setup.value != 0 || setup.index != 0, {}};
    case kGetInterface:
      return {false, CutTo({0}, setup.length)};
    default:
      return ControlReply{true, {}};
  }
}

ControlReply UsbEnclosure::ClassRequest(const ControlSetup& setup) {
  if (setup.request == kMassStorageReset && setup.value == 0 && setup.length == 0) {
    // Ready for the next CBW; halted pipes stay halted until the host clears them.
    phase_ = Phase::kCommand;
    data_out_.clear();
    data_in_.clear();
    awaiting_reset_ = false;
    return {};
  }
  if (setup.request == kGetMaxLun && setup.value == 0 && setup.length >= 1) {
    return {false, {kHighestLun}};
  }
  return ControlReply{true, {}};
}

BulkOutReply UsbEnclosure::BulkOut(std::span<const std::uint8_t> packet) {
  if (out_halted_) return BulkOutReply{true, 0};
  const auto size = static_cast<std::uint32_t>(packet.size());
  if (phase_ == Phase::kCommand) {
    const std::optional<CommandBlockWrapper> cbw = ParseCbw(packet);
    if (!cbw) {
      awaiting_reset_ = in_halted_ = out_halted_ = true;
      return BulkOutReply{false, size};
    }
    cbw_ = *cbw;
    if (cbw_.host_direction() == PhaseDirection::kOut) {
      phase_ = Phase::kDataOut;
      data_out_.clear();
      data_out_expected_ = cbw_.data_transfer_length;
    } else {
      RunCommand(cbw_, {});
    }
    return BulkOutReply{false, size};
  }
  if (phase_ != Phase::kDataOut) return BulkOutReply{true, 0};  // the host is out of step

  const std::uint32_t taken = std::min(size, data_out_expected_);
  const std::size_t room =
      kLargestDataPhase - std::min<std::size_t>(data_out_.size(), kLargestDataPhase);
  data_out_.insert(
      data_out_.end(), packet.begin(),
      packet.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(taken, room)));
  data_out_expected_ -= taken;
  if (data_out_expected_ == 0) RunCommand(cbw_, data_out_);
  return BulkOutReply{false, taken};
}

std::optional<BulkInReply> UsbEnclosure::BulkIn(std::uint32_t max_length) {
  if (in_halted_) return BulkInReply{true, {}};
  if (phase_ == Phase::kDataIn) {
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
    return BulkInReply{false, std::vector<std::uint8_t>(csw_.begin(), csw_.end())};
  }
  return std::nullopt;
}

void UsbEnclosure::RunCommand(const CommandBlockWrapper& cbw,
                              std::span<const std::uint8_t> received) {
  ++counts_.commands;
  const std::span<const std::uint8_t> cdb = cbw.command();
  const PhaseDirection host = cbw.host_direction();
  PhaseDirection device = PhaseDirection::kNone;
  std::uint32_t device_length = 0;
  bool good = false;
  std::vector<std::uint8_t> answer;

  if (!IsMeaningful(cbw, kHighestLun)) {
    bridge_.ReportSense(kSenseKeyIllegalRequest, cbw.lun > kHighestLun ? kAscLogicalUnitNotSupported
                                                                       : kAscInvalidFieldInCdb);
  } else if (ClassifyCdb(cdb) != Command::kUnknown) {
    if (IsFirmwarePiece(cdb) && pieces_before_unplug_) {
      if (*pieces_before_unplug_ == 0) {
        pieces_before_unplug_.reset();
        Unplug();
        return;
      }
    }
    ++counts_.bridge_commands;
    // The bridge takes the CBW's direction flag as the command's direction, also with no data.
    const DataDirection direction = cbw.data_in() ? DataDirection::kIn : DataDirection::kOut;
    std::vector<std::uint8_t> buffer;
    if (direction == DataDirection::kIn) {
      buffer.resize(std::min(cbw.data_transfer_length, kLargestDataPhase));
    } else {
      buffer.assign(received.begin(), received.end());
    }
    const ScsiOutcome outcome =
        bridge_.Handle(ScsiRequest{cdb, direction, buffer, kCommandTimeoutSeconds}, clock_);
    if (!outcome.call_ok) {
      // The bridge went away in the middle of the command (an injected fault): so does the
      // enclosure.
      Unplug();
      return;
    }
    good = outcome.scsi_status == 0;
    device = host;
    device_length = good ? outcome.bytes_moved : 0;
    if (direction == DataDirection::kIn) {
      answer.assign(buffer.begin(), buffer.begin() + device_length);
    }
    if (good && IsFirmwarePiece(cdb)) {
      ++counts_.firmware_pieces;
      if (pieces_before_unplug_) --*pieces_before_unplug_;
    }
  } else {
    DiskAnswer disk = disk_.Execute(cdb, received);
    good = disk.good;
    if (!good) bridge_.ReportSense(disk.sense_key, disk.additional_sense_code);
    device = disk.direction;
    device_length = disk.direction == PhaseDirection::kOut
                        ? disk.takes
                        : static_cast<std::uint32_t>(disk.data.size());
    answer = std::move(disk.data);
  }

  const DataPhasePlan plan = PlanDataPhase(host, cbw.data_transfer_length, device, device_length);
  const CswStatus status = plan.phase_error ? CswStatus::kPhaseError
                           : good           ? CswStatus::kPassed
                                            : CswStatus::kFailed;
  csw_ = BuildCsw(cbw.tag, plan.residue, status);
  if (observer_) observer_(cbw, status);
  if (host == PhaseDirection::kIn) {
    answer.resize(device == PhaseDirection::kIn ? plan.transfer : 0);
    data_in_ = std::move(answer);
    data_in_sent_ = 0;
    phase_ = Phase::kDataIn;
  } else {
    phase_ = Phase::kStatus;
  }
}

}  // namespace corvane::sim
