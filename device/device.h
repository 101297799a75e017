#pragma once

#include <string>
#include <utility>

#include "device/scsi_transport.h"

namespace corvane {

// A device path and the transport that reaches it: the first argument of every device routine.
// The path is handed to the transport unchanged; no handle is kept between requests.
struct Device {
  ScsiTransport& transport;
  std::string path;
};

}  // namespace corvane
