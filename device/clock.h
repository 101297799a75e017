#pragma once

#include <cstdint>

namespace corvane {

// The waits of the device layer and the update go through here, so that tests do not sleep.
class Clock {
 public:
  virtual ~Clock() = default;
  // Blocks the calling thread for about `milliseconds`.
  virtual void SleepMs(std::uint32_t milliseconds) = 0;
};

// Sleeps for real.
class SystemClock final : public Clock {
 public:
  void SleepMs(std::uint32_t milliseconds) override;
};

}  // namespace corvane
