/*
 * Wraps every handle that the inner transport opens in a PacedHandle. Each request then sleeps
 * pace_ms on the shared clock before it goes unchanged to the inner handle, and a pace of zero
 * sends at once.
 */
#include "sim/paced_transport.h"

#include <utility>

namespace corvane::sim {
namespace {

class PacedHandle final : public ScsiHandle {
 public:
  PacedHandle(std::unique_ptr<ScsiHandle> inner, Clock& clock, std::uint32_t pace_ms)
      : inner_(std::move(inner)), clock_(clock), pace_ms_(pace_ms) {}

  ScsiOutcome Send(const ScsiRequest& request) override {
    if (pace_ms_ > 0) clock_.SleepMs(pace_ms_);
    return inner_->Send(request);
  }

 private:
  std::unique_ptr<ScsiHandle> inner_;
  Clock& clock_;
  std::uint32_t pace_ms_;
};

}  // namespace

std::unique_ptr<ScsiHandle> PacedTransport::Open(std::string_view path, OpenMode mode) {
  std::unique_ptr<ScsiHandle> inner = inner_.Open(path, mode);
  // A failed open stays a failure and nothing is wrapped.
  if (!inner) return nullptr;
  return std::make_unique<PacedHandle>(std::move(inner), clock_, pace_ms_);
}

}  // namespace corvane::sim
