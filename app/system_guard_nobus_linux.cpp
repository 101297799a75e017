// The guard of a Linux build that cannot link libsystemd (a static program, such as the one the
// kernel end-to-end test runs in its guest, which has no system bus either): it holds nothing.

#include "app/system_guard.h"

namespace corvane {
namespace {

class NothingHeld final : public InterruptionGuard {
 public:
  void Hold(std::string_view) override {}
  void Release() override {}
};

}  // namespace

std::unique_ptr<InterruptionGuard> MakeSystemInterruptionGuard() {
  return std::make_unique<NothingHeld>();
}

}  // namespace corvane
