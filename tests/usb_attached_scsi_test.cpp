/*
 * Tests the UAS information units of the simulated enclosure. ParseCommandPipeIu reads command and
 * task management IUs off the command pipe, BuildSenseIu and BuildResponseIu lay out the answers,
 * and ApplyTaskManagement decides which active tasks a task management function ends. An invalid
 * IU is still expected to give back the tag it carries whenever it has enough bytes to hold one,
 * so an answer can name it. Byte layouts are checked whole, so a field moved by one byte fails.
 * Every task management case runs against the same two active tags, 3 and 5.
 */
#include "sim/usb_attached_scsi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"

namespace corvane::sim::usb_attached_scsi_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Bytes = std::vector<std::uint8_t>;

// A command IU as Linux's uas driver builds it: tag 0x0102, simple task, LUN 0, INQUIRY for 36
// bytes, the CDB field padded with zeros.
Bytes InquiryCommandIu() {
  const Bytes head = {0x01, 0x00, 0x01, 0x02,                   // command, tag
                      0x00, 0x00, 0x00, 0x00,                   // simple task, no additional CDB bytes
                      0,    0,    0,    0,    0,    0,   0, 0,  // LUN 0
                      0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
  // The IU is kCommandIuSize bytes long; only the header and the six-byte CDB are set, and the
  // rest stays zero as the CDB padding.
  Bytes iu(kCommandIuSize, 0);
  std::copy(head.begin(), head.end(), iu.begin());
  return iu;
}

// ABORT TASK, tag 0x0020, of the task tagged 0x0005.
Bytes AbortTaskIu() {
  // The tag sits in bytes 2 and 3 and the task tag in bytes 6 and 7, both big-endian, as
  // ParseCommandPipeIu reads them; the function byte is checked against kAbortTask below.
  return {0x05, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0};
}

TEST(ParseCommandPipeIuTest, ReadsACommandIu) {
  const CommandPipeIu iu = ParseCommandPipeIu(InquiryCommandIu());
  ASSERT_EQ(iu.kind, CommandPipeIu::Kind::kCommand);
  EXPECT_EQ(iu.tag, 0x0102);
  EXPECT_EQ(iu.command.tag, 0x0102);
  EXPECT_TRUE(IsLunZero(iu.command.lun));
  // The CDB comes back as sixteen bytes: the six that were sent, then the zero padding.
  EXPECT_THAT(iu.command.cdb, ElementsAre(0x12, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST(ParseCommandPipeIuTest, ReadsATaskManagementIu) {
  const CommandPipeIu iu = ParseCommandPipeIu(AbortTaskIu());
  ASSERT_EQ(iu.kind, CommandPipeIu::Kind::kTaskManagement);
  EXPECT_EQ(iu.task_management.tag, 0x0020);
  EXPECT_EQ(iu.task_management.function,
            static_cast<std::uint8_t>(TaskManagementFunction::kAbortTask));
  EXPECT_EQ(iu.task_management.task_tag, 0x0005);
}

struct InvalidIuCase {
  const char* name;
  Bytes packet;
  // A packet too short to hold a tag is expected to give tag 0.
  std::uint16_t tag;  // what the answer's tag is
};

void PrintTo(const InvalidIuCase& c, std::ostream* os) { *os << c.name; }

class InvalidIuTest : public ::testing::TestWithParam<InvalidIuCase> {};

TEST_P(InvalidIuTest, IsInvalidWithTheTagItCarries) {
  const CommandPipeIu iu = ParseCommandPipeIu(GetParam().packet);
  EXPECT_EQ(iu.kind, CommandPipeIu::Kind::kInvalid);
  EXPECT_EQ(iu.tag, GetParam().tag);
}

// Changed and Cut take the bytes by value and return a modified copy, so each case starts from a
// fresh IU.
Bytes Changed(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Byte 6 set to 0x04 asks for CDB bytes past sixteen. Byte 0 set to 0x03, the ID that BuildSenseIu
// writes, is not an IU a host sends on the command pipe. The two Cut cases trim the IUs to 31 and
// 15 bytes. Three bytes cannot hold the tag in bytes 2 and 3, so that case expects tag 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidIuTest,
    ::testing::Values(
        InvalidIuCase{"Empty", {}, 0}, InvalidIuCase{"ShorterThanItsTag", {0x01, 0, 0x01}, 0},
        InvalidIuCase{"ShortCommand", Cut(InquiryCommandIu(), 31), 0x0102},
        InvalidIuCase{"CdbLongerThanSixteenBytes", Changed(InquiryCommandIu(), 6, 0x04), 0x0102},
        InvalidIuCase{"SenseIdOnTheCommandPipe", Changed(InquiryCommandIu(), 0, 0x03), 0x0102},
        InvalidIuCase{"ShortTaskManagement", Cut(AbortTaskIu(), 15), 0x0020}),
    CaseName);

TEST(BuildSenseIuTest, CheckConditionCarriesItsSenseData) {
  // These 18 bytes of sense data are the length the header has to report.
  const Bytes sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0};
  const Bytes iu = BuildSenseIu(0x0102, kStatusCheckCondition, sense);
  // The IU is the header followed by the sense data unchanged. The header holds the ID, tag
  // 0x0102, the status passed in at byte 6, and the sense length 18 in its last byte.
  ASSERT_EQ(iu.size(), kSenseIuHeaderSize + sense.size());
  EXPECT_THAT(Bytes(iu.begin(), iu.begin() + 16),
              ElementsAre(0x03, 0, 0x01, 0x02, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 18));
  EXPECT_THAT(Bytes(iu.begin() + 16, iu.end()), ElementsAreArray(sense));
}

// With good status and no sense data, the IU is the 16-byte header alone, with a length of zero.
TEST(BuildSenseIuTest, GoodHasNoSenseData) {
  EXPECT_THAT(BuildSenseIu(7, kStatusGood, {}),
              ElementsAre(0x03, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

// A response IU is eight bytes: the ID, a reserved byte, the big-endian tag, and the response code
// in the last byte.
TEST(BuildResponseIuTest, IdTagAndCode) {
  EXPECT_THAT(BuildResponseIu(0x0203, UasResponse::kIncorrectLun),
              ElementsAre(0x04, 0, 0x02, 0x03, 0, 0, 0, 0x09));
}

struct TaskManagementCase {
  const char* name;
  TaskManagementFunction function;
  std::uint16_t task_tag;
  // other_lun sets the second LUN byte, which names a unit other than 0.
  bool other_lun;
  UasResponse response;
  // The tags the outcome has to report as ended, in order.
  std::vector<std::uint16_t> ended;
};

void PrintTo(const TaskManagementCase& c, std::ostream* os) { *os << c.name; }

class ApplyTaskManagementTest : public ::testing::TestWithParam<TaskManagementCase> {};

TEST_P(ApplyTaskManagementTest, EndsTheTasksItNames) {
  const TaskManagementCase& c = GetParam();
  TaskManagementIu iu;
  // Tag 40 belongs to the management request itself; only task_tag picks a task.
  iu.tag = 40;
  iu.function = static_cast<std::uint8_t>(c.function);
  iu.task_tag = c.task_tag;
  if (c.other_lun) iu.lun[1] = 1;
  const std::vector<std::uint16_t> active = {3, 5};
  const TaskManagementOutcome outcome = ApplyTaskManagement(iu, active);
  EXPECT_EQ(outcome.response, c.response);
  EXPECT_EQ(outcome.ended, c.ended);
}

using F = TaskManagementFunction;
using R = UasResponse;
// Aborting 5 ends it, while aborting 9, which is not active, completes and ends nothing. The set,
// unit and nexus resets end both tasks. A query for 3, which is active, answers kSucceeded, and a
// query for 4 answers kComplete. CLEAR ACA is refused as not supported. A reset aimed at another
// unit answers kIncorrectLun and ends nothing.
INSTANTIATE_TEST_SUITE_P(
    Functions, ApplyTaskManagementTest,
    ::testing::Values(
        TaskManagementCase{"AbortTask", F::kAbortTask, 5, false, R::kComplete, {5}},
        TaskManagementCase{"AbortTaskThatEnded", F::kAbortTask, 9, false, R::kComplete, {}},
        TaskManagementCase{"AbortTaskSet", F::kAbortTaskSet, 0, false, R::kComplete, {3, 5}},
        TaskManagementCase{
            "LogicalUnitReset", F::kLogicalUnitReset, 0, false, R::kComplete, {3, 5}},
        TaskManagementCase{"ITNexusReset", F::kITNexusReset, 0, false, R::kComplete, {3, 5}},
        TaskManagementCase{"QueryTaskInProgress", F::kQueryTask, 3, false, R::kSucceeded, {}},
        TaskManagementCase{"QueryTaskThatEnded", F::kQueryTask, 4, false, R::kComplete, {}},
        TaskManagementCase{"ClearAcaNotSupported", F::kClearAca, 0, false, R::kNotSupported, {}},
        TaskManagementCase{
            "AnotherLogicalUnit", F::kLogicalUnitReset, 0, true, R::kIncorrectLun, {}}),
    CaseName);

}  // namespace
}  // namespace corvane::sim::usb_attached_scsi_test
