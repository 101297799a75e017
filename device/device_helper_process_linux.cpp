/*
 * Starts the device helper as a child of pkexec and returns a connection, or a connection that
 * carries the reason no helper runs. The helper's path comes from the /proc/self/exe link.
 * SpawnDeviceHelper checks that the path is executable and makes a close-on-exec socket pair. It
 * maps one end onto the child's descriptors 0 and 1 through posix_spawn file actions, and gives
 * the other end, with the child's pid, to MakePipeHelperChannel. Each failure path closes the
 * descriptors it has opened before it returns. StartDeviceHelper skips all of this when the
 * effective user is root.
 */
#include "device/device_helper_process_linux.h"

#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "device/device_helper_pipe_linux.h"

extern char** environ;

namespace corvane {
namespace {

constexpr char kHelperProgramName[] = "corvane-device-helper";

// Builds the connection that reports a failure of `kind`, with `detail` as its text, empty by
// default.
std::unique_ptr<DeviceHelperConnection> NotRunning(DeviceHelperFailure::Kind kind,
                                                   std::string detail = {}) {
  DeviceHelperFailure failure;
  failure.kind = kind;
  failure.detail = std::move(detail);
  return std::make_unique<DeviceHelperConnection>(std::move(failure));
}

// posix_spawn's file actions, released however the spawn ends.
class FileActions {
 public:
  // ok_ records whether init succeeded, so the destructor destroys only actions that were
  // initialized.
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

}  // namespace

std::filesystem::path DeviceHelperProgramBesideThisOne() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // An unreadable link gives an empty path, which SpawnDeviceHelper reports as kNoHelperProgram.
  if (error) return {};
  return self.parent_path() / kHelperProgramName;
}

std::unique_ptr<DeviceHelperConnection> SpawnDeviceHelper(const std::filesystem::path& program) {
  using Kind = DeviceHelperFailure::Kind;
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    return NotRunning(Kind::kNoHelperProgram, program.string());
  }
  std::array<int, 2> ends{};
  // SOCK_CLOEXEC keeps both ends out of any program this process later executes; only the dup2
  // copies reach the helper.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    return NotRunning(Kind::kNotStarted, std::strerror(errno));
  }
  const int window_end = ends[0];
  const int helper_end = ends[1];
  FileActions actions;
  // The helper's standard input and output are its end of the pair; dup2 clears close-on-exec
  // there, while both original descriptors close in the new program.
  if (!actions.ok() || ::posix_spawn_file_actions_adddup2(actions.get(), helper_end, 0) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), helper_end, 1) != 0) {
    ::close(window_end);
    ::close(helper_end);
    return NotRunning(Kind::kNotStarted, "no room to set up its pipe");
  }
  std::string program_text = program.string();
  // pkexec's argument list is pkexec, then the helper's path, then the terminating null;
  // program_text owns that path's buffer while the spawn runs.
  std::array<char*, 3> arguments = {const_cast<char*>("pkexec"), program_text.data(), nullptr};
  pid_t child = 0;
  const int spawned =
      ::posix_spawnp(&child, "pkexec", actions.get(), nullptr, arguments.data(), environ);
  ::close(helper_end);
  if (spawned != 0) {
    ::close(window_end);
    // posix_spawnp returns its error as the result, not in errno; ENOENT is reported as pkexec not
    // being found on PATH.
    if (spawned == ENOENT) return NotRunning(Kind::kNoPkexec);
    return NotRunning(Kind::kNotStarted, std::strerror(spawned));
  }
  return std::make_unique<DeviceHelperConnection>(MakePipeHelperChannel(window_end, child));
}

std::unique_ptr<DeviceHelperConnection> StartDeviceHelper() {
  // For root this returns a connection built from a default DeviceHelperFailure, and no process is
  // started.
  if (::geteuid() == 0) return std::make_unique<DeviceHelperConnection>(DeviceHelperFailure{});
  return SpawnDeviceHelper(DeviceHelperProgramBesideThisOne());
}

}  // namespace corvane
