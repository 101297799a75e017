// Linux pass-through: SG_IO on the device node.
//
// A device path may carry a transport name in front of the node ("usbstor:/dev/sg2"); the node is
// what follows the first colon, or the whole path when there is none. How each request opens the
// node, and why, is NodeOpenFlags (device/node_open_linux.h).

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "device/device_path_linux.h"
#include "device/node_open_linux.h"
#include "device/scsi_transport.h"
#include "device/sg_io_outcome_linux.h"

namespace corvane {
namespace {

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
    const int fd = ::open(node.c_str(), NodeOpenFlags(node, mode));
    if (fd < 0) return nullptr;
    return std::make_unique<SgHandle>(fd);
  }
};

}  // namespace

std::unique_ptr<ScsiTransport> MakeOsTransport() { return std::make_unique<LinuxTransport>(); }

}  // namespace corvane
