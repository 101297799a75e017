#pragma once

// A scripted transport for tests: it records every open and request and answers each request from a
// function the test supplies.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/scsi_transport.h"

namespace corvane::testing {

struct RecordedRequest {
  std::string path;
  OpenMode mode = OpenMode::kShared;
  std::vector<std::uint8_t> cdb;
  DataDirection direction = DataDirection::kIn;
  std::vector<std::uint8_t> data;  // what was sent (out) or what the answer left (in)
  std::uint32_t transfer_length = 0;
  std::uint32_t timeout_seconds = 0;
};

class FakeTransport final : public ScsiTransport {
 public:
  // Answers one request: may fill request.data for data-in commands. The default answers GOOD
  // with nothing moved.
  using Responder = std::function<ScsiOutcome(const ScsiRequest&)>;

  FakeTransport() = default;
  explicit FakeTransport(Responder responder) : responder_(std::move(responder)) {}

  void set_responder(Responder responder) { responder_ = std::move(responder); }
  // Paths that fail to open.
  void refuse_open(std::string path) { unopenable_.push_back(std::move(path)); }

  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override;
  std::optional<std::uint32_t> MaxTransferLength(std::string_view path) override {
    limits_asked.emplace_back(path);
    return max_transfer_length;
  }

  std::vector<RecordedRequest> requests;
  int opens = 0;
  int closes = 0;
  std::vector<OpenMode> open_modes;  // of every open that succeeded
  // What MaxTransferLength reports for every path, and the paths it was asked about.
  std::optional<std::uint32_t> max_transfer_length;
  std::vector<std::string> limits_asked;

 private:
  class Handle;
  Responder responder_ = [](const ScsiRequest& request) {
    return ScsiOutcome{true, 0, 0, static_cast<std::uint32_t>(request.data.size())};
  };
  std::vector<std::string> unopenable_;
};

class FakeTransport::Handle final : public ScsiHandle {
 public:
  Handle(FakeTransport& owner, std::string path, OpenMode mode)
      : owner_(owner), path_(std::move(path)), mode_(mode) {}
  ~Handle() override { ++owner_.closes; }

  ScsiOutcome Send(const ScsiRequest& request) override {
    RecordedRequest record;
    record.path = path_;
    record.mode = mode_;
    record.cdb.assign(request.cdb.begin(), request.cdb.end());
    record.direction = request.direction;
    record.transfer_length = static_cast<std::uint32_t>(request.data.size());
    record.timeout_seconds = request.timeout_seconds;
    if (request.direction == DataDirection::kOut) {
      record.data.assign(request.data.begin(), request.data.end());
    }
    const ScsiOutcome outcome = owner_.responder_(request);
    if (request.direction == DataDirection::kIn) {
      record.data.assign(request.data.begin(), request.data.end());
    }
    owner_.requests.push_back(std::move(record));
    return outcome;
  }

 private:
  FakeTransport& owner_;
  std::string path_;
  OpenMode mode_;
};

inline std::unique_ptr<ScsiHandle> FakeTransport::Open(std::string_view path, OpenMode mode) {
  for (const auto& refused : unopenable_) {
    if (refused == path) return nullptr;
  }
  ++opens;
  open_modes.push_back(mode);
  return std::make_unique<Handle>(*this, std::string(path), mode);
}

}  // namespace corvane::testing
