/*
 * Checks how the Windows transport turns a ScsiRequest into a SCSI_PASS_THROUGH_DIRECT record, and
 * how a finished call's result, last error and record are read back into a ScsiOutcome. It also
 * checks how Open treats shared and exclusive modes. The record and outcome tests call
 * BuildPassThroughRecord and OutcomeOf directly, so they need no device. The fixture tests open a
 * temporary file through MakeWin32Transport, with the retry waits counted on a clock. The last
 * tests use MakeOsTransport on paths expected not to open.
 */
#include "device/scsi_transport_win32.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "device/clock.h"
#include "device/pass_through.h"

namespace corvane::win32::scsi_transport_win32_test {
namespace {

// Twelve bytes paired with a 36-byte buffer, so the record's CDB length and transfer length are
// seen to follow the spans' sizes.
constexpr std::array<std::uint8_t, 12> kInquiry = {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0};
// Ten bytes paired with a 1024-byte buffer, so the record reads a different CDB length and an
// outgoing direction.
constexpr std::array<std::uint8_t, 10> kWriteBuffer = {0x3B, 0x0E, 0, 0, 0x04, 0, 0, 0x04, 0, 0};

// Beside the fixed fields, the record points at the caller's vector rather than holding its own
// copy, so that vector must outlive the call. The CDB bytes past the request's twelve must be
// zero.
TEST(Win32PassThroughRecordTest, DataInRequest) {
  std::vector<std::uint8_t> data(36);
  const ScsiRequest request{kInquiry, DataDirection::kIn, data, 10};

  const auto record = BuildPassThroughRecord(request);

  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Length, sizeof(SCSI_PASS_THROUGH_DIRECT));
  EXPECT_EQ(record->ScsiStatus, 0);
  EXPECT_EQ(record->PathId, 0);
  EXPECT_EQ(record->TargetId, 1);
  EXPECT_EQ(record->Lun, 0);
  EXPECT_EQ(record->CdbLength, 12);
  EXPECT_EQ(record->SenseInfoLength, 0);
  EXPECT_EQ(record->DataIn, SCSI_IOCTL_DATA_IN);
  EXPECT_EQ(record->DataTransferLength, 36u);
  EXPECT_EQ(record->TimeOutValue, 10u);
  EXPECT_EQ(record->DataBuffer, data.data());
  EXPECT_EQ(record->SenseInfoOffset, sizeof(SCSI_PASS_THROUGH_DIRECT));
  EXPECT_TRUE(std::equal(kInquiry.begin(), kInquiry.end(), record->Cdb));
  for (std::size_t i = kInquiry.size(); i < sizeof(record->Cdb); ++i) {
    EXPECT_EQ(record->Cdb[i], 0) << "byte " << i;
  }
}

TEST(Win32PassThroughRecordTest, DataOutRequest) {
  std::vector<std::uint8_t> data(1024, 0xA5);
  const ScsiRequest request{kWriteBuffer, DataDirection::kOut, data, 50};

  const auto record = BuildPassThroughRecord(request);

  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Length, sizeof(SCSI_PASS_THROUGH_DIRECT));
  EXPECT_EQ(record->TargetId, 1);
  EXPECT_EQ(record->CdbLength, 10);
  EXPECT_EQ(record->DataIn, SCSI_IOCTL_DATA_OUT);
  EXPECT_EQ(record->DataTransferLength, 1024u);
  EXPECT_EQ(record->TimeOutValue, 50u);
  EXPECT_EQ(record->DataBuffer, data.data());
  EXPECT_EQ(record->SenseInfoOffset, sizeof(SCSI_PASS_THROUGH_DIRECT));
  EXPECT_TRUE(std::equal(kWriteBuffer.begin(), kWriteBuffer.end(), record->Cdb));
  for (std::size_t i = kWriteBuffer.size(); i < sizeof(record->Cdb); ++i) {
    EXPECT_EQ(record->Cdb[i], 0) << "byte " << i;
  }
}

