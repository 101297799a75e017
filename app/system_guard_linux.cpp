// The Linux guard: logind's inhibitor locks, taken over the system bus with sd-bus. logind keeps a
// lock for as long as the descriptor it hands out stays open.

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/system_guard.h"
#include "app/window_texts.h"

namespace corvane {
namespace {

// Everything that would end or freeze the update: a shutdown or reboot, suspend or hibernation,
// the idle action, and closing a laptop's lid. "block" holds them off; "delay" would only postpone
// them for a few seconds.
constexpr const char* kWhatAll = "shutdown:sleep:idle:handle-lid-switch";
constexpr std::array<const char*, 4> kWhatEach = {"shutdown", "sleep", "idle", "handle-lid-switch"};
constexpr const char* kMode = "block";
// A logind that does not answer in this time holds nothing up either.
constexpr std::uint64_t kCallTimeoutMicroseconds = 5'000'000;

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// One inhibitor lock of `what`; -1 when logind refuses it or does not answer.
int Inhibit(sd_bus* bus, const char* what) {
  sd_bus_message* raw_request = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw_request, "org.freedesktop.login1",
                                     "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     "Inhibit") < 0) {
    return -1;
  }
  const Message request(raw_request);
  const std::string who(kGuardOwnerName);
  const std::string why(kShutdownBlockReasonText);
  if (sd_bus_message_append(request.get(), "ssss", what, who.c_str(), why.c_str(), kMode) < 0) {
    return -1;
  }
  // SD_BUS_ERROR_NULL (all empty) without its compound literal, which clang refuses in C++.
  sd_bus_error error{};
  sd_bus_message* raw_reply = nullptr;
  const int called = sd_bus_call(bus, request.get(), kCallTimeoutMicroseconds, &error, &raw_reply);
  sd_bus_error_free(&error);
  if (called < 0) return -1;
  const Message reply(raw_reply);
  int lock = -1;
  if (sd_bus_message_read(reply.get(), "h", &lock) < 0 || lock < 0) return -1;
  // The reply owns the descriptor it carries: the lock is a copy of it.
  return ::fcntl(lock, F_DUPFD_CLOEXEC, 3);
}

class LogindInhibitor final : public InterruptionGuard {
 public:
  ~LogindInhibitor() override { Release(); }

  void Hold(std::string_view) override {
    if (!locks_.empty()) return;
    sd_bus* raw_bus = nullptr;
    if (sd_bus_open_system(&raw_bus) < 0) return;
    const Bus bus(raw_bus);
    if (const int all = Inhibit(bus.get(), kWhatAll); all >= 0) {
      locks_.push_back(all);
      return;
    }
    // logind refuses the whole set when it may not grant one part of it (a session that is not
    // the active one may not block the lid switch, say): each part that it grants is held.
    for (const char* what : kWhatEach) {
      if (const int lock = Inhibit(bus.get(), what); lock >= 0) locks_.push_back(lock);
    }
  }

  void Release() override {
    for (const int lock : locks_) ::close(lock);
    locks_.clear();
  }

 private:
  std::vector<int> locks_;
};

}  // namespace

std::unique_ptr<InterruptionGuard> MakeSystemInterruptionGuard() {
  return std::make_unique<LogindInhibitor>();
}

}  // namespace corvane
