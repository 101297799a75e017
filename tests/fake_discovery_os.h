#pragma once

// A scripted operating system for discovery tests: a list of disk interfaces, a table of device
// identities, a set of logical drives and the buses of disks.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/discovery_os.h"

namespace corvane::testing {

class FakeDiscoveryOs final : public DiscoveryOs {
 public:
  struct Interface {
    WalkStep step = WalkStep::kInterface;
    std::string path;
  };

  bool has_list = true;
  std::vector<Interface> interfaces;                   // the walk reports kEnd after the last one
  std::map<std::string, StorageDeviceNumber> numbers;  // by disk path or volume path
  std::map<std::string, std::uint32_t> drive_types;    // by root ("C:\\"); absent: fixed (3)
  std::uint32_t drive_mask = 0;
  std::string windows_directory;
  // The bus of each disk path the platform reports one for; absent: none reported apart from the
  // path.
  std::map<std::string, StorageBus> buses;

  int steps_asked = 0;
  std::vector<std::string> numbers_asked;
  std::vector<std::string> buses_asked;

  std::unique_ptr<DiskInterfaceWalk> WalkDiskInterfaces() override {
    if (!has_list) return nullptr;
    return std::make_unique<Walk>(*this);
  }
  bool GetDeviceNumber(std::string_view path, StorageDeviceNumber& number) override {
    numbers_asked.emplace_back(path);
    const auto found = numbers.find(std::string(path));
    if (found == numbers.end()) return false;
    number = found->second;
    return true;
  }
  std::uint32_t LogicalDriveMask() override { return drive_mask; }
  std::string WindowsDirectory() override { return windows_directory; }
  std::uint32_t DriveType(std::string_view root) override {
    const auto found = drive_types.find(std::string(root));
    return found == drive_types.end() ? 3 : found->second;
  }
  std::optional<StorageBus> BusOf(std::string_view path) override {
    buses_asked.emplace_back(path);
    const auto found = buses.find(std::string(path));
    if (found == buses.end()) return std::nullopt;
    return found->second;
  }

 private:
  class Walk final : public DiskInterfaceWalk {
   public:
    explicit Walk(FakeDiscoveryOs& os) : os_(os) {}
    WalkStep Next(std::string& path) override {
      ++os_.steps_asked;
      if (next_ >= os_.interfaces.size()) return WalkStep::kEnd;
      const Interface& entry = os_.interfaces[next_++];
      if (entry.step == WalkStep::kInterface) path = entry.path;
      return entry.step;
    }

   private:
    FakeDiscoveryOs& os_;
    std::size_t next_ = 0;
  };
};

}  // namespace corvane::testing