// An empty data span gives a null buffer and a zero length in both directions, while the timeout
// still passes through.
TEST(Win32PassThroughRecordTest, NoDataMeansNoBuffer) {
  for (const auto direction : {DataDirection::kIn, DataDirection::kOut}) {
    const ScsiRequest request{kInquiry, direction, {}, 100};

    const auto record = BuildPassThroughRecord(request);

    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->DataBuffer, nullptr);
    EXPECT_EQ(record->DataTransferLength, 0u);
    EXPECT_EQ(record->TimeOutValue, 100u);
  }
}

// CDB lengths from 1 to the size of the record's Cdb array are accepted, and the test asserts that
// size is 16. Both an empty CDB and one byte more are refused.
TEST(Win32PassThroughRecordTest, CdbThatDoesNotFitIsRefused) {
  const std::vector<std::uint8_t> too_long(sizeof(SCSI_PASS_THROUGH_DIRECT{}.Cdb) + 1, 0x12);
  const std::vector<std::uint8_t> longest(sizeof(SCSI_PASS_THROUGH_DIRECT{}.Cdb), 0x12);

  EXPECT_FALSE(BuildPassThroughRecord(ScsiRequest{too_long, DataDirection::kIn, {}, 10}));
  EXPECT_FALSE(BuildPassThroughRecord(ScsiRequest{{}, DataDirection::kIn, {}, 10}));
  const auto record = BuildPassThroughRecord(ScsiRequest{longest, DataDirection::kIn, {}, 10});
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->CdbLength, 16);
}

// reported_length is what the driver left in DataTransferLength, and data_length is the size of
// the buffer the request gave.
struct OutcomeCase {
  const char* name;
  bool call_ok;
  DWORD last_error;
  UCHAR scsi_status;
  ULONG reported_length;
  std::size_t data_length;
  std::uint32_t expected_moved;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class Win32OutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Win32OutcomeTest, TakesStatusErrorAndMovedBytes) {
  const OutcomeCase& c = GetParam();
  SCSI_PASS_THROUGH_DIRECT record{};
  record.ScsiStatus = c.scsi_status;
  record.DataTransferLength = c.reported_length;

  const ScsiOutcome outcome = OutcomeOf(c.call_ok, c.last_error, record, c.data_length);

  EXPECT_EQ(outcome.call_ok, c.call_ok);
  EXPECT_EQ(outcome.last_error, c.last_error);
  EXPECT_EQ(outcome.scsi_status, c.scsi_status);
  EXPECT_EQ(outcome.bytes_moved, c.expected_moved);
}

// Moved bytes are the reported length capped at the buffer size, and zero when the call failed.
// For example, ClaimsMoreThanGiven reports 0xFFFFFFFF against 1024 and gets 1024, while
// ClaimsDataWithoutBuffer gets 0. A last error after a successful call is kept but does not zero
// the count.
INSTANTIATE_TEST_SUITE_P(
    Cases, Win32OutcomeTest,
    ::testing::Values(OutcomeCase{"Good", true, 0, 0, 36, 36, 36},
                      OutcomeCase{"ShortRead", true, 0, 0, 12, 36, 12},
                      OutcomeCase{"CheckCondition", true, 0, 2, 0, 1024, 0},
                      // A failed call leaves the record as it was sent: nothing moved.
                      OutcomeCase{"CallFailed", false, ERROR_INVALID_FUNCTION, 0, 1024, 1024, 0},
                      OutcomeCase{"ErrorDespiteSuccess", true, ERROR_IO_DEVICE, 0, 4, 4, 4},
                      OutcomeCase{"ClaimsMoreThanGiven", true, 0, 0, 0xFFFFFFFF, 1024, 1024},
                      OutcomeCase{"ClaimsDataWithoutBuffer", true, 0, 0, 512, 0, 0}),
    CaseName);

