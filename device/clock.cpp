/*
 * Real clock: blocks the calling thread for the requested milliseconds.
 */
#include "device/clock.h"

#include <chrono>
#include <thread>

namespace corvane {

void SystemClock::SleepMs(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace corvane
