#pragma once

// What keeps the computer and the user's session from cutting a firmware download short: sleep,
// shutdown, logoff, a "Safely remove" of the enclosure's disk, and whatever else a front end adds.
// A KTB704 cut off half-way through its download cannot start again, and a KTB716 cut off between
// the download and the write-back of its configuration block loses its identity. The update holds
// the guard that its caller gives it (UpdateProgress::interruption_guard) from right before its
// first request that writes until it returns with its result; the front ends hold nothing
// themselves. A guard of each platform lives beside its front end; the tests use fakes.

#include <string_view>
#include <vector>

namespace corvane {

class InterruptionGuard {
 public:
  virtual ~InterruptionGuard() = default;
  // The update is about to write to the device at `device_path`: hold off from now on what this
  // guard guards against. What cannot be held (no system bus, a refusal) is left alone without a
  // word: the update goes on.
  virtual void Hold(std::string_view device_path) = 0;
  // The update has its result: let go of everything that Hold took. Called once after each Hold.
  virtual void Release() = 0;
  // While held: the update's progress bar moved to `position` (0 to 100; a second attempt starts
  // again at 0), for a guard that tells how long the update still takes. The default: nothing.
  virtual void Progress(unsigned /*position*/) {}
};

// Several guards as one: held in the order they were added, released in the reverse order.
class InterruptionGuards final : public InterruptionGuard {
 public:
  // `guard` must outlive this object.
  void Add(InterruptionGuard& guard) { guards_.push_back(&guard); }

  void Hold(std::string_view device_path) override {
    for (InterruptionGuard* guard : guards_) guard->Hold(device_path);
  }
  void Release() override {
    for (auto it = guards_.rbegin(); it != guards_.rend(); ++it) (*it)->Release();
  }
  void Progress(unsigned position) override {
    for (InterruptionGuard* guard : guards_) guard->Progress(position);
  }

 private:
  std::vector<InterruptionGuard*> guards_;
};

// Holds a guard (none: nothing) for as long as it lives.
class HeldInterruptions {
 public:
  HeldInterruptions(InterruptionGuard* guard, std::string_view device_path) : guard_(guard) {
    if (guard_ != nullptr) guard_->Hold(device_path);
  }
  ~HeldInterruptions() {
    if (guard_ != nullptr) guard_->Release();
  }
  HeldInterruptions(const HeldInterruptions&) = delete;
  HeldInterruptions& operator=(const HeldInterruptions&) = delete;

 private:
  InterruptionGuard* guard_;
};

}  // namespace corvane