// The transport opens ordinary files the same way as devices, which lets the sharing rules and the
// closing of handles be seen without a device. Its retries wait on a clock that does not sleep.
class Win32TransportFileTest : public ::testing::Test {
 protected:
  // The file is named after the running test, so each test has its own file. The file is written
  // so that it exists before any open.
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("corvane_transport_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".bin");
    std::ofstream(path_) << "not a device";
  }
  // The error_code overload keeps a failed removal from throwing during teardown.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::string Path() const { return path_.string(); }

  ImmediateClock clock_;
  // clock_ is declared before this member, so it is already constructed when MakeWin32Transport
  // receives it here.
  std::unique_ptr<ScsiTransport> transport_ = MakeWin32Transport(clock_);
  std::filesystem::path path_;
};

// Lets go of a handle that another program holds once the transport has waited `waits` times.
class ReleasingClock final : public Clock {
 public:
  // held_ refers to the test's own pointer, so resetting it closes the other handle that blocks
  // the exclusive open.
  ReleasingClock(std::unique_ptr<ScsiHandle>& held, int waits) : held_(held), waits_left_(waits) {}
  void SleepMs(std::uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    // With waits 3, the third sleep releases the handle. The test's count of exactly three sleeps
    // therefore shows that the transport tries the open again after each wait.
    if (--waits_left_ == 0) held_.reset();
  }
  std::vector<std::uint32_t> sleeps;

 private:
  std::unique_ptr<ScsiHandle>& held_;
  int waits_left_;
};

TEST_F(Win32TransportFileTest, SharedOpensLetOthersIn) {
  auto first = transport_->Open(Path(), OpenMode::kShared);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(transport_->Open(Path(), OpenMode::kShared), nullptr);
}

// A shared holder blocks an exclusive open. Once that holder is gone, the exclusive handle in turn
// blocks shared opens.
TEST_F(Win32TransportFileTest, ExclusiveOpenWaitsForEveryOtherHandleToClose) {
  auto shared = transport_->Open(Path(), OpenMode::kShared);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(transport_->Open(Path(), OpenMode::kExclusive), nullptr);

  shared.reset();
  auto exclusive = transport_->Open(Path(), OpenMode::kExclusive);
  ASSERT_NE(exclusive, nullptr);
  EXPECT_EQ(transport_->Open(Path(), OpenMode::kShared), nullptr);
}

// The sleeps are all one interval long, and their count is the integer quotient of the limit by
// the interval, so the total wait never passes the limit.
TEST_F(Win32TransportFileTest, ASharingViolationIsRetriedForABoundedTime) {
  auto held = transport_->Open(Path(), OpenMode::kShared);
  ASSERT_NE(held, nullptr);

  EXPECT_EQ(transport_->Open(Path(), OpenMode::kExclusive), nullptr);
  EXPECT_EQ(clock_.sleeps,
            std::vector<std::uint32_t>(kSharingRetryLimitMs / kSharingRetryIntervalMs,
                                       kSharingRetryIntervalMs));
}

// A fresh transport is built on the releasing clock each round, and held is reopened each round
// because the clock reset it.
TEST_F(Win32TransportFileTest, AnExclusiveOpenSucceedsOnceTheOtherProgramLetsGo) {
  for (const OpenMode held_as : {OpenMode::kShared, OpenMode::kExclusive}) {
    std::unique_ptr<ScsiHandle> held = transport_->Open(Path(), held_as);
    ASSERT_NE(held, nullptr);
    ReleasingClock clock(held, 3);
    auto transport = MakeWin32Transport(clock);

    EXPECT_NE(transport->Open(Path(), OpenMode::kExclusive), nullptr);
    EXPECT_EQ(clock.sleeps.size(), 3u);
  }
}

// A shared open against an exclusive holder fails, and so does an exclusive open of a missing
// file, without waiting. Only the sharing violation on an exclusive open is retried.
TEST_F(Win32TransportFileTest, OnlyAnExclusiveOpenMeetingASharingViolationWaits) {
  auto exclusive = transport_->Open(Path(), OpenMode::kExclusive);
  ASSERT_NE(exclusive, nullptr);

  EXPECT_EQ(transport_->Open(Path(), OpenMode::kShared), nullptr);
  EXPECT_EQ(transport_->Open(Path() + ".missing", OpenMode::kExclusive), nullptr);
  EXPECT_TRUE(clock_.sleeps.empty());
}

