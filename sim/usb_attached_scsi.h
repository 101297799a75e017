#pragma once

// USB Attached SCSI framing, as the emulated enclosure speaks it at SuperSpeed: the information
// units (IUs) that the host sends on the command pipe (a command, or a task management function)
// and those that the device answers with on the status pipe (sense, or a response), and the rules
// of the task management functions. Every IU starts with its id and, at bytes 2 and 3, the tag of
// its task, which is also the stream that the task's status and data move on. All pure functions;
// multi-byte fields are big-endian, as in SCSI.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::sim {

inline constexpr std::uint8_t kUasProtocol = 0x62;  // bInterfaceProtocol of the UAS setting

// bPipeID of a pipe usage descriptor: which of the four pipes an endpoint is.
enum class UasPipe : std::uint8_t { kCommand = 1, kStatus = 2, kDataIn = 3, kDataOut = 4 };

inline constexpr std::uint8_t kCommandIuId = 0x01;
inline constexpr std::uint8_t kSenseIuId = 0x03;
inline constexpr std::uint8_t kResponseIuId = 0x04;
inline constexpr std::uint8_t kTaskManagementIuId = 0x05;

inline constexpr std::size_t kIuHeaderSize = 4;  // id, reserved, tag
inline constexpr std::size_t kCommandIuSize = 32;
inline constexpr std::size_t kTaskManagementIuSize = 16;
inline constexpr std::size_t kSenseIuHeaderSize = 16;
inline constexpr std::size_t kResponseIuSize = 8;
inline constexpr std::size_t kUasCdbSize = 16;

inline constexpr std::uint8_t kStatusGood = 0x00;
inline constexpr std::uint8_t kStatusCheckCondition = 0x02;

enum class TaskManagementFunction : std::uint8_t {
  kAbortTask = 0x01,
  kAbortTaskSet = 0x02,
  kClearTaskSet = 0x04,
  kLogicalUnitReset = 0x08,
  kITNexusReset = 0x10,
  kClearAca = 0x40,
  kQueryTask = 0x80,
  kQueryTaskSet = 0x81,
  kQueryAsynchronousEvent = 0x82,
};

// The response code of a response IU.
enum class UasResponse : std::uint8_t {
  kComplete = 0x00,  // TASK MANAGEMENT FUNCTION COMPLETE
  kInvalidInformationUnit = 0x02,
  kNotSupported = 0x04,
  kFailed = 0x05,
  kSucceeded = 0x08,
  kIncorrectLun = 0x09,
  kOverlappedTag = 0x0A,
};

// A logical unit number as SCSI carries it: eight bytes; the enclosure's one unit is all zeros.
using ScsiLun = std::array<std::uint8_t, 8>;

struct CommandIu {
  std::uint16_t tag = 0;
  std::uint8_t task_attribute = 0;  // bits 0 to 2 of byte 4: simple, head of queue, ordered, ACA
  ScsiLun lun{};
  // The CDB field; a shorter CDB is followed by zeros, which the enclosure reads as the bridge
  // does (bytes past a CDB's length count as zero).
  std::array<std::uint8_t, kUasCdbSize> cdb{};
};

struct TaskManagementIu {
  std::uint16_t tag = 0;
  std::uint8_t function = 0;   // a TaskManagementFunction, or a code the enclosure does not know
  std::uint16_t task_tag = 0;  // the task it concerns (ABORT TASK, QUERY TASK)
  ScsiLun lun{};
};

// What one packet on the command pipe holds. An IU too short to carry its tag has tag 0; any other
// IU that is not a well-formed command or task management IU (an unknown id, a CDB longer than 16
// bytes, a short packet) is invalid and answered with kInvalidInformationUnit.
struct CommandPipeIu {
  enum class Kind { kCommand, kTaskManagement, kInvalid };
  Kind kind = Kind::kInvalid;
  std::uint16_t tag = 0;
  CommandIu command;
  TaskManagementIu task_management;
};

CommandPipeIu ParseCommandPipeIu(std::span<const std::uint8_t> packet);

// A sense IU: the SCSI status of task `tag` and its sense data (empty for GOOD), as much of it as
// fits the IU's 16-bit length.
std::vector<std::uint8_t> BuildSenseIu(std::uint16_t tag, std::uint8_t status,
                                       std::span<const std::uint8_t> sense);

std::array<std::uint8_t, kResponseIuSize> BuildResponseIu(std::uint16_t tag, UasResponse code);

// What a task management function does to the tasks in progress (`active`, by tag) of the one
// logical unit: which it ends, and the response code of the response IU. A function for another
// LUN is kIncorrectLun and ends nothing; ABORT TASK ends the one named task (a task that is not
// there is already complete: nothing to do); the task-set functions and the resets end them all;
// QUERY TASK succeeds while the named task is in progress; every other function is not supported.
struct TaskManagementOutcome {
  UasResponse response = UasResponse::kComplete;
  std::vector<std::uint16_t> ended;
};

TaskManagementOutcome ApplyTaskManagement(const TaskManagementIu& iu,
                                          std::span<const std::uint16_t> active);

bool IsLunZero(const ScsiLun& lun);

}  // namespace corvane::sim
