#pragma once

#include <cstdint>
#include <vector>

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

// Never sleeps; remembers each wait it was asked for. For simulated and replayed devices, which
// answer at once, and for tests and benchmarks that check the waits without taking them.
class ImmediateClock final : public Clock {
 public:
  void SleepMs(std::uint32_t milliseconds) override { sleeps.push_back(milliseconds); }

  std::vector<std::uint32_t> sleeps;
};

}  // namespace corvane
