// The stop-signal guard on Windows: while an update holds it, the console's Ctrl+C and Ctrl+Break
// reach its handler, which notes them and keeps the program running; once it is let go they pass
// on as before. A handler of the test's own, registered first (so asked last), stands in for
// Windows' default, which would end the test program.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/stop_signals.h"

namespace corvane::stop_signals_win32_test {
namespace {

std::atomic<int> passed_on{0};

BOOL WINAPI Backstop(DWORD /*event*/) {
  ++passed_on;
  return TRUE;
}

// Console events are handled on a thread of their own: waits for `done` a while.
template <typename Done>
bool WaitFor(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class StopSignalsWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A console of the program's own, as a terminal gives corvane-fw one (Wine's stand-in for the
    // terminal it was started from takes no control events).
    static const bool console = [] {
      ::FreeConsole();
      return ::AllocConsole() != FALSE;
    }();
    ASSERT_TRUE(console);
    ASSERT_TRUE(::SetConsoleCtrlHandler(nullptr, FALSE));  // Ctrl+C is delivered at all
    ASSERT_TRUE(::SetConsoleCtrlHandler(Backstop, TRUE));
    passed_on = 0;
  }
  void TearDown() override { ::SetConsoleCtrlHandler(Backstop, FALSE); }
};

// Ctrl+C, as the console sends it to every process attached to it. (Wine generates no Ctrl+Break
// for a program's own console; the handler takes it on the same path as Ctrl+C.)
TEST_F(StopSignalsWin32Test, CtrlCIsHeldWhileAnUpdateWritesAndPassedOnAfterIt) {
  constexpr DWORD event = CTRL_C_EVENT;
  StopSignalGuard guard("corvane-fw");
  int stops = 0;
  guard.set_on_stop([&] { ++stops; });

  guard.Hold("\\\\?\\usbstor#disk&ven_corvane");
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(event, 0)) << ::GetLastError();
  ASSERT_TRUE(WaitFor([&] { return guard.stop_asked(); }));
  // A second one is held as well, and the program is still asked to end only once.
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(event, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(passed_on.load(), 0);
  EXPECT_EQ(stops, 0);  // not before the result

  guard.Release();
  EXPECT_EQ(stops, 1);

  // Let go: the next one goes past the guard, to what the program had before.
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(event, 0));
  EXPECT_TRUE(WaitFor([] { return passed_on.load() > 0; }));
  EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace corvane::stop_signals_win32_test
