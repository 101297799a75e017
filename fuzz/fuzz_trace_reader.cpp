// The trace reader on any bytes: a trace file comes from a user's machine, so nothing in it may
// crash the reader, grow it without bound, or make a replayer that answers outside its buffers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "device/trace_replayer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<corvane::TraceRecord> records;
  std::string error;
  if (!corvane::ReadTrace(in, records, error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  for (const corvane::TraceRecord& record : records) {
    if (!record.open_refused && record.moved > record.data.size()) std::abort();
  }
  // Replay every record once, each as the request it records: answers stay inside the buffers.
  corvane::TraceReplayer replayer(records);
  if (replayer.paths().size() > records.size()) std::abort();
  for (const corvane::TraceRecord& record : records) {
    auto handle = replayer.Open(record.path, corvane::OpenMode::kShared);
    if (!handle) continue;
    // A data-out request sends what was recorded; a data-in one gets a fresh buffer to fill.
    std::vector<std::uint8_t> buffer = record.data;
    if (record.direction == corvane::DataDirection::kIn) std::fill(buffer.begin(), buffer.end(), 0);
    const corvane::ScsiOutcome outcome =
        handle->Send(corvane::ScsiRequest{record.cdb, record.direction, buffer, record.timeout});
    if (outcome.bytes_moved > buffer.size()) std::abort();
  }
  if (replayer.diverged()) std::abort();  // each request was the recorded one
  return 0;
}
