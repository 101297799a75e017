#pragma once

// Whether this process has the rights to send pass-through requests to a device. Without them
// every request fails exactly as for a device that is not there, and the scan would only say that
// it found nothing; a front end asks here first and tells the user what is missing instead.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/discovery_os.h"

namespace corvane {

enum class AccessProblemKind {
  kNoRights,  // this process lacks a right; `missing` names it
  kBusy,      // another program holds the device for itself; rights would not help
};

// Why a device path cannot be reached.
struct AccessProblem {
  std::string path;     // the device path as discovery names it
  std::string node;     // what the operating system opens for it
  std::string missing;  // the right that is missing, as a sentence part ("read and write ...")
  std::string remedy;   // besides running with full rights, what gives it (may be empty)
  AccessProblemKind kind = AccessProblemKind::kNoRights;
  // False when running with full rights would not help: the process has them and is still
  // refused. The remedy then says what does.
  bool elevation_helps = true;
};

// What a front end says of a busy device, after its path.
inline constexpr std::string_view kDeviceBusyText =
    "is in use by another program, which holds it for itself (a disk-health monitor, a backup "
    "agent, a virtual machine using the disk, or another copy of this tool); close that program "
    "and try again";

class PassThroughAccess {
 public:
  virtual ~PassThroughAccess() = default;
  // nullopt when the process may send requests to `path`, or when `path` cannot be reached for
  // another reason than rights or a program holding it (no such device): discovery then skips it
  // as usual.
  virtual std::optional<AccessProblem> Check(std::string_view path) = 0;
};

// The operating system's check, from device_access_<os>.cpp.
std::unique_ptr<PassThroughAccess> MakeOsPassThroughAccess();

// How to run `command_line` with the rights every device needs, as a sentence for the user
// ("run it as root: sudo corvane-fw check").
std::string ElevatedRunHint(std::string_view command_line);

// The paths that discovery would probe (IsProbeCandidate) but this process may not reach, in the
// walk's order. Internal disks are not among them: they are never probed, whatever the rights.
std::vector<AccessProblem> FindUnreachableCandidates(DiscoveryOs& os, PassThroughAccess& access,
                                                     bool allow_1394);

}  // namespace corvane
