#pragma once

// A transport decorator that writes down every request it passes on, one JSON object per line
// (JSON Lines), so that a session with a real bridge can be studied or replayed later.
//
// A request line, keys in this order:
//   {"path":..., "dir":"in"|"out", "cdb":hex, "len":transfer length, "timeout":seconds,
//    "data":hex, "ok":bool, "status":SCSI status, "moved":bytes moved, "sense":hex}
// "sense" is there only when the platform delivered sense data with the answer (Linux fetches it
// by itself after a CHECK CONDITION): it says why the device refused. "data" is the whole transfer
// buffer: for "out" what was sent, for "in" what the buffer held after
// the request (the pass-through zero-fills it first, so bytes the device did not deliver read 0).
// "ok" is the pass-through's success test: platform call succeeded, no last error, status GOOD.
// A path that cannot be opened gives {"path":..., "open":false}: a replay must refuse that open,
// and it is often the most telling event of a session (a device that went away). Successful opens
// are not written: each request line implies one.
//
// Each line is flushed as soon as it is written, so a crash leaves a usable trace. A sink that
// cannot be written never disturbs the requests themselves.

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "device/scsi_transport.h"

namespace corvane {

class TraceRecorder final : public ScsiTransport {
 public:
  // Writes into `sink`; `inner` and `sink` must outlive the recorder and every handle it opens.
  TraceRecorder(ScsiTransport& inner, std::ostream& sink);
  // Appends to the file `trace_file`, creating it when missing; see ok().
  TraceRecorder(ScsiTransport& inner, const std::filesystem::path& trace_file);

  // False when the trace file could not be opened or written (the requests still pass).
  bool ok() const { return sink_->good(); }

  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override;
  bool ReachesHardware() const override { return inner_.ReachesHardware(); }
  // The inner transport's limit; it is not written to the trace.
  std::optional<std::uint32_t> MaxTransferLength(std::string_view path) override {
    return inner_.MaxTransferLength(path);
  }

 private:
  class RecordingHandle;
  void WriteLine(const std::string& line);

  ScsiTransport& inner_;
  std::unique_ptr<std::ofstream> file_;
  std::ostream* sink_;
};

}  // namespace corvane
