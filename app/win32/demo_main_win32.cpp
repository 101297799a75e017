// CorvaneUpdateToolDemo.exe: the product's window over simulated enclosures, to try the whole flow
// without hardware, and for the window's tests. Only where the requests go differs from the
// product: each argument attaches one enclosure of a corvane-fw --simulate scenario.
//
//   CorvaneUpdateToolDemo.exe [--pace MS] [--simulate-power SUPPLY] [SCENARIO...]
//
// With no scenario no enclosure is attached. It needs no administrator rights and writes to no
// disk; like any update of a KTB716, a simulated one keeps a copy of the configuration block in
// %LOCALAPPDATA%\Corvane.

#include <windows.h>
// CommandLineToArgvW; needs windows.h before it.
#include <shellapi.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/library_search.h"
#include "app/power_source.h"
#include "app/win32/main_window_program_win32.h"
#include "app/win32/utf16_win32.h"
#include "device/clock.h"
#include "device/listed_paths_discovery_os.h"
#include "sim/paced_transport.h"
#include "sim/scenarios.h"
#include "sim/simulated_transport.h"

namespace {

using corvane::win32::Utf16;

constexpr int kExitUsage = 2;
// About what a real bridge takes for one request.
constexpr std::uint32_t kDefaultPaceMs = 20;
constexpr wchar_t kDemoCaption[] = L"Corvane Update Tool demo";

std::vector<std::string> CommandLineArguments() {
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> utf8;
  for (int i = 0; i < count; ++i) utf8.push_back(corvane::win32::Utf8(arguments[i]));
  ::LocalFree(arguments);
  return utf8;
}

std::string ScenarioList() {
  std::string text = "Scenarios:\n";
  for (const corvane::sim::Scenario& scenario : corvane::sim::Scenarios()) {
    text += "  " + std::string(scenario.name) + ": " + std::string(scenario.description) + "\n";
  }
  return text;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  corvane::LimitLibrarySearchToSystemFolder();
  std::vector<std::string> scenarios;
  std::uint32_t pace_ms = kDefaultPaceMs;
  CLI::App app{
      "The Corvane Update Tool's window over simulated enclosures: it scans, checks and updates "
      "them as the product does a real one.",
      "CorvaneUpdateToolDemo.exe"};
  app.footer(ScenarioList());
  app.add_option("SCENARIO", scenarios, "Attach one simulated enclosure of this scenario")
      ->check([](const std::string& name) {
        return corvane::sim::FindScenario(name) ? std::string() : "no scenario is called " + name;
      });
  std::string simulated_power;
  app.add_option("--simulate-power", simulated_power,
                 "The computer's power supply as the window sees it: ac, or battery:PERCENT "
                 "(default: unknown, so an update goes on)")
      ->check([](const std::string& text) {
        return corvane::ParseSimulatedPower(text)
                   ? std::string()
                   : "give " + std::string(corvane::kSimulatedPowerForms);
      });
  app.add_option("--pace", pace_ms,
                 "Milliseconds that each request to a simulated bridge takes (default " +
                     std::to_string(kDefaultPaceMs) + ")");

  const std::vector<std::string> arguments = CommandLineArguments();
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    ::MessageBoxW(nullptr, Utf16(app.help()).c_str(), kDemoCaption, MB_ICONINFORMATION);
    return 0;
  } catch (const CLI::ParseError& error) {
    ::MessageBoxW(nullptr, Utf16(std::string(error.what()) + "\n\n" + app.help()).c_str(),
                  kDemoCaption, MB_ICONWARNING);
    return kExitUsage;
  }

  if (const auto too_many = corvane::sim::TooManySimulatedEnclosures(scenarios.size())) {
    ::MessageBoxW(nullptr, Utf16(*too_many + "\n\n" + app.help()).c_str(), kDemoCaption,
                  MB_ICONWARNING);
    return kExitUsage;
  }

  corvane::SystemClock clock;
  corvane::sim::SimulatedTransport simulated(clock);
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    corvane::sim::FindScenario(scenarios[i])
        ->attach(simulated, corvane::sim::SimulatedEnclosurePath(i));
  }
  corvane::ListedPathsDiscoveryOs os(simulated.paths());
  corvane::sim::PacedTransport paced(simulated, clock, pace_ms);
  std::optional<corvane::FixedPowerSource> power;
  if (!simulated_power.empty()) power.emplace(*corvane::ParseSimulatedPower(simulated_power));
  return corvane::win32::RunMainWindow(instance, paced, os, clock, /*access=*/nullptr,
                                       power ? &*power : nullptr);
}