// other_program is destroyed at the end of each round, so after the loop nothing holds the file
// and the check passes.
TEST_F(Win32TransportFileTest, AHeldDiskFailsTheExclusiveCheckAndAFreeOnePassesIt) {
  // Another program holding the disk the way this tool's reads do, or its writes do.
  for (const OpenMode held_as : {OpenMode::kShared, OpenMode::kExclusive}) {
    auto other_program = transport_->Open(Path(), held_as);
    ASSERT_NE(other_program, nullptr);
    EXPECT_FALSE(CanOpenExclusively(*transport_, Path()));
  }
  EXPECT_TRUE(CanOpenExclusively(*transport_, Path()));
  // The check keeps nothing open.
  EXPECT_NE(transport_->Open(Path(), OpenMode::kExclusive), nullptr);
}

// The last error is cleared first, so a nonzero last_error shows that Send took the error from its
// own failed call.
TEST_F(Win32TransportFileTest, RequestRefusedByNonDeviceIsAFailureWithAnError) {
  auto handle = transport_->Open(Path(), OpenMode::kShared);
  ASSERT_NE(handle, nullptr);
  std::vector<std::uint8_t> data(36, 0xEE);
  ::SetLastError(0);

  const ScsiOutcome outcome = handle->Send(ScsiRequest{kInquiry, DataDirection::kIn, data, 10});

  EXPECT_FALSE(outcome.call_ok);
  EXPECT_NE(outcome.last_error, 0u);
  EXPECT_EQ(outcome.bytes_moved, 0u);
}

// Neither an ordinary file nor a missing path gives a maximum transfer length.
TEST_F(Win32TransportFileTest, AFileHasNoAdapterLimit) {
  EXPECT_EQ(transport_->MaxTransferLength(Path()), std::nullopt);
  EXPECT_EQ(transport_->MaxTransferLength(Path() + ".missing"), std::nullopt);
}

// Seventeen bytes is one more than the longest CDB the record accepts. Send reports
// ERROR_INVALID_PARAMETER instead of a driver error.
TEST_F(Win32TransportFileTest, UnsendableRequestIsRefusedWithoutCallingTheDriver) {
  auto handle = transport_->Open(Path(), OpenMode::kShared);
  ASSERT_NE(handle, nullptr);
  const std::vector<std::uint8_t> too_long(17, 0x12);

  const ScsiOutcome outcome = handle->Send(ScsiRequest{too_long, DataDirection::kIn, {}, 10});

  EXPECT_FALSE(outcome.call_ok);
  EXPECT_EQ(outcome.last_error, static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
}

// A drive number and an interface path that nothing is expected to answer to, plus an empty path,
// must all fail in both modes.
TEST(Win32TransportTest, MissingDeviceDoesNotOpen) {
  auto transport = MakeOsTransport();
  for (const auto mode : {OpenMode::kShared, OpenMode::kExclusive}) {
    EXPECT_EQ(transport->Open("\\\\.\\PhysicalDrive99", mode), nullptr);
    EXPECT_EQ(transport->Open("\\\\?\\usbstor#disk&ven_none#0#{53f56307}", mode), nullptr);
    EXPECT_EQ(transport->Open("", mode), nullptr);
  }
}

TEST(Win32TransportTest, PathWithEmbeddedZeroIsRefused) {
  auto transport = MakeOsTransport();
  // Without the check the platform would open the part in front of the zero: the Windows folder.
  const char buffer[] = "C:\\windows\0\\PhysicalDrive0";
  // Subtracting one drops only the final terminator, so the view keeps the inner zero and
  // everything after it.
  const std::string_view path(buffer, sizeof(buffer) - 1);
  EXPECT_EQ(transport->Open(path, OpenMode::kShared), nullptr);
}

}  // namespace
}  // namespace corvane::win32::scsi_transport_win32_test
