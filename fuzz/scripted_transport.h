#pragma once

// A device whose every answer comes from a byte string: the fuzzer's input. Each request takes,
// in order: one byte for the open (0: refused; bit 0 set: opened, bit 1 set: the platform call
// succeeds), then for an opened one the SCSI status, the bytes moved (three bytes, least
// significant first, cut to the transfer length) and, for a data-in request, as many data bytes as
// it transfers. An input that runs out refuses every later open, as an unplugged device would, so
// every run ends. An open that sends nothing (a check that the device can be had exclusively)
// gives its byte back when it closes: a trace records no such open, so a script made from a trace
// holds no byte for it.
//
// The same script is what a recorded trace says the device answered (make_seeds.cpp turns traces
// into scripts), so a seed replays a whole session and the fuzzer mutates from there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/scsi_transport.h"

namespace corvane::fuzz {

// One request as it was sent and answered.
struct ScriptedRequest {
  std::string path;
  std::vector<std::uint8_t> cdb;
  DataDirection direction = DataDirection::kIn;
  std::vector<std::uint8_t> data;  // what was sent, or what the answer delivered
  ScsiOutcome outcome;
  // The pass-through's success test, and whether the whole transfer length moved.
  bool succeeded() const {
    return outcome.call_ok && outcome.last_error == 0 && outcome.scsi_status == 0;
  }
  bool moved_whole() const { return outcome.bytes_moved == data.size(); }
};

class ScriptedTransport final : public ScsiTransport {
 public:
  explicit ScriptedTransport(std::span<const std::uint8_t> script) : script_(script) {}

  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override;

  // Every request sent so far (refused opens are not requests).
  const std::vector<ScriptedRequest>& requests() const { return requests_; }
  std::size_t opens() const { return opens_; }

 private:
  class Handle;
  std::uint8_t TakeByte();
  // Called when a handle that sent nothing closes; `open_byte` is where its open byte was taken.
  void GiveBackOpen(std::size_t open_byte);
  ScsiOutcome Answer(const std::string& path, const ScsiRequest& request, bool call_ok);

  std::span<const std::uint8_t> script_;
  std::size_t next_ = 0;
  std::size_t opens_ = 0;
  std::vector<ScriptedRequest> requests_;
};

// The script bytes of one recorded answer: what ScriptedTransport reads back as that answer.
void AppendScriptedAnswer(std::vector<std::uint8_t>& script, bool open_refused, bool call_ok,
                          std::uint8_t status, std::uint32_t moved, DataDirection direction,
                          std::span<const std::uint8_t> data);

}  // namespace corvane::fuzz
