#pragma once

// What the Linux window tells the user when its device helper does not run.

#include <string>

#include "device/device_helper_client.h"

namespace corvane {

// The warning box's text for `failure`: why no helper runs, then that the window goes on with the
// user's own rights. Empty for DeviceHelperFailure::Kind::kNone (nothing to tell).
std::string DeviceHelperFailureText(const DeviceHelperFailure& failure);

}  // namespace corvane
