#include "device/storage_io_win32.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "device/discovery.h"
#include "device/transfer_limit.h"

namespace corvane::win32::storage_io_win32_test {
namespace {

// The volume of the Windows directory: a disk on whatever bus the system's disk is on, never USB
// on a machine that runs the tests (Wine reports its drives as SCSI).
std::string SystemVolume() {
  char directory[MAX_PATH] = {};
  ::GetWindowsDirectoryA(directory, sizeof(directory));
  return std::string("\\\\.\\") + directory[0] + ":";
}

// The bytes a driver returns for a record.
template <typename Record>
std::vector<std::uint8_t> BytesOf(const Record& record) {
  std::vector<std::uint8_t> bytes(sizeof(record));
  std::memcpy(bytes.data(), &record, sizeof(record));
  return bytes;
}

// A device descriptor as a driver answers it: `size` in its size field and `bus` as bus type.
std::vector<std::uint8_t> DeviceAnswer(STORAGE_BUS_TYPE bus, DWORD size = 40) {
  STORAGE_DEVICE_DESCRIPTOR descriptor{};
  descriptor.Version = sizeof(descriptor);
  descriptor.Size = size;
  descriptor.BusType = bus;
  return BytesOf(descriptor);
}

std::vector<std::uint8_t> AdapterAnswer(DWORD max_transfer_length, DWORD size = 32) {
  STORAGE_ADAPTER_DESCRIPTOR descriptor{};
  descriptor.Version = sizeof(descriptor);
  descriptor.Size = size;
  descriptor.MaximumTransferLength = max_transfer_length;
  return BytesOf(descriptor);
}

// The buffer a driver filled when it had room for only `count` bytes.
std::vector<std::uint8_t> FirstBytes(std::vector<std::uint8_t> answer, std::size_t count) {
  answer.resize(count);
  return answer;
}

struct BusCase {
  const char* name;
  std::vector<std::uint8_t> answer;
  DWORD returned;
  StorageBus bus;
  bool probed;  // a "scsi" path on this bus is sent the bridge's commands
};

void PrintTo(const BusCase& c, std::ostream* os) { *os << c.name; }

class BusFromDeviceDescriptorTest : public ::testing::TestWithParam<BusCase> {};

TEST_P(BusFromDeviceDescriptorTest, ReadsOnlyWhatTheDriverReturnedAndTheBufferHolds) {
  const BusCase& c = GetParam();
  const StorageBus bus = BusFromDeviceDescriptor(c.answer, c.returned);
  EXPECT_EQ(bus, c.bus);
  EXPECT_EQ(BusAllowsProbe(bus, /*allow_1394=*/true), c.probed);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BusFromDeviceDescriptorTest,
    ::testing::Values(
        BusCase{"UsbEnclosure", DeviceAnswer(BusTypeUsb), 40, StorageBus::kUsb, true},
        BusCase{"FirewireEnclosure", DeviceAnswer(BusType1394), 40, StorageBus::kIeee1394, true},
        BusCase{"InternalNvme", DeviceAnswer(BusTypeNvme), 40, StorageBus::kOther, false},
        BusCase{"InternalSata", DeviceAnswer(BusTypeSata), 40, StorageBus::kOther, false},
        BusCase{"RaidVolume", DeviceAnswer(BusTypeRAID), 40, StorageBus::kOther, false},
        BusCase{"ScsiDisk", DeviceAnswer(BusTypeScsi), 40, StorageBus::kOther, false},
        BusCase{"UnknownBus", DeviceAnswer(BusTypeUnknown), 40, StorageBus::kOther, false},
        // Only the first 32 bytes hold the bus type; fewer returned is no answer.
        BusCase{"ReturnedEndsAtTheBusType", DeviceAnswer(BusTypeUsb), 32, StorageBus::kUsb, true},
        BusCase{"ReturnedEndsInsideTheBusType", DeviceAnswer(BusTypeUsb), 31, StorageBus::kOther,
                false},
        BusCase{"NothingReturned", DeviceAnswer(BusTypeUsb), 0, StorageBus::kOther, false},
        // A driver claiming more than the buffer holds is read within the buffer only.
        BusCase{"ClaimsMoreThanTheBuffer", FirstBytes(DeviceAnswer(BusTypeUsb), 30), 1024,
                StorageBus::kOther, false},
        BusCase{"DescriptorSizeEndsBeforeTheBusType", DeviceAnswer(BusTypeUsb, 28), 40,
                StorageBus::kOther, false}),
    CaseName);

struct AdapterCase {
  const char* name;
  std::vector<std::uint8_t> answer;
  DWORD returned;
  std::optional<std::uint32_t> limit;
  bool loader_fits;  // the 64 KiB loader goes out in one request
};

void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.name; }

class MaxTransferFromAdapterDescriptorTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(MaxTransferFromAdapterDescriptorTest, GivesTheLimitThatDecidesA64KiBRequest) {
  const AdapterCase& c = GetParam();
  const std::optional<std::uint32_t> limit = MaxTransferFromAdapterDescriptor(c.answer, c.returned);
  EXPECT_EQ(limit, c.limit);
  EXPECT_EQ(TransferFits(limit, 0x10000), c.loader_fits);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MaxTransferFromAdapterDescriptorTest,
    ::testing::Values(
        AdapterCase{"UsbStorage64KiB", AdapterAnswer(0x10000), 32, 0x10000u, true},
        AdapterCase{"Large", AdapterAnswer(0x200000), 32, 0x200000u, true},
        AdapterCase{"Small", AdapterAnswer(0xF000), 32, 0xF000u, false},
        AdapterCase{"ReturnedEndsAtTheLimit", AdapterAnswer(0x8000), 12, 0x8000u, false},
        AdapterCase{"ReturnedEndsInsideTheLimit", AdapterAnswer(0x8000), 11, std::nullopt, true},
        AdapterCase{"ZeroLimitsNothing", AdapterAnswer(0), 32, std::nullopt, true},
        AdapterCase{"ClaimsMoreThanTheBuffer", FirstBytes(AdapterAnswer(0x8000), 10), 32,
                    std::nullopt, true},
        AdapterCase{"DescriptorSizeEndsBeforeTheLimit", AdapterAnswer(0x8000, 8), 32, std::nullopt,
                    true}),
    CaseName);

TEST(StorageQueryTest, TheSystemDiskIsNoBusABridgeSitsOn) {
  EXPECT_EQ(QueryStorageBus(SystemVolume()), StorageBus::kOther);
}

TEST(StorageQueryTest, WhatCannotBeAskedIsNoUsbDiskAndNoLimit) {
  const std::string file =
      (std::filesystem::temp_directory_path() / "corvane_storage_query.bin").string();
  std::ofstream(file) << "not a device";
  EXPECT_EQ(QueryStorageBus(file), StorageBus::kOther);
  EXPECT_EQ(QueryMaxTransferLength(file), std::nullopt);
  std::filesystem::remove(file);
  EXPECT_EQ(QueryStorageBus(R"(\\?\usbstor#disk&ven_none#0#{53f56307})"), StorageBus::kOther);
  EXPECT_EQ(QueryStorageBus(std::string_view("C:\\\0x", 5)), StorageBus::kOther);
}

TEST(CallIoControlTest, ASucceedingCallIsNotFailedByAnEarlierError) {
  const UniqueHandle volume = OpenForQuery(SystemVolume());
  ASSERT_TRUE(volume.valid());
  STORAGE_DEVICE_NUMBER number{};
  ::SetLastError(ERROR_IO_DEVICE);

  const IoControlResult result = CallIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER,
                                               nullptr, 0, &number, sizeof(number));

  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.error, 0u);
  EXPECT_EQ(result.returned, sizeof(number));
}

// Discovery asks the device number through CallIoControl on a query-only handle.
TEST(DiscoveryOsWin32Test, TheSystemVolumeHasADeviceNumber) {
  const auto os = MakeDiscoveryOs();
  StorageDeviceNumber number;
  number.device_type = 0xFFFFFFFF;
  EXPECT_TRUE(os->GetDeviceNumber(SystemVolume(), number));
  EXPECT_NE(number.device_type, 0xFFFFFFFFu);
  EXPECT_FALSE(os->GetDeviceNumber(SystemVolume() + "\no-such-volume", number));
}

}  // namespace
}  // namespace corvane::win32::storage_io_win32_test
