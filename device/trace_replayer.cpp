/*
 * Reads a recorded trace back into records, then answers a program's opens and requests from those
 * records in the recorded order, so a session can be rerun without a device. ReadTrace checks
 * every non-blank line through RecordFrom and gives either all the records or none, along with the
 * first problem it found. TraceReplayer keeps one cursor, next_, shared by every handle it opens:
 * each matching request, and each refused open, moves it one record on. The first open or request
 * that does not match the record under the cursor is written down by Diverge, and from then on
 * opens give no handle and requests fail.
 */
#include "device/trace_replayer.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_set>

#include "device/hex.h"
#include "device/json_document.h"

namespace corvane {
namespace {

using Json = nlohmann::json;

const char* DirectionName(DataDirection direction) {
  return direction == DataDirection::kIn ? "in" : "out";
}

// Recorded and sent requests are described in the same words, so a divergence message shows the
// two side by side.
std::string DescribeRequest(std::string_view path, DataDirection direction,
                            std::span<const std::uint8_t> cdb, std::size_t length,
                            std::uint32_t timeout_seconds) {
  return std::string(DirectionName(direction)) + " CDB " + HexEncode(cdb) + ", " +
         std::to_string(length) + " bytes, " + std::to_string(timeout_seconds) + " s, to " +
         std::string(path);
}

std::string DescribeRecord(const TraceRecord& record) {
  if (record.open_refused) return "a refused open of " + record.path;
  return DescribeRequest(record.path, record.direction, record.cdb, record.data.size(),
                         record.timeout);
}

// is_number_unsigned is false for negative and floating-point numbers, so a "len" of -1 or 4.0 is
// refused rather than converted.
bool IsUnsigned(const Json& line, const char* key) {
  return line.contains(key) && line[key].is_number_unsigned();
}
bool IsString(const Json& line, const char* key) {
  return line.contains(key) && line[key].is_string();
}

// Fills `record` from one parsed line; the reason when the line is not a record.
std::optional<std::string> RecordFrom(const Json& line, TraceRecord& record) {
  // The checks stop at the first fault, so the reason names one field; a line with "open" needs
  // only a path and must hold false.
  if (!line.is_object()) return "not a JSON object";
  if (!IsString(line, "path")) return "no \"path\" text";
  record.path = line["path"].get<std::string>();
  if (line.contains("open")) {
    if (!line["open"].is_boolean() || line["open"].get<bool>()) return "\"open\" is not false";
    record.open_refused = true;
    return std::nullopt;
  }
  if (!IsString(line, "dir")) return "no \"dir\" text";
  const std::string dir = line["dir"].get<std::string>();
  if (dir != "in" && dir != "out") return "\"dir\" is neither \"in\" nor \"out\"";
  record.direction = dir == "in" ? DataDirection::kIn : DataDirection::kOut;
  if (!IsString(line, "cdb") || !HexDecode(line["cdb"].get<std::string>(), record.cdb) ||
      record.cdb.empty()) {
    return "no \"cdb\" in hexadecimal";
  }
  if (!IsString(line, "data") || !HexDecode(line["data"].get<std::string>(), record.data)) {
    return "no \"data\" in hexadecimal";
  }
  // The check runs after decoding, so "len" must be the decoded byte count: "data":"00ff" needs
  // "len":2.
  if (!IsUnsigned(line, "len") || line["len"].get<std::uint64_t>() != record.data.size()) {
    return "\"len\" is not the length of \"data\"";
  }
  if (!line.contains("ok") || !line["ok"].is_boolean()) return "no \"ok\" truth value";
  record.ok = line["ok"].get<bool>();
  if (!IsUnsigned(line, "status") || line["status"].get<std::uint64_t>() > 0xFF) {
    return "no \"status\" byte";
  }
  record.status = static_cast<std::uint8_t>(line["status"].get<std::uint64_t>());
  // A larger count would let a replayed bytes_moved claim more than the caller's buffer holds.
  if (!IsUnsigned(line, "moved") || line["moved"].get<std::uint64_t>() > record.data.size()) {
    return "\"moved\" is not a count up to \"len\"";
  }
  record.moved = static_cast<std::uint32_t>(line["moved"].get<std::uint64_t>());
  if (!IsUnsigned(line, "timeout") || line["timeout"].get<std::uint64_t>() > UINT32_MAX) {
    return "no \"timeout\" in seconds";
  }
  record.timeout = static_cast<std::uint32_t>(line["timeout"].get<std::uint64_t>());
  if (line.contains("sense") &&
      (!line["sense"].is_string() || !HexDecode(line["sense"].get<std::string>(), record.sense))) {
    return "\"sense\" is not hexadecimal";
  }
  return std::nullopt;
}

}  // namespace

bool ReadTrace(std::istream& in, std::vector<TraceRecord>& records, std::string& error) {
  std::vector<TraceRecord> read;
  // One buffer for every line: a line longer than a record can be is refused, not grown into.
  std::vector<char> buffer(kMaxTraceLineLength + 1);
  for (std::size_t line_number = 1;; ++line_number) {
    // getline stores at most kMaxTraceLineLength characters; a longer line sets failbit without
    // eof, which the check below refuses.
    in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.bad()) {
      error = "cannot be read after line " + std::to_string(line_number - 1);
      return false;
    }
    // Input that ends in a newline gives one more read that extracts nothing and sets eof: last is
    // true, the text is empty and blank, and the loop ends without adding a record.
    const bool last = in.eof();
    if (in.fail() && !last) {
      error = "line " + std::to_string(line_number) + " is longer than " +
              std::to_string(kMaxTraceLineLength) + " bytes: not a trace record";
      return false;
    }
    // What was extracted, less the newline that ends every line but a last one.
    const auto extracted = static_cast<std::size_t>(in.gcount());
    // gcount includes the newline that getline consumed but did not store: "{}\n" extracts 3 for a
    // 2-byte text.
    const std::string_view text(buffer.data(), last ? extracted : extracted - 1);
    // The carriage return of a CRLF file counts as blank, so such lines and space-only lines are
    // skipped; line_number still counts them.
    const bool blank =
        std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\r'; });
    if (!blank) {
      if (read.size() == kMaxTraceRecords) {
        error = "line " + std::to_string(line_number) + " comes after " +
                std::to_string(kMaxTraceRecords) +
                " records, more than any recorded session holds: not a trace";
        return false;
      }
      std::string problem_text;
      const std::optional<Json> line = ParseJsonDocument(text, problem_text);
      TraceRecord record;
      record.line = line_number;
      const std::optional<std::string> problem =
          line ? RecordFrom(*line, record) : std::optional<std::string>(problem_text);
      if (problem) {
        error = "line " + std::to_string(line_number) + " is not a trace record: " + *problem;
        return false;
      }
      read.push_back(std::move(record));
    }
    if (last) break;
  }
  // `records` is replaced only on success; on failure it keeps what it held before.
  records = std::move(read);
  return true;
}

