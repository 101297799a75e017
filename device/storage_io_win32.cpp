#include "device/storage_io_win32.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>

namespace corvane::win32 {
namespace {

// The fields read from the descriptors, at their x64 offsets. The descriptors are read as bytes,
// so the layout they are read by is pinned here rather than taken on trust.
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);
static_assert(sizeof(STORAGE_BUS_TYPE) == 4);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, Size) == 4);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, Size) == 4);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, MaximumTransferLength) == 8);

// Room for either descriptor with the texts that a device descriptor carries behind it; the
// fields read here lie in the first 32 bytes, and a longer descriptor is simply cut.
constexpr DWORD kDescriptorRoom = 1024;

// The 32-bit field at `offset` of a descriptor of which `available` bytes may be read; nothing when
// the field or the descriptor's own size (bytes 4 to 7) does not reach past it.
std::optional<std::uint32_t> DescriptorField(std::span<const std::uint8_t> answer, DWORD returned,
                                             std::size_t offset) {
  const std::size_t available = std::min<std::size_t>(answer.size(), returned);
  constexpr std::size_t kSizeFieldEnd = 8;
  const std::size_t field_end = offset + sizeof(std::uint32_t);
  if (available < std::max(field_end, kSizeFieldEnd)) return std::nullopt;
  std::uint32_t descriptor_size = 0;
  std::memcpy(&descriptor_size, answer.data() + 4, sizeof(descriptor_size));
  if (descriptor_size < field_end) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, answer.data() + offset, sizeof(value));
  return value;
}

// The standard answer of one storage property of the device at `path`; the driver's byte count in
// `returned`, 0 when it did not answer.
void QueryProperty(std::string_view path, STORAGE_PROPERTY_ID property,
                   std::span<std::uint8_t, kDescriptorRoom> answer, DWORD& returned) {
  returned = 0;
  const UniqueHandle handle = OpenForQuery(path);
  if (!handle.valid()) return;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = property;
  query.QueryType = PropertyStandardQuery;
  const IoControlResult result = CallIoControl(handle.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query,
                                               sizeof(query), answer.data(), kDescriptorRoom);
  if (result.ok && result.error == 0) returned = result.returned;
}

}  // namespace

IoControlResult CallIoControl(HANDLE handle, DWORD code, void* input, DWORD input_size,
                              void* output, DWORD output_size) {
  IoControlResult result;
  ::SetLastError(0);
  result.ok = ::DeviceIoControl(handle, code, input, input_size, output, output_size,
                                &result.returned, nullptr) != FALSE;
  result.error = ::GetLastError();
  return result;
}

UniqueHandle OpenForQuery(std::string_view path) {
  // The path goes to the platform as a C string: an embedded zero would name another device.
  if (path.empty() || path.find('\0') != std::string_view::npos) return UniqueHandle();
  const std::string name(path);
  return UniqueHandle(::CreateFileA(name.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

StorageBus BusFromDeviceDescriptor(std::span<const std::uint8_t> answer, DWORD returned) {
  const auto bus = DescriptorField(answer, returned, offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType));
  if (!bus) return StorageBus::kOther;
  if (*bus == static_cast<std::uint32_t>(BusTypeUsb)) return StorageBus::kUsb;
  if (*bus == static_cast<std::uint32_t>(BusType1394)) return StorageBus::kIeee1394;
  return StorageBus::kOther;
}

std::optional<std::uint32_t> MaxTransferFromAdapterDescriptor(std::span<const std::uint8_t> answer,
                                                              DWORD returned) {
  const auto limit = DescriptorField(answer, returned,
                                     offsetof(STORAGE_ADAPTER_DESCRIPTOR, MaximumTransferLength));
  if (!limit || *limit == 0) return std::nullopt;
  return limit;
}

StorageBus QueryStorageBus(std::string_view path) {
  std::array<std::uint8_t, kDescriptorRoom> answer{};
  DWORD returned = 0;
  QueryProperty(path, StorageDeviceProperty, answer, returned);
  return BusFromDeviceDescriptor(answer, returned);
}

std::optional<std::uint32_t> QueryMaxTransferLength(std::string_view path) {
  std::array<std::uint8_t, kDescriptorRoom> answer{};
  DWORD returned = 0;
  QueryProperty(path, StorageAdapterProperty, answer, returned);
  return MaxTransferFromAdapterDescriptor(answer, returned);
}

}  // namespace corvane::win32
