#pragma once

// Linux device paths name the transport in front of the node the transport opens:
// "usbstor:/dev/sg2". The transport name lets the portable discovery rules read the path the way
// they read a Windows interface path; the node is what every request opens.

#include <string_view>

namespace corvane {

// The node of a device path: what follows the first colon when the part before it holds no '/',
// else the whole path (a bare "/dev/sg2" is its own node).
inline std::string_view DeviceNodeOf(std::string_view path) {
  const auto colon = path.find(':');
  if (colon != std::string_view::npos &&
      path.substr(0, colon).find('/') == std::string_view::npos) {
    return path.substr(colon + 1);
  }
  return path;
}

}  // namespace corvane
