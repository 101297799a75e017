// The stop-signal guard with real signals: held, they end nothing and are noticed once; let go,
// everything is as it was before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/stop_signals.h"

namespace corvane::stop_signals_linux_test {
namespace {

using ::testing::HasSubstr;

// Polls every 5 ms for up to five seconds, because a signal sent with kill may be taken on another
// thread some time after kill returns; it returns false on timeout so the test fails instead of
// hanging.
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Passing a null new action only reads the current disposition, so the tests can check what
// Release left installed without changing it.
void (*HandlerOf(int signal))(int) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

// Reads only the calling thread's mask, since SIG_BLOCK with a null set changes nothing; the
// checks below run on the thread that called Hold.
bool Blocked(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

TEST(StopSignalGuardTest, HeldSignalsEndNothingAreNoticedOnceAndAskForTheEndAfterTheResult) {
  StopSignalGuard guard("corvane-fw");
  int stops = 0;
  // The callback counts stops, so the test can tell whether anything ended early or ended more
  // than once.
  guard.set_on_stop([&stops] { ++stops; });
  ::testing::internal::CaptureStderr();
  guard.Hold("sim:usbstor#1");
  EXPECT_TRUE(Blocked(SIGINT)) << "the update's thread is never interrupted";
  guard.Progress(0);
  guard.Progress(50);

  // Sent to the process, as a terminal or kill sends them.
  ::kill(::getpid(), SIGINT);
  // ASSERT stops the test here if the first SIGINT is never seen; without it, the zero and one
  // checks below would prove nothing.
  ASSERT_TRUE(WaitFor([&guard] { return guard.stop_asked(); }));
  ::kill(::getpid(), SIGTERM);
  ::kill(::getpid(), SIGHUP);
  ::kill(::getpid(), SIGPIPE);
  // Gives the other three signals 150 ms to be delivered, so the zero below shows they were held
  // rather than not yet sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(stops, 0) << "nothing ends while the update runs";
  guard.Release();
  const std::string notices = ::testing::internal::GetCapturedStderr();

  // Four signals were sent, and Release ran the callback exactly once.
  EXPECT_EQ(stops, 1);
  EXPECT_THAT(notices, HasSubstr("corvane-fw" + std::string(kStopNoticeIntro)));
  // find and rfind agree only when the intro appears once, so four signals produced a single
  // notice.
  EXPECT_EQ(notices.find(kStopNoticeIntro), notices.rfind(kStopNoticeIntro)) << "once";
  EXPECT_EQ(HandlerOf(SIGINT), SIG_DFL);
  EXPECT_EQ(HandlerOf(SIGPIPE), SIG_DFL);
  EXPECT_FALSE(Blocked(SIGINT));
}

TEST(StopSignalGuardTest, ASignalToTheUpdatesOwnThreadIsTakenAtTheResult) {
  StopSignalGuard guard("corvane-fw");
  ::testing::internal::CaptureStderr();
  guard.Hold("sim:usbstor#1");
  ::raise(SIGTERM);  // pending on this thread, which blocks it
  EXPECT_FALSE(guard.stop_asked());
  guard.Release();
  const std::string notices = ::testing::internal::GetCapturedStderr();
  // Release unblocks the mask, so the pending SIGTERM is taken then and only then sets stop_asked.
  EXPECT_TRUE(guard.stop_asked());
  EXPECT_THAT(notices, HasSubstr(kStopNoticeIntro));
  EXPECT_EQ(HandlerOf(SIGTERM), SIG_DFL);
}

TEST(StopSignalGuardTest, CtrlZAndAClosedPipeAreHeldButAskForNoEnd) {
  StopSignalGuard guard("corvane-fw");
  int stops = 0;
  guard.set_on_stop([&stops] { ++stops; });
  ::testing::internal::CaptureStderr();
  guard.Hold("sim:usbstor#1");
  ::kill(::getpid(), SIGTSTP);
  ::kill(::getpid(), SIGPIPE);
  // Waits as above, so the signals have surely arrived before Release is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  guard.Release();
  const std::string notices = ::testing::internal::GetCapturedStderr();
  // Neither SIGTSTP nor SIGPIPE counts as a request to end, yet a notice is still written.
  EXPECT_FALSE(guard.stop_asked());
  EXPECT_EQ(stops, 0);
  EXPECT_THAT(notices, HasSubstr(kStopNoticeIntro)) << "Ctrl+Z is told why nothing stops";
}

TEST(StopSignalGuardTest, AHandlerThatWasThereBeforeComesBack) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  // Saves the previous action so that the last line of this test restores it and later tests start
  // from the same state.
  sigaction(SIGHUP, &ignore, &before);  // as nohup leaves it
  {
    StopSignalGuard guard("corvane-fw");
    guard.Hold("sim:usbstor#1");
    // While held, the guard's own disposition replaces the inherited ignore.
    EXPECT_NE(HandlerOf(SIGHUP), SIG_IGN);
    guard.Release();
  }
  // Checked after the guard's scope has closed, so this covers both Release and destruction.
  EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
  sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
}  // namespace corvane::stop_signals_linux_test
