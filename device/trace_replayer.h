#pragma once

// Answers every request from a trace that the TraceRecorder (device/trace_recorder.h) wrote,
// instead of from a device: a session with a bridge can be run again, request for request, without
// the bridge.
//
// The replay is strict. Request n of the program must be request n of the recording: the same
// path, the same CDB, the same direction and transfer length, and for a data-out request the same
// bytes. The first request that differs, or that the recording no longer holds, ends the replay:
// it and every later open fail as an unplugged device would, and divergence() tells what was
// expected and what came. The recorded answer of a matching request is returned as recorded: its
// data-in bytes, its SCSI status, its success and the bytes moved. A recorded refused open is
// replayed as a refused open of that path.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/scsi_transport.h"

namespace corvane {

// One line of a trace.
struct TraceRecord {
  std::size_t line = 0;  // 1-based line in the trace
  std::string path;
  bool open_refused = false;  // an open that failed: no request was sent
  DataDirection direction = DataDirection::kIn;
  std::vector<std::uint8_t> cdb;
  std::vector<std::uint8_t> data;  // the whole transfer buffer; its size is the transfer length
  bool ok = false;
  std::uint8_t status = 0;
  std::uint32_t moved = 0;
  std::uint32_t timeout = 0;        // seconds
  std::vector<std::uint8_t> sense;  // empty when the platform delivered none
};

// No genuine record comes near this: the longest request moves 64 KiB, 128 KiB as hexadecimal.
inline constexpr std::size_t kMaxTraceLineLength = 1024 * 1024;
// Nor does any recorded session: an update that retries every step it may sends about 3000
// requests, and its trace takes a few MiB.
inline constexpr std::size_t kMaxTraceRecords = 20000;
inline constexpr std::uint64_t kMaxTraceFileSize = 64 * 1024 * 1024;

// Reads a trace, one JSON object per line; blank lines are skipped. False, with `error` naming the
// line and what is wrong with it, when a line is not a record the recorder writes (device/
// json_document.h: no NUL byte, no key twice), is longer than kMaxTraceLineLength, comes after
// kMaxTraceRecords records, or cannot be read.
bool ReadTrace(std::istream& in, std::vector<TraceRecord>& records, std::string& error);

// The platform error that a replayed failed call reports: the recording keeps only that the call
// failed, not the platform's code.
inline constexpr std::uint32_t kReplayedCallError = 31;

class TraceReplayer final : public ScsiTransport {
 public:
  explicit TraceReplayer(std::vector<TraceRecord> records);

  // Reads a trace's text (ReadTrace); nullptr with `error` set when it is not a trace.
  static std::unique_ptr<TraceReplayer> FromText(std::string_view text, std::string& error);

  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override;
  // A replay answers from the recording, whatever paths it names.
  bool ReachesHardware() const override { return false; }

  // The recorded paths, each once, in the order of their first request.
  std::vector<std::string> paths() const;
  // Set at the first request that differs from the recording.
  bool diverged() const { return divergence_.has_value(); }
  // What was expected and what came, naming the request's number; empty while none differed.
  std::string divergence() const { return divergence_.value_or(std::string()); }
  // Recorded requests not yet replayed, of size() in all.
  std::size_t remaining() const { return records_.size() - next_; }
  std::size_t size() const { return records_.size(); }

 private:
  class ReplayHandle;
  ScsiOutcome Replay(std::string_view path, const ScsiRequest& request);
  void Diverge(std::string what_came);

  std::vector<TraceRecord> records_;
  std::size_t next_ = 0;
  std::optional<std::string> divergence_;
};

}  // namespace corvane
