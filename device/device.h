#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "device/scsi_transport.h"

namespace corvane {

// A device path and the transport that reaches it: the first argument of every device routine.
// The path is handed to the transport unchanged; no handle is kept between requests.
struct Device {
  ScsiTransport& transport;
  std::string path;
};

// Simulated bridges stand behind paths that begin with this prefix; no operating system names a
// device that way. Code that must never reach a real bridge (the sample firmware guard) tells the
// two apart by it, without depending on the simulator.
inline constexpr std::string_view kSimulatedPathPrefix = "sim:";

inline bool IsSimulatedDevicePath(std::string_view path) {
  return path.starts_with(kSimulatedPathPrefix);
}

}  // namespace corvane
