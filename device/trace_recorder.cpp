#include "device/trace_recorder.h"

#include <nlohmann/json.hpp>
#include <string>

#include "device/hex.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& line) {
  // A path is not guaranteed to be valid UTF-8; a replaced byte beats a thrown exception.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The line of one request, in the form Dump gives a document with these members in this order.
// Written out by hand: an update records every byte it moves, and escaping each hexadecimal digit
// through a document took most of an update's time in unoptimised builds. Digits, numbers and
// the fixed words need no escaping; the path, which may be any bytes, goes through the library.
std::string RequestLine(std::string_view path, const ScsiRequest& request,
                        const ScsiOutcome& outcome) {
  const bool ok = outcome.call_ok && outcome.last_error == 0 && outcome.scsi_status == 0;
  std::string line;
  line.reserve(path.size() + request.data.size() * 2 + outcome.sense.size() * 2 + 200);
  line += R"({"path":)";
  line += Dump(Json(path));
  line += request.direction == DataDirection::kIn ? R"(,"dir":"in","cdb":")"
                                                  : R"(,"dir":"out","cdb":")";
  AppendHex(line, request.cdb);
  line += R"(","len":)";
  line += std::to_string(request.data.size());
  line += R"(,"timeout":)";
  line += std::to_string(request.timeout_seconds);
  line += R"(,"data":")";
  AppendHex(line, request.data);
  line += ok ? R"(","ok":true,"status":)" : R"(","ok":false,"status":)";
  line += std::to_string(outcome.scsi_status);
  line += R"(,"moved":)";
  line += std::to_string(outcome.bytes_moved);
  if (!outcome.sense.empty()) {
    line += R"(,"sense":")";
    AppendHex(line, outcome.sense);
    line += '"';
  }
  line += '}';
  return line;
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
