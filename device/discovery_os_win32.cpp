// Windows discovery: SetupAPI lists the present disk interfaces; the storage I/O control
// IOCTL_STORAGE_GET_DEVICE_NUMBER says which physical disk a disk or volume path lies on, and
// IOCTL_STORAGE_QUERY_PROPERTY which bus a disk is attached by.

// initguid.h before the second pass over winioctl.h (the first comes with storage_io_win32.h),
// so that GUID_DEVINTERFACE_DISK is defined here rather than only declared.
// clang-format off
#include <windows.h>
#include "device/storage_io_win32.h"
#include <initguid.h>
#include <winioctl.h>
#include <setupapi.h>
// clang-format on

#include <cstddef>
#include <cstring>
#include <string>

#include "device/discovery_os.h"

namespace corvane {
namespace {

// Room for the detail record: its size field and a path of up to 1019 characters with its zero.
constexpr DWORD kDetailBufferSize = 1024;

static_assert(kDriveRemote == DRIVE_REMOTE);
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);
// The x64 layouts of the SetupAPI records: the size fields are set from these, and SetupAPI
// refuses a record whose size field is not the one it expects (6 and 28 in a 32-bit program).
static_assert(sizeof(void*) == 8, "the Windows build is x64 only");
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == 4);

class DiskInterfaceWalkWin32 final : public DiskInterfaceWalk {
 public:
  DiskInterfaceWalkWin32(HDEVINFO set, HGLOBAL detail_buffer)
      : set_(set), detail_buffer_(detail_buffer) {
    detail()->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  }
  ~DiskInterfaceWalkWin32() override {
    GlobalFree(detail_buffer_);
    SetupDiDestroyDeviceInfoList(set_);
  }
  DiskInterfaceWalkWin32(const DiskInterfaceWalkWin32&) = delete;
  DiskInterfaceWalkWin32& operator=(const DiskInterfaceWalkWin32&) = delete;

  WalkStep Next(std::string& path) override {
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof(interface_data);
    if (!SetupDiEnumDeviceInterfaces(set_, nullptr, &GUID_DEVINTERFACE_DISK, index_,
                                     &interface_data)) {
      return WalkStep::kEnd;
    }
    ++index_;
    if (!SetupDiGetDeviceInterfaceDetailA(set_, &interface_data, detail(), kDetailBufferSize,
                                          nullptr, nullptr)) {
      return WalkStep::kDetailUnreadable;
    }
    // Bounded by the buffer, whatever the platform left in it.
    constexpr std::size_t kPathRoom =
        kDetailBufferSize - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const char* device_path = detail()->DevicePath;
    path.assign(device_path, strnlen(device_path, kPathRoom));
    return WalkStep::kInterface;
  }

 private:
  SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail() {
    return static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail_buffer_);
  }

  HDEVINFO set_;
  HGLOBAL detail_buffer_;  // GPTR: the handle is the zero-filled block itself
  DWORD index_ = 0;
};

class DiscoveryOsWin32 final : public DiscoveryOs {
 public:
  std::unique_ptr<DiskInterfaceWalk> WalkDiskInterfaces() override {
    const HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_DISK, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    const HGLOBAL detail_buffer = GlobalAlloc(GPTR, kDetailBufferSize);
    if (detail_buffer == nullptr) {
      SetupDiDestroyDeviceInfoList(set);
      return nullptr;
    }
    return std::make_unique<DiskInterfaceWalkWin32>(set, detail_buffer);
  }

  bool GetDeviceNumber(std::string_view path, StorageDeviceNumber& number) override {
    // A query-only open needs neither administrator rights on the volume nor that nobody else
    // holds it.
    const win32::UniqueHandle handle = win32::OpenForQuery(path);
    if (!handle.valid()) return false;
    STORAGE_DEVICE_NUMBER record{};
    const win32::IoControlResult result = win32::CallIoControl(
        handle.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &record, sizeof(record));
    if (!result.ok || result.error != 0 || result.returned < sizeof(record)) return false;
    number.device_type = record.DeviceType;
    number.device_number = record.DeviceNumber;
    number.partition_number = record.PartitionNumber;
    return true;
  }

  std::uint32_t LogicalDriveMask() override { return GetLogicalDrives(); }

  std::string WindowsDirectory() override {
    char directory[512] = {};
    GetWindowsDirectoryA(directory, sizeof(directory));
    return std::string(directory, strnlen(directory, sizeof(directory)));
  }

  std::uint32_t DriveType(std::string_view root) override {
    const std::string name(root);
    return GetDriveTypeA(name.c_str());
  }

  std::optional<StorageBus> BusOf(std::string_view path) override {
    return win32::QueryStorageBus(path);
  }
};

}  // namespace

std::unique_ptr<DiscoveryOs> MakeDiscoveryOs() { return std::make_unique<DiscoveryOsWin32>(); }

}  // namespace corvane
