/*
 * Plays the fuzzer's byte string as a device. Open takes one open byte, and each Send on the
 * handle it returns takes its answer bytes through Answer, which also records the request. A
 * single cursor, next_, is shared by every handle, so bytes are consumed in the order requests are
 * made across all paths. A handle that closes without sending calls GiveBackOpen so that its open
 * byte can serve the next open. AppendScriptedAnswer writes the same layout that Open and Answer
 * read.
 */
#include "fuzz/scripted_transport.h"

#include <algorithm>

namespace corvane::fuzz {

// Holds a reference to its transport, so it must not outlive it; copying is deleted so that one
// open byte is given back by only one handle.
class ScriptedTransport::Handle final : public ScsiHandle {
 public:
  Handle(ScriptedTransport& owner, std::string path, bool call_ok, std::size_t open_byte)
      : owner_(owner), path_(std::move(path)), call_ok_(call_ok), open_byte_(open_byte) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() override {
    if (!sent_) owner_.GiveBackOpen(open_byte_);
  }
  ScsiOutcome Send(const ScsiRequest& request) override {
    sent_ = true;
    return owner_.Answer(path_, request, call_ok_);
  }

 private:
  ScriptedTransport& owner_;
  std::string path_;
  bool call_ok_;
  std::size_t open_byte_;
  bool sent_ = false;
};

// Past the end this yields zero, so a truncated answer reads as GOOD status with nothing moved.
std::uint8_t ScriptedTransport::TakeByte() {
  return next_ < script_.size() ? script_[next_++] : std::uint8_t{0};
}

std::unique_ptr<ScsiHandle> ScriptedTransport::Open(std::string_view path, OpenMode /*mode*/) {
  // The end is checked before taking a byte, so an exhausted script refuses without moving the
  // cursor.
  if (next_ >= script_.size()) return nullptr;
  const std::size_t open_byte = next_;
  const std::uint8_t open = TakeByte();
  if ((open & 0x01) == 0) return nullptr;
  ++opens_;
  return std::make_unique<Handle>(*this, std::string(path), (open & 0x02) != 0, open_byte);
}

// Example: an open byte taken at 5 leaves next_ at 6 and goes back to 5; if another request has
// since moved next_ to 7, it stays.
void ScriptedTransport::GiveBackOpen(std::size_t open_byte) {
  // Only the byte just taken goes back; a handle outlived by later requests keeps its byte.
  if (next_ == open_byte + 1) next_ = open_byte;
}

ScsiOutcome ScriptedTransport::Answer(const std::string& path, const ScsiRequest& request,
                                      bool call_ok) {
  ScsiOutcome outcome;
  outcome.call_ok = call_ok;
  // A failed platform call gets a non-zero last_error, so succeeded() is false for it.
  outcome.last_error = call_ok ? 0 : 1167;
  outcome.scsi_status = TakeByte();
  // Three bytes, least significant first: 00 02 00 gives 512; a count of 0x10000 on a 512-byte
  // buffer is cut to 512.
  std::uint32_t moved = TakeByte();
  moved |= static_cast<std::uint32_t>(TakeByte()) << 8;
  moved |= static_cast<std::uint32_t>(TakeByte()) << 16;
  outcome.bytes_moved = std::min(moved, static_cast<std::uint32_t>(request.data.size()));
  if (request.direction == DataDirection::kIn) {
    // Fills as much of the buffer as the script still holds, whatever bytes_moved says; a
    // shortened tail keeps its earlier contents.
    const std::size_t count = std::min(request.data.size(), script_.size() - next_);
    std::copy_n(script_.begin() + static_cast<std::ptrdiff_t>(next_), count, request.data.begin());
    next_ += count;
  }
  // Recorded after the copy, so for data-in the data is the answer and for data-out it is what was
  // sent.
  requests_.push_back(ScriptedRequest{path,
                                      {request.cdb.begin(), request.cdb.end()},
                                      request.direction,
                                      {request.data.begin(), request.data.end()},
                                      outcome});
  return outcome;
}

void AppendScriptedAnswer(std::vector<std::uint8_t>& script, bool open_refused, bool call_ok,
                          std::uint8_t status, std::uint32_t moved, DataDirection direction,
                          std::span<const std::uint8_t> data) {
  // A refusal is the one zero byte that Open reads as bit 0 clear.
  if (open_refused) {
    script.push_back(0x00);
    return;
  }
  // 0x03 sets both the opened and call-succeeded bits; 0x01 is opened with a failed call.
  script.push_back(call_ok ? 0x03 : 0x01);
  script.push_back(status);
  script.push_back(static_cast<std::uint8_t>(moved));
  script.push_back(static_cast<std::uint8_t>(moved >> 8));
  script.push_back(static_cast<std::uint8_t>(moved >> 16));
  // Only data-in answers carry data bytes, as Answer reads them.
  if (direction == DataDirection::kIn) script.insert(script.end(), data.begin(), data.end());
}

}  // namespace corvane::fuzz
