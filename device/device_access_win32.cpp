// Windows: pass-through requests need a handle opened for reading and writing, which the system
// gives only to an elevated process (the window's manifest asks for that; a console does not), and
// not even to that one where a removable-storage policy denies access to removable disks.

#include "device/device_access_win32.h"

#include <windows.h>

#include <string>

#include "device/storage_io_win32.h"

namespace corvane {
namespace {

class WindowsPassThroughAccess final : public PassThroughAccess {
 public:
  std::optional<AccessProblem> Check(std::string_view path) override {
    const std::string name(path);
    const HANDLE handle =
        ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
      return std::nullopt;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      // Another program opened the disk without sharing it: no request can reach it now.
      AccessProblem busy{name, name, "", ""};
      busy.kind = AccessProblemKind::kBusy;
      return busy;
    }
    if (error != ERROR_ACCESS_DENIED) return std::nullopt;
    return AccessDeniedProblem(path, ProcessIsElevated());
  }
};

}  // namespace

AccessProblem AccessDeniedProblem(std::string_view path, bool elevated) {
  AccessProblem problem{std::string(path), std::string(path), {}, {}};
  if (!elevated) {
    problem.missing =
        "administrator rights, without which Windows opens no disk for pass-through requests";
    return problem;
  }
  problem.missing =
      "access to the disk, which Windows refuses even to an administrator on this computer: a "
      "removable-storage policy (the group policy \"Removable Storage Access\", or device-control "
      "software) blocks it";
  problem.remedy =
      "running as administrator does not help here; ask whoever manages this computer to allow "
      "read and write access to removable disks, or update the enclosure on another computer";
  problem.elevation_helps = false;
  return problem;
}

bool ProcessIsElevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const win32::UniqueHandle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD returned = 0;
  if (!::GetTokenInformation(owned.get(), TokenElevation, &elevation, sizeof(elevation),
                             &returned) ||
      returned < sizeof(elevation)) {
    return false;
  }
  return elevation.TokenIsElevated != 0;
}

std::string ElevatedRunHint(std::string_view command_line) {
  return "run it as administrator, from a command prompt started with \"Run as administrator\": " +
         std::string(command_line);
}

std::unique_ptr<PassThroughAccess> MakeOsPassThroughAccess() {
  return std::make_unique<WindowsPassThroughAccess>();
}

}  // namespace corvane
