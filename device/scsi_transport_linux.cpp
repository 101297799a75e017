// Linux pass-through: SG_IO on the device node.
//
// A device path may carry a transport name in front of the node ("usbstor:/dev/sg2"); the node is
// what follows the first colon, or the whole path when there is none.
//
// Exclusive use: on a SCSI generic node (/dev/sgN) an exclusive open is O_EXCL, which keeps other
// pass-through users (smartd, udisks) off the bridge for the one write command while a mounted file
// system on the disk is not affected (the file system holds the block node, not the sg node). On a
// block node O_EXCL would be refused whenever the disk is mounted, so there an exclusive open is an
// ordinary one.

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "device/device_path_linux.h"
#include "device/scsi_transport.h"
#include "device/sg_io_outcome_linux.h"

namespace corvane {
namespace {

bool IsScsiGenericNode(const std::string& node) { return node.rfind("/dev/sg", 0) == 0; }

class SgHandle final : public ScsiHandle {
 public:
  explicit SgHandle(int fd) : fd_(fd) {}
  ~SgHandle() override { ::close(fd_); }
  SgHandle(const SgHandle&) = delete;
  SgHandle& operator=(const SgHandle&) = delete;

  ScsiOutcome Send(const ScsiRequest& request) override {
    sg_io_hdr_t header{};
    std::uint8_t sense[32] = {};
    header.interface_id = 'S';
    header.cmd_len = static_cast<unsigned char>(request.cdb.size());
    header.cmdp = const_cast<unsigned char*>(request.cdb.data());
    header.dxfer_direction = request.data.empty()                      ? SG_DXFER_NONE
                             : request.direction == DataDirection::kIn ? SG_DXFER_FROM_DEV
                                                                       : SG_DXFER_TO_DEV;
    header.dxfer_len = static_cast<unsigned int>(request.data.size());
    header.dxferp = request.data.empty() ? nullptr : request.data.data();
    header.mx_sb_len = sizeof(sense);
    header.sbp = sense;
    header.timeout = request.timeout_seconds * 1000;

    errno = 0;
    SgIoResult result;
    result.ioctl_ok = ::ioctl(fd_, SG_IO, &header) == 0;
    result.ioctl_errno = errno;
    result.status = header.status;
    result.host_status = header.host_status;
    result.driver_status = header.driver_status;
    result.resid = header.resid;
    result.transfer_length = header.dxfer_len;
    result.sense = std::span<const std::uint8_t>(
        sense, std::min<std::size_t>(header.sb_len_wr, sizeof(sense)));
    return OutcomeOfSgIo(result);
  }

 private:
  int fd_;
};

class LinuxTransport final : public ScsiTransport {
 public:
  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override {
    const std::string node(DeviceNodeOf(path));
    int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC;
    if (mode == OpenMode::kExclusive && IsScsiGenericNode(node)) flags |= O_EXCL;
    const int fd = ::open(node.c_str(), flags);
    if (fd < 0) return nullptr;
    return std::make_unique<SgHandle>(fd);
  }
};

}  // namespace

std::unique_ptr<ScsiTransport> MakeOsTransport() { return std::make_unique<LinuxTransport>(); }

}  // namespace corvane