class TraceReplayer::ReplayHandle final : public ScsiHandle {
 public:
  ReplayHandle(TraceReplayer& replayer, std::string path)
      : replayer_(replayer), path_(std::move(path)) {}
  ScsiOutcome Send(const ScsiRequest& request) override { return replayer_.Replay(path_, request); }

 private:
  TraceReplayer& replayer_;
  std::string path_;
};

TraceReplayer::TraceReplayer(std::vector<TraceRecord> records) : records_(std::move(records)) {}

std::unique_ptr<TraceReplayer> TraceReplayer::FromText(std::string_view text, std::string& error) {
  std::istringstream in{std::string(text)};
  std::vector<TraceRecord> records;
  if (!ReadTrace(in, records, error)) return nullptr;
  return std::make_unique<TraceReplayer>(std::move(records));
}

// Each path appears once, in order of first appearance; the views in `seen` point into records_,
// which the loop never changes.
std::vector<std::string> TraceReplayer::paths() const {
  std::vector<std::string> paths;
  std::unordered_set<std::string_view> seen;
  for (const TraceRecord& record : records_) {
    if (seen.insert(record.path).second) paths.push_back(record.path);
  }
  return paths;
}

void TraceReplayer::Diverge(std::string what_came) {
  // next_ counts consumed records, refused opens included, so "request N" is the Nth record of the
  // trace rather than the program's Nth send.
  std::string message = "request " + std::to_string(next_ + 1) + ": ";
  if (next_ < records_.size()) {
    message += "the recording holds " + DescribeRecord(records_[next_]) + " (line " +
               std::to_string(records_[next_].line) + "), but the program sent " + what_came;
  } else {
    message += "the recording ends after " + std::to_string(records_.size()) +
               " requests, but the program sent " + what_came;
  }
  divergence_ = std::move(message);
}

// A matching open consumes no record: the next request must still match that same record. Only a
// recorded refusal is consumed here, and it returns no handle, just as the recording saw; the open
// mode is not compared.
std::unique_ptr<ScsiHandle> TraceReplayer::Open(std::string_view path, OpenMode /*mode*/) {
  if (diverged()) return nullptr;
  if (next_ >= records_.size() || records_[next_].path != path) {
    Diverge("a request to " + std::string(path));
    return nullptr;
  }
  if (records_[next_].open_refused) {
    ++next_;
    return nullptr;
  }
  return std::make_unique<ReplayHandle>(*this, std::string(path));
}

ScsiOutcome TraceReplayer::Replay(std::string_view path, const ScsiRequest& request) {
  // The outcome every refused request gets: a failed call carrying kReplayedCallError.
  const ScsiOutcome gone{false, kReplayedCallError, 0, 0};
  if (diverged()) return gone;
  const std::string sent = DescribeRequest(path, request.direction, request.cdb,
                                           request.data.size(), request.timeout_seconds);
  if (next_ >= records_.size()) {
    Diverge(sent);
    return gone;
  }
  const TraceRecord& record = records_[next_];
  // For data-in, only the size is compared: the recorded bytes are what the device answered, not
  // what the buffer held beforehand.
  const bool same =
      !record.open_refused && record.path == path && record.direction == request.direction &&
      std::ranges::equal(record.cdb, request.cdb) && record.data.size() == request.data.size() &&
      record.timeout == request.timeout_seconds;
  if (!same) {
    Diverge(sent);
    return gone;
  }
  if (request.direction == DataDirection::kOut && !std::ranges::equal(record.data, request.data)) {
    // Both ranges have the same size here: a recorded 01 02 03 against a sent 01 07 03 reports
    // byte 1.
    const auto difference = std::ranges::mismatch(record.data, request.data);
    Diverge(sent + " with other data (first difference at byte " +
            std::to_string(difference.in1 - record.data.begin()) + ")");
    return gone;
  }
  // The cursor moves only after a full match, so a divergence leaves it on the record that was
  // expected.
  ++next_;
  if (request.direction == DataDirection::kIn) {
    std::copy(record.data.begin(), record.data.end(), request.data.begin());
  }
  ScsiOutcome outcome;
  outcome.scsi_status = record.status;
  outcome.bytes_moved = record.moved;
  // The recording keeps the success test's result; a failure with GOOD status was the platform's.
  outcome.call_ok = record.ok || record.status != 0;
  outcome.last_error = outcome.call_ok ? 0 : kReplayedCallError;
  outcome.sense = record.sense;
  return outcome;
}

}  // namespace corvane
