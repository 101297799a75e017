#pragma once

// A device helper inside the test process: each request on the channel goes straight to a
// DeviceHelperServer, as the pipe takes it to the helper process. The script can leave the
// greeting out (pkexec ended before the helper ran), and end the helper, hang it or garble its
// answer at a chosen request. The script is shared, so a test still reads it after the
// connection has dropped the channel.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "device/device_helper_client.h"
#include "device/device_helper_server.h"

namespace corvane::testing {

struct HelperScript {
  enum class Then { kEnds, kHangs, kGarbles };

  DeviceHelperServer* server = nullptr;
  // The helper's first payload; nullopt: the process ended before it greeted.
  std::optional<std::vector<std::uint8_t>> greeting = EncodeHelperReply(HelperHello{});
  // The helper answers this many requests, then does what `then` says; -1: it answers every one.
  int answers = -1;
  Then then = Then::kEnds;
  // How the process ended, when it ended by itself (by default: killed by signal 9).
  HelperProcessEnd end{true, false, 9};

  int requests = 0;
  bool closed = false;
  std::vector<std::chrono::milliseconds> waits;  // every time-out the window waited with
};

class ScriptedHelperChannel final : public DeviceHelperChannel {
 public:
  explicit ScriptedHelperChannel(std::shared_ptr<HelperScript> script)
      : script_(std::move(script)), pending_(script_->greeting) {
    ended_ = !pending_.has_value();
  }

  bool Send(std::span<const std::uint8_t> payload) override {
    if (script_->closed || ended_) return false;
    ++script_->requests;
    if (script_->answers == 0) {
      if (script_->then == HelperScript::Then::kEnds) ended_ = true;
      if (script_->then == HelperScript::Then::kHangs) hung_ = true;
      if (script_->then == HelperScript::Then::kGarbles) pending_ = std::vector<std::uint8_t>{0x99};
      return true;
    }
    if (script_->answers > 0) --script_->answers;
    pending_ = script_->server->Answer(payload);
    return true;
  }

  std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds timeout) override {
    script_->waits.push_back(timeout);
    auto payload = std::move(pending_);
    pending_.reset();
    return payload;
  }

  HelperProcessEnd Close() override {
    script_->closed = true;
    if (ended_) return script_->end;
    if (hung_) return {};                    // still there: not reaped
    return HelperProcessEnd{true, true, 0};  // ends as its pipe closes
  }

 private:
  std::shared_ptr<HelperScript> script_;
  std::optional<std::vector<std::uint8_t>> pending_;
  bool ended_ = false;
  bool hung_ = false;
};

}  // namespace corvane::testing
