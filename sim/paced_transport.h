#pragma once

// A transport that takes its time: every request waits a fixed while on a clock before it goes to
// the transport it wraps. Simulated bridges answer at once; the demo window puts this in front of
// them so that a person sees each state of the window go by as with a real enclosure.

#include <cstdint>
#include <memory>
#include <string_view>

#include "device/clock.h"
#include "device/scsi_transport.h"

namespace corvane::sim {

class PacedTransport final : public ScsiTransport {
 public:
  // `inner` and `clock` must outlive the transport and every handle it opens.
  PacedTransport(ScsiTransport& inner, Clock& clock, std::uint32_t pace_ms)
      : inner_(inner), clock_(clock), pace_ms_(pace_ms) {}

  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override;

 private:
  ScsiTransport& inner_;
  Clock& clock_;
  std::uint32_t pace_ms_;
};

}  // namespace corvane::sim
