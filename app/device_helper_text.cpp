/*
 * Turns a DeviceHelperFailure into the warning text the Linux window shows when its helper does
 * not run. Why picks one sentence per failure kind, adding the failure's detail or how the process
 * ended where the kind carries one. DeviceHelperFailureText then appends the sentence about going
 * on with the user's own rights, but only when there was a reason to give.
 */
#include "app/device_helper_text.h"

#include "app/window_texts.h"

namespace corvane {
namespace {

// " (exit code 1)", " (signal 11)", or nothing when it is not known how the process ended.
std::string EndInBrackets(const HelperProcessEnd& end) {
  // Without a known end nothing is added, so the sentence closes straight after its intro;
  // `exited` picks the words, e.g. code 11 with exited false gives " (signal 11)".
  if (!end.known) return {};
  return std::string(" (") + (end.exited ? "exit code " : "signal ") + std::to_string(end.code) +
         ")";
}

std::string Why(const DeviceHelperFailure& failure) {
  using Kind = DeviceHelperFailure::Kind;
  switch (failure.kind) {
    case Kind::kNone:
      return {};
    case Kind::kDeclined:
      return std::string(kDeviceHelperDeclinedText);
    case Kind::kNotAuthorised:
      return std::string(kDeviceHelperNotAuthorisedText);
    case Kind::kNoPkexec:
      return std::string(kDeviceHelperNoPkexecText);
    case Kind::kNoHelperProgram:
      return std::string(kDeviceHelperMissingIntro) + failure.detail + ".";
    case Kind::kNotStarted:
      return std::string(kDeviceHelperNotStartedIntro) + failure.detail + ".";
    case Kind::kEndedBeforeGreeting:
      return std::string(kDeviceHelperEndedEarlyIntro) + EndInBrackets(failure.end) + ".";
    // Takes its number from failure.end.code and puts it between the intro and the closing text,
    // without brackets.
    case Kind::kOtherVersion:
      return std::string(kDeviceHelperOtherVersionIntro) + std::to_string(failure.end.code) +
             std::string(kDeviceHelperOtherVersionEnd);
    case Kind::kEnded:
      return std::string(kDeviceHelperEndedIntro) + EndInBrackets(failure.end) + ".";
    case Kind::kStoppedAnswering:
      return std::string(kDeviceHelperStoppedAnsweringText);
    case Kind::kBrokenAnswer:
      return std::string(kDeviceHelperBrokenAnswerText);
  }
  // Reached only for a kind outside the enumerators; the empty result then stays empty in
  // DeviceHelperFailureText.
  return {};
}

}  // namespace

std::string DeviceHelperFailureText(const DeviceHelperFailure& failure) {
  std::string why = Why(failure);
  // An empty reason (kNone) stays empty, so the rights sentence never appears on its own.
  if (why.empty()) return why;
  return why + std::string(kDeviceHelperOwnRightsText);
}

}  // namespace corvane
