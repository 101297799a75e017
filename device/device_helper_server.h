#pragma once

// The device helper's side of the pipe (device/device_helper_protocol.h), without the pipe: it
// answers each request from the window with the rights the helper holds, and refuses what the
// bridge conversation does not need. It serves only the paths of its own latest discovery that
// discovery would probe (never an internal disk), only the commands HelperCommandRefusal lets
// through, and at most kDeviceHelperMaxOpenHandles open handles. Every refusal is answered with
// HelperRefused and said through the sink the helper writes to its standard error.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_access.h"
#include "device/device_helper_protocol.h"
#include "device/discovery_os.h"
#include "device/scsi_transport.h"

namespace corvane {

class DeviceHelperServer {
 public:
  using Say = std::function<void(std::string_view line)>;

  // Every argument must outlive the server.
  DeviceHelperServer(ScsiTransport& transport, DiscoveryOs& os, PassThroughAccess& access, Say say);

  // The reply payload to one request payload.
  std::vector<std::uint8_t> Answer(std::span<const std::uint8_t> request);

 private:
  HelperReply Answer(const HelperListRequest& request);
  HelperReply Answer(const HelperCheckRequest& request);
  HelperReply Answer(const HelperOpenRequest& request);
  HelperReply Answer(const HelperSendRequest& request);
  HelperReply Answer(const HelperCloseRequest& request);
  HelperReply Refuse(const std::string& reason);
  bool Serves(std::string_view path) const;

  ScsiTransport& transport_;
  DiscoveryOs& os_;
  PassThroughAccess& access_;
  Say say_;
  std::set<std::string, std::less<>> served_paths_;
  std::map<std::uint32_t, std::unique_ptr<ScsiHandle>> handles_;
  std::uint32_t next_handle_ = 1;
};

}  // namespace corvane
