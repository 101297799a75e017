#include "device/trace_recorder.h"

#include <nlohmann/json.hpp>

#include "device/hex.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& line) {
  // A path is not guaranteed to be valid UTF-8; a replaced byte beats a thrown exception.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string RequestLine(std::string_view path, const ScsiRequest& request,
                        const ScsiOutcome& outcome) {
  Json line;
  line["path"] = path;
  line["dir"] = request.direction == DataDirection::kIn ? "in" : "out";
  line["cdb"] = HexEncode(request.cdb);
  line["len"] = request.data.size();
  line["timeout"] = request.timeout_seconds;
  line["data"] = HexEncode(request.data);
  line["ok"] = outcome.call_ok && outcome.last_error == 0 && outcome.scsi_status == 0;
  line["status"] = outcome.scsi_status;
  line["moved"] = outcome.bytes_moved;
  if (!outcome.sense.empty()) line["sense"] = HexEncode(outcome.sense);
  return Dump(line);
}

std::string OpenFailureLine(std::string_view path) {
  Json line;
  line["path"] = path;
  line["open"] = false;
  return Dump(line);
}

}  // namespace

class TraceRecorder::RecordingHandle final : public ScsiHandle {
 public:
  RecordingHandle(TraceRecorder& recorder, std::unique_ptr<ScsiHandle> inner, std::string path)
      : recorder_(recorder), inner_(std::move(inner)), path_(std::move(path)) {}

  ScsiOutcome Send(const ScsiRequest& request) override {
    const ScsiOutcome outcome = inner_->Send(request);
    recorder_.WriteLine(RequestLine(path_, request, outcome));
    return outcome;
  }

 private:
  TraceRecorder& recorder_;
  std::unique_ptr<ScsiHandle> inner_;
  std::string path_;
};

TraceRecorder::TraceRecorder(ScsiTransport& inner, std::ostream& sink)
    : inner_(inner), sink_(&sink) {}

TraceRecorder::TraceRecorder(ScsiTransport& inner, const std::filesystem::path& trace_file)
    : inner_(inner),
      file_(std::make_unique<std::ofstream>(trace_file, std::ios::app | std::ios::binary)),
      sink_(file_.get()) {}

std::unique_ptr<ScsiHandle> TraceRecorder::Open(std::string_view path, OpenMode mode) {
  auto handle = inner_.Open(path, mode);
  if (!handle) {
    WriteLine(OpenFailureLine(path));
    return nullptr;
  }
  return std::make_unique<RecordingHandle>(*this, std::move(handle), std::string(path));
}

void TraceRecorder::WriteLine(const std::string& line) {
  *sink_ << line << '\n';
  sink_->flush();
}

}  // namespace corvane
