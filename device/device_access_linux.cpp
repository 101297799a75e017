#include "device/device_access_linux.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "device/device_path_linux.h"
#include "device/node_open_linux.h"

namespace corvane {
namespace {

constexpr int kCapSysRawIo = 17;

// On a block node the kernel refuses the bridge's vendor commands to a process without
// CAP_SYS_RAWIO, whatever its access to the node: only root, or the sg node, helps.
constexpr std::string_view kLoadScsiGenericRemedy =
    "or load the SCSI generic driver (modprobe sg), which needs only read and write access to "
    "/dev/sgN";

std::string ModeText(std::uint32_t mode) {
  char text[8] = {};
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Bit 17 of the effective capability set in /proc/self/status.
bool HasRawIo() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("CapEff:")) continue;
    const unsigned long long effective = std::strtoull(line.c_str() + 7, nullptr, 16);
    return ((effective >> kCapSysRawIo) & 1ULL) != 0;
  }
  return false;
}

std::string UserName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

class LinuxPassThroughAccess final : public PassThroughAccess {
 public:
  std::optional<AccessProblem> Check(std::string_view path) override {
    const std::string node(DeviceNodeOf(path));
    NodeAccessFacts facts;
    // The open that every data-in request makes, never exclusive: asking must not get in anyone's
    // way. On a block node that open is read-only, so that its close starts no udev "change"
    // event (and with it no rescan); the write access that the update's requests need is asked of
    // the node's permissions instead.
    const int fd = ::open(node.c_str(), NodeOpenFlags(node, OpenMode::kShared));
    if (fd >= 0) {
      ::close(fd);
      if (!IsScsiGenericNode(node) &&
          ::faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        facts.open_error = errno;
      }
    } else {
      facts.open_error = errno;
    }
    facts.has_raw_io = HasRawIo();
    struct stat info {};
    if (::stat(node.c_str(), &info) == 0) {
      facts.owner = UserName(info.st_uid);
      facts.group = GroupName(info.st_gid);
      facts.mode = static_cast<std::uint32_t>(info.st_mode);
    }
    return JudgeNodeAccess(path, node, facts);
  }
};

}  // namespace

std::optional<AccessProblem> JudgeNodeAccess(std::string_view path, std::string_view node,
                                             const NodeAccessFacts& facts) {
  AccessProblem problem{std::string(path), std::string(node), {}, {}};
  if (facts.open_error == EACCES || facts.open_error == EPERM) {
    problem.missing = "read and write access to " + problem.node + " (owner " + facts.owner +
                      ", group " + facts.group + ", mode " + ModeText(facts.mode) + ")";
    if (!IsScsiGenericNode(node)) {
      problem.remedy = kLoadScsiGenericRemedy;
    } else if ((facts.mode & 060) == 060 && facts.group != "root") {
      // Group members may read and write the sg node: joining the group is enough.
      problem.remedy = "or add the user to the group \"" + facts.group + "\" and log in again";
    }
    return problem;
  }
  if (facts.open_error == EBUSY) {
    // Another process opened the node with O_EXCL: every other open is refused until it closes.
    problem.kind = AccessProblemKind::kBusy;
    return problem;
  }
  if (facts.open_error != 0) return std::nullopt;
  if (IsScsiGenericNode(node) || facts.has_raw_io) return std::nullopt;
  problem.missing =
      "the CAP_SYS_RAWIO capability, without which the kernel refuses the bridge's "
      "vendor commands on the block node " +
      problem.node;
  problem.remedy = kLoadScsiGenericRemedy;
  return problem;
}

std::string ElevatedRunHint(std::string_view command_line) {
  return "run it as root: sudo " + std::string(command_line);
}

std::unique_ptr<PassThroughAccess> MakeOsPassThroughAccess() {
  return std::make_unique<LinuxPassThroughAccess>();
}

}  // namespace corvane
