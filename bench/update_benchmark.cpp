// Host time of one whole firmware update against the simulated bridge, which answers at once and
// whose waits do not sleep: what is left is the update's own work and the pass-through layer's
// (aligned buffers, one open and close per request), plus the simulation's answers.
//
// Counters: requests (per update), per_request (host time per request) and the bytes that went
// out and came back (bytes_per_second).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "device/clock.h"
#include "device/device.h"
#include "sim/simulated_firmware.h"
#include "sim/simulated_transport.h"
#include "update/firmware_layout.h"
#include "update/flash_programming.h"
#include "update/sample_firmware.h"

namespace corvane {
namespace {

class NoWindow final : public UpdateProgress {
 public:
  void SetProgressPosition(unsigned position) override { benchmark::DoNotOptimize(position); }
  void PumpMessages() override {}
  void Inform(std::string_view) override {}
};

constexpr const char* kPath = "sim:bench";

void RunUpdates(benchmark::State& state, const sim::BridgeState& prepared, std::uint16_t family,
                std::uint32_t program_length) {
  ImmediateClock clock;
  NoWindow window;
  const FirmwareImages images = SampleFirmwareImages();
  std::int64_t requests = 0;
  for (auto _ : state) {
    // A fresh bridge for every update, so that each one does the same work.
    state.PauseTiming();
    auto transport = std::make_unique<sim::SimulatedTransport>(clock);
    const sim::SimulatedBridge& bridge = transport->Attach(kPath, prepared);
    const Device device{*transport, kPath};
    state.ResumeTiming();

    const bool updated = UpdateFirmware(window, device, family, clock, images).complete();

    state.PauseTiming();
    if (!updated) state.SkipWithError("the update failed");
    requests += static_cast<std::int64_t>(bridge.seen().size());
    transport.reset();
    state.ResumeTiming();
  }
  const auto updates = static_cast<double>(state.iterations());
  state.counters["requests"] = static_cast<double>(requests) / updates;
  state.counters["per_request"] = benchmark::Counter(
      static_cast<double>(requests), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(state.iterations() * 2 * std::int64_t{program_length});
}

void Ktb716Update(benchmark::State& state) {
  RunUpdates(state, sim::Ktb716WithImage("KTB716_FW"), 22, kNvmeProgramLength);
}

void Ktb716UpdateFromLoaderMode(benchmark::State& state) {
  RunUpdates(state, sim::Ktb716InLoaderMode(), 22, kNvmeProgramLength);
}

void Ktb704Update(benchmark::State& state) {
  RunUpdates(state, sim::Ktb704WithImage(sim::BuildOlderSataImage()), 19, kSataProgramLength);
}

BENCHMARK(Ktb716Update)->Unit(benchmark::kMillisecond);
BENCHMARK(Ktb716UpdateFromLoaderMode)->Unit(benchmark::kMillisecond);
BENCHMARK(Ktb704Update)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
