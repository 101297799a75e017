// Turns a device trace (corvane-fw --trace) into a seed for the fuzz targets: the answers it
// records, in the scripted device's form (fuzz/scripted_transport.h), so that the fuzzer starts
// from whole sessions with real bridges' answers.
//
//   make_seed TRACE OUTPUT [FIRST_BYTE]
//
// FIRST_BYTE (0 to 255) goes in front of the answers, for a target that reads one byte of its own
// first (fuzz_scan_check: the number of enclosures, less one).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "device/trace_replayer.h"
#include "fuzz/scripted_transport.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: make_seed TRACE OUTPUT [FIRST_BYTE]\n");
    return 2;
  }
  std::string error;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<corvane::TraceRecord> records;
  if (!in || !corvane::ReadTrace(in, records, error)) {
    std::fprintf(stderr, "make_seed: %s: %s\n", argv[1], in ? error.c_str() : "cannot read");
    return 1;
  }
  std::vector<std::uint8_t> seed;
  if (argc == 4) seed.push_back(static_cast<std::uint8_t>(std::strtoul(argv[3], nullptr, 0)));
  for (const corvane::TraceRecord& record : records) {
    // A failure with GOOD status was the platform's call; any other failure is the device's answer.
    const bool call_ok = record.ok || record.status != 0;
    corvane::fuzz::AppendScriptedAnswer(seed, record.open_refused, call_ok, record.status,
                                        record.moved, record.direction, record.data);
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  if (!out) {
    std::fprintf(stderr, "make_seed: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
