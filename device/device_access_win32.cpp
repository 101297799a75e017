// Windows: pass-through requests need a handle opened for reading and writing, which the system
// gives only to an elevated process (the window's manifest asks for that; a console does not).

#include <windows.h>

#include <string>

#include "device/device_access.h"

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
    return AccessProblem{name, name,
                         "administrator rights, without which Windows opens no disk for "
                         "pass-through requests",
                         ""};
  }
};

}  // namespace

std::string ElevatedRunHint(std::string_view command_line) {
  return "run it as administrator, from a command prompt started with \"Run as administrator\": " +
         std::string(command_line);
}

std::unique_ptr<PassThroughAccess> MakeOsPassThroughAccess() {
  return std::make_unique<WindowsPassThroughAccess>();
}

}  // namespace corvane
