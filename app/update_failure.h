#pragma once

// How an update ended, in words: the reason, whether anything was written, and the next step that
// is right for the bridge's family and the step at which it stopped. Every word comes from
// app/update_failure_texts.h (and, for the adapter limit, device/transfer_limit.h).

#include <string>

#include "update/update_result.h"

namespace corvane {

// Who shows the words: running the update again is a click in the window and a command on the
// command line.
enum class FrontEnd { kWindow, kCommandLine };

struct UpdateExplanation {
  std::string reason;
  std::string written;
  std::string advice;

  // The three as one text, for the warning box; empty for a complete update.
  std::string Text() const;
  bool operator==(const UpdateExplanation&) const = default;
};

// Nothing (three empty texts) for a complete update, or one that did not run.
UpdateExplanation ExplainUpdate(const UpdateResult& result, FrontEnd front_end);

// What happened to one request, in words ("the bridge refused it (SCSI status 02h, sense
// 0B/00/00: aborted command)"); empty for a request that moved all it was asked with good status.
std::string RequestText(const RequestReport& request);

}  // namespace corvane
