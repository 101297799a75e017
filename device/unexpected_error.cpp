/*
 * Runs a program body behind a catch-all, so that any escaping exception becomes one reported line
 * and kExitUnexpected instead of ending the program.
 */
#include "device/unexpected_error.h"

#include <exception>

namespace corvane {

std::string UnexpectedErrorText(std::string_view what) {
  return "stopped on an unexpected error: " + std::string(what);
}

int RunReportingUnexpected(const std::function<int()>& body,
                           const std::function<void(std::string_view message)>& report) {
  try {
    return body();
  } catch (const std::exception& error) {
    report(UnexpectedErrorText(error.what()));
  } catch (...) {
    // Something not derived from std::exception has no what(), so a fixed description stands in.
    report(UnexpectedErrorText("an exception of an unknown kind"));
  }
  return kExitUnexpected;
}

}  // namespace corvane
