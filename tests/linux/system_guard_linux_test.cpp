// The Linux guard against the real sd-bus calls: a bus daemon of the test's own, on which the
// test serves a stand-in for logind's Inhibit, named to the guard as the system bus.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/system_guard.h"
#include "app/window_texts.h"

extern char** environ;

namespace corvane::system_guard_linux_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr const char* kBusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kAll = "shutdown:sleep:idle:handle-lid-switch";

// Names a bus as the system bus for as long as it lives.
class SystemBusAddress {
 public:
  explicit SystemBusAddress(const std::string& address) {
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_ = old;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SystemBusAddress() {
    if (old_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  SystemBusAddress(const SystemBusAddress&) = delete;
  SystemBusAddress& operator=(const SystemBusAddress&) = delete;

 private:
  std::optional<std::string> old_;
};

// One Inhibit call as logind would see it.
struct InhibitCall {
  std::string what, who, why, mode;
  bool operator==(const InhibitCall&) const = default;
};

void PrintTo(const InhibitCall& call, std::ostream* os) {
  *os << "{" << call.what << ", " << call.who << ", " << call.why << ", " << call.mode << "}";
}

// logind's Inhibit on a bus of its own: grants the kinds in `granted` (all: "*"), refuses the
// rest as polkit would, and keeps the read end of each lock it hands out, as logind does.
class FakeLogind {
 public:
  FakeLogind(std::string address, std::set<std::string> granted)
      : address_(std::move(address)), granted_(std::move(granted)) {
    thread_ = std::thread([this] { Serve(); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready_ && !failed_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FakeLogind() {
    stop_ = true;
    thread_.join();
    for (const int lock : locks_) ::close(lock);
  }

  bool ready() const { return ready_; }
  std::vector<InhibitCall> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  // How many of the locks handed out are still held open, waiting up to `wait_ms` for each to be
  // let go (the bus daemon gives up its own copy of a lock a moment after it has passed it on).
  int HeldLocks(int wait_ms = 0) {
    const std::lock_guard lock(mutex_);
    int held = 0;
    for (const int read_end : locks_) {
      pollfd poll_fd{read_end, POLLIN, 0};
      if (::poll(&poll_fd, 1, wait_ms) == 0) ++held;  // no hang-up: a write end is still open
    }
    return held;
  }

 private:
  static int Inhibit(sd_bus_message* message, void* self_pointer, sd_bus_error* error) {
    auto* self = static_cast<FakeLogind*>(self_pointer);
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    if (const int read = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode); read < 0) {
      return read;
    }
    const std::lock_guard lock(self->mutex_);
    self->calls_.push_back({what, who, why, mode});
    if (!self->granted_.contains("*") && !self->granted_.contains(what)) {
      return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Permission denied");
    }
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    self->locks_.push_back(ends[0]);
    const int replied = sd_bus_reply_method_return(message, "h", ends[1]);
    ::close(ends[1]);  // the reply carries a copy of it
    return replied;
  }

  void Serve() {
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0 ||
        sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", kVtable, this) < 0) {
      failed_ = true;
      sd_bus_flush_close_unref(bus);
      return;
    }
    ready_ = true;
    while (!stop_) {
      if (sd_bus_process(bus, nullptr) > 0) continue;
      sd_bus_wait(bus, 50'000);
    }
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
  }

  std::string address_;
  std::set<std::string> granted_;
  std::thread thread_;
  std::atomic<bool> ready_ = false;
  std::atomic<bool> failed_ = false;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<InhibitCall> calls_;
  std::vector<int> locks_;
};

class LogindGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kBusDaemon, X_OK) != 0) GTEST_SKIP() << "no " << kBusDaemon << " (dbus-daemon)";
    dir_ = fs::temp_directory_path() /
           ("corvane-bus-" + std::to_string(::getpid()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
    address_ = "unix:path=" + (dir_ / "bus").string();
    const std::string address_option = "--address=" + address_;
    const char* argv[] = {
        kBusDaemon, "--session", "--nofork", "--nopidfile", address_option.c_str(), nullptr};
    // Its complaints about this machine's limits are not the test's business.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned =
        ::posix_spawn(&daemon_, kBusDaemon, &quiet, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(dir_ / "bus") && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(dir_ / "bus")) << "the bus daemon did not start";
  }
  void TearDown() override {
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  InhibitCall Expected(const char* what) const {
    return {what, std::string(kGuardOwnerName), std::string(kShutdownBlockReasonText), "block"};
  }

  fs::path dir_;
  std::string address_;
  pid_t daemon_ = -1;
};

TEST_F(LogindGuardTest, HoldsOneBlockingLockForEverythingUntilReleased) {
  const SystemBusAddress system_bus(address_);
  FakeLogind logind(address_, {"*"});
  ASSERT_TRUE(logind.ready());
  const std::unique_ptr<InterruptionGuard> guard = MakeSystemInterruptionGuard();

  guard->Hold("usbstor:/dev/sg2");
  EXPECT_THAT(logind.calls(), ElementsAre(Expected(kAll)));
  EXPECT_EQ(logind.HeldLocks(), 1);
  guard->Release();
  EXPECT_EQ(logind.HeldLocks(/*wait_ms=*/5000), 0);
}

TEST_F(LogindGuardTest, WhatLogindRefusesAsAWholeIsAskedForPartByPart) {
  const SystemBusAddress system_bus(address_);
  // A session that is not the active one may block shutdown and sleep, not the lid or idleness.
  FakeLogind logind(address_, {"shutdown", "sleep"});
  ASSERT_TRUE(logind.ready());
  const std::unique_ptr<InterruptionGuard> guard = MakeSystemInterruptionGuard();

  guard->Hold("usbstor:/dev/sg2");
  EXPECT_THAT(logind.calls(), ElementsAre(Expected(kAll), Expected("shutdown"), Expected("sleep"),
                                          Expected("idle"), Expected("handle-lid-switch")));
  EXPECT_EQ(logind.HeldLocks(), 2);
  guard->Release();
  EXPECT_EQ(logind.HeldLocks(/*wait_ms=*/5000), 0);
}

TEST_F(LogindGuardTest, WithoutLogindOrWithoutABusTheUpdateGoesOn) {
  {
    // A bus on which nobody serves logind.
    const SystemBusAddress system_bus(address_);
    const std::unique_ptr<InterruptionGuard> guard = MakeSystemInterruptionGuard();
    guard->Hold("usbstor:/dev/sg2");
    guard->Release();
  }
  // No bus at all, as in a container.
  const SystemBusAddress no_bus("unix:path=" + (dir_ / "no-such-bus").string());
  const std::unique_ptr<InterruptionGuard> guard = MakeSystemInterruptionGuard();
  guard->Hold("usbstor:/dev/sg2");
  guard->Release();
}

}  // namespace
}  // namespace corvane::system_guard_linux_test
