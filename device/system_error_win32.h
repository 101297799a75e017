#pragma once

// The system's own text for a Windows error code, for messages to the user.

#include <string>

namespace corvane {

// "Access is denied", without the trailing full stop and line end; "error N" when the system has
// no text for the code.
std::string SystemErrorText(unsigned long code);

}  // namespace corvane
