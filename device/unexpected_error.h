#pragma once

// The last net of every program: an exception that nothing else caught ends the program with a
// clear message and exit code 1, never with an abort and a core dump.

#include <functional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr int kExitUnexpected = 1;

// "stopped on an unexpected error: <what>"
std::string UnexpectedErrorText(std::string_view what);

// Runs `body` and returns its exit code. An exception that leaves it goes to `report` as
// UnexpectedErrorText, and the result is kExitUnexpected.
int RunReportingUnexpected(const std::function<int()>& body,
                           const std::function<void(std::string_view message)>& report);

}  // namespace corvane
