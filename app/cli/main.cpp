// corvane-fw: the update tool's scan, check and update on the command line, for IT staff, Linux
// users, support and tests. It follows the window's rules and shows the window's texts. Support
// staff also restore a KTB716's configuration block from the copy an update kept.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command_words.h"
#include "app/cli/commands.h"
#include "app/cli/exit_codes.h"
#include "app/cli/report.h"
#include "app/cli/terminal.h"
#include "app/library_search.h"
#include "app/power_source.h"
#include "app/state_folder.h"
#include "app/stop_signals.h"
#include "app/system_guard.h"
#include "device/unexpected_error.h"
#include "sim/scenarios.h"
#include "update/flash_programming.h"
#include "update/sample_firmware_guard.h"

namespace {

using namespace corvane::cli;
namespace sim = corvane::sim;

// Builds the text that --version prints. The version comes from the CORVANE_VERSION macro, fixed
// at build time. When the tool carries sample firmware, the sample notice is added on a second
// line, so the notice shows up in any version report someone pastes.
std::string VersionText() {
  std::string text = "corvane-fw " CORVANE_VERSION;
  // FirmwareIsSample is asked at run time. The notice is therefore added only in builds whose
  // carried firmware is the sample.
  if (corvane::FirmwareIsSample()) text += "\n" + std::string(corvane::kSampleFirmwareNotice);
  return text;
}

// Builds the help footer: the exit code table, kept in step by hand with app/cli/exit_codes.h,
// followed by one line for each scenario that --simulate accepts.
std::string Footer() {
  std::string text =
      "Exit codes:\n"
      "  0  list: done; check: up to date or no outdated device; update: complete, or nothing "
      "to update; restore-config: complete; history: listed; report: written\n"
      "  1  update or restore failed after writing had begun; report not written; trace not "
      "written or not readable; replay differs from the recording or leaves part of it unused\n"
      "  2  usage: bad arguments, unknown scenario, update or restore-config without --yes and "
      "no terminal\n"
      "  3  check: an update is available; update, restore-config: declined at the prompt\n"
      "  4  no supported device found, or the device is not supported (restore-config: not a "
      "KTB716)\n"
      "  5  several devices attached\n"
      "  6  no rights to send commands to a device\n"
      "  7  restore-config: the file is not a configuration backup that can be restored\n"
      "  8  another program holds a device for itself; nothing was written\n"
      "  9  update or restore-config: the computer runs on battery with less than 20 % left; "
      "nothing was written\n"
      "  10 update or restore-config: refused or failed before anything was written\n"
      "\nScenarios for --simulate:\n";
  // Pads each scenario name with spaces to 20 columns so the descriptions line up. For example, a
  // 7-character name gets 13 spaces before its description.
  for (const sim::Scenario& scenario : sim::Scenarios()) {
    text += "  " + std::string(scenario.name) + std::string(20 - scenario.name.size(), ' ') +
            std::string(scenario.description) + "\n";
  }
  return text;
}

// Rebuilds the command line for hints such as the advice to run with full rights. argv[0] is
// replaced by the fixed name, and the words are joined by single spaces without quoting. For
// example, {"./x", "update", "--yes"} gives "corvane-fw update --yes".
std::string CommandLine(int argc, char** argv) {
  std::string line = "corvane-fw";
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  return line;
}

// Parses the arguments into CliOptions. It then runs the chosen command against the operating
// system's power source, its interruption guards and the user's state folder, and returns the exit
// code.
int Run(int argc, char** argv) {
  CliOptions options;
  CLI::App app{"Finds a Corvane SSD enclosure, checks its bridge firmware and updates it.",
               "corvane-fw"};
  app.set_version_flag("--version", VersionText());
  app.footer(Footer());
  // Exactly one subcommand is required, so after a successful parse get_subcommands().front()
  // below always names the command.
  app.require_subcommand(1, 1);
  // With fallthrough, a global option such as --simulate or --trace that is written after the
  // subcommand is passed up to the app. Without it, the subcommand would reject the option as
  // unknown.
  app.fallthrough();

  // The option is repeatable, and each occurrence takes exactly one name. An unknown name fails
  // during parsing, which gives exit code 2 before any device is touched.
  auto* simulate =
      app.add_option("--simulate", options.scenarios,
                     "Run against a simulated enclosure of this scenario instead of "
                     "the machine's devices; repeat for several enclosures")
          ->type_name("SCENARIO")
          ->allow_extra_args(false)
          ->check([](const std::string& name) {
            return sim::FindScenario(name) ? std::string() : "no scenario is called " + name;
          });
  // An empty name would quietly mean no replay (the machine's own devices) or no trace at all.
  const auto named = [](const std::string& file) {
    // A check returns an empty string to accept a value and a message to reject it.
    return file.empty() ? std::string("a file name is needed, not an empty one") : std::string();
  };
  auto* replay = app.add_option("--replay", options.replay_file,
                                "Answer every device request from this trace instead of a device")
                     ->type_name("FILE")
                     ->check(named);
  // Giving --simulate and --replay together is a parse error, because a run answers its requests
  // from only one source.
  simulate->excludes(replay);
  app.add_option("--trace", options.trace_file,
                 "Record every device request into this file (JSON Lines; replaced if it exists)")
      ->type_name("FILE")
      ->check(named);
  app.add_option("--simulate-power", options.simulated_power,
                 "The power supply of a simulated or replayed run: ac, or "
                 "battery:PERCENT (default: unknown, so an update goes on)")
      ->type_name("SUPPLY")
      ->check([](const std::string& text) {
        // Only forms that ParseSimulatedPower accepts pass. The error message lists the accepted
        // forms.
        return corvane::ParseSimulatedPower(text)
                   ? std::string()
                   : "give " + std::string(corvane::kSimulatedPowerForms);
      });
  // The range 1 to 10000 leaves 0, the default meaning no delay, reachable only by leaving the
  // option out. needs(simulate) makes the option a parse error without --simulate.
  app.add_option("--simulate-pace", options.simulated_pace_ms,
                 "With --simulate: every request takes this many milliseconds, as a real "
                 "enclosure takes its time")
      ->type_name("MS")
      ->check(CLI::Range(1, 10000))
      ->needs(simulate);
  app.add_flag("--verbose", options.verbose, "Print every status text the window would show");

  auto* list = app.add_subcommand("list", "List the devices behind a supported bridge");
  list->add_flag("--json", options.json, "Print JSON");
  auto* check = app.add_subcommand("check", "Scan and check for a firmware update");
  check->add_flag("--json", options.json, "Print JSON");
  auto* update = app.add_subcommand("update", "Scan, check and install the update when offered");
  update->add_flag("-y,--yes", options.yes, "Update without asking");
  update->add_flag("--json", options.json, "Print one JSON document of the outcome (needs --yes)");
  auto* restore = app.add_subcommand(
      "restore-config",
      "Write a KTB716's configuration block back from the copy an update kept (for support "
      "staff): the firmware is downloaded again, the block written back and both verified");
  restore->add_option("FILE", options.backup_file, "The copy, as an update named it")->required();
  restore->add_flag("-y,--yes", options.yes, "Restore without asking");
  restore->add_flag("--json", options.json, "Print one JSON document of the outcome (needs --yes)");

  auto* history = app.add_subcommand(
      "history", "List the updates and restores this user ran, newest first (no device is asked)");
  history->add_flag("--json", options.json, "Print JSON");
  auto* report = app.add_subcommand(
      "report",
      "Write a report for Corvane support (gzip-compressed JSON Lines): versions, the devices "
      "found now, the last updates and their conversations with the enclosure");
  report->add_option("FILE", options.report_file,
                     "Where to write it (default: corvane-report-<UTC time>.jsonl.gz here); an "
                     "existing file is not replaced");

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Read from the raw arguments before parsing, so that even a usage error can be answered with a
  // JSON document.
  const bool json = AsksForJson(arguments);
  // A word that names no command is named, with the command that was likely meant.
  if (const std::optional<std::string> word = CommandWord(arguments)) {
    // This runs before CLI11 parses, so a misspelled command gets the tool's own message, which
    // suggests the likely command, instead of the library's generic one.
    if (std::find(std::begin(kCommandNames), std::end(kCommandNames), *word) ==
        std::end(kCommandNames)) {
      const std::string message = UnknownCommandMessage(*word);
      std::cerr << "corvane-fw: " << message << "\nRun with --help for more information.\n";
      if (json) std::cout << JsonText(UsageJson(message)) << '\n';
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help, the version or the parse error. It returns 0 for --help and
    // --version, which count as done. Any other parse error is a usage error.
    const int code = app.exit(error);
    if (code == 0) return kExitDone;
    // The JSON usage document goes to standard output, while the message itself was already
    // printed by app.exit.
    if (json) std::cout << JsonText(UsageJson(error.what())) << '\n';
    return kExitUsage;
  }
  options.command = app.get_subcommands().front()->get_name();
  options.command_line = CommandLine(argc, argv);

  CliIo io{std::cout, std::cerr, std::cin, StandardInputIsTerminal(), StandardOutputIsTerminal()};
  // While an update writes: the terminal's signals held (first, so from the earliest moment), then
  // sleep, shutdown and logoff. The program ends right after its result anyway.
  corvane::StopSignalGuard stop_signals("corvane-fw");
  const std::unique_ptr<corvane::InterruptionGuard> system_guard =
      corvane::MakeSystemInterruptionGuard();
  // Combines the two guards into one object that RunCommand can hold while an update writes. The
  // guards are added in the order the comment above describes.
  corvane::InterruptionGuards guards;
  guards.Add(stop_signals);
  guards.Add(*system_guard);
  // MachineDevices is left at its default, so runs on the machine's devices use the operating
  // system's transport, discovery and rights checks.
  const CliSystem system{corvane::MakeOsPowerSource, &guards};
  // With --json, an unexpected end is one document too.
  return corvane::RunReportingUnexpected(
      [&] {
        return RunCommand(options, io, corvane::UpdateFirmwareWithCarriedImages,
                          corvane::UserStateFolder(), system);
      },
      [&](std::string_view message) {
        // Flushes standard output first, so that whatever the command had already printed appears
        // before the error line.
        std::cout.flush();
        std::cerr << "corvane-fw: " << message << std::endl;
        // The JSON document follows the message only when the parsed options asked for --json.
        if (options.json) std::cout << JsonText(ErrorJson(message)) << std::endl;
      });
}

}  // namespace

// Restricts where libraries are loaded from before anything else runs. The outer handler reports
// anything unexpected that escapes Run, including its parsing. It has no parsed options, so it
// prints text only and never JSON.
int main(int argc, char** argv) {
  corvane::LimitLibrarySearchToSystemFolder();
  return corvane::RunReportingUnexpected([argc, argv] { return Run(argc, argv); },
                                         [](std::string_view message) {
                                           std::cout.flush();
                                           std::cerr << "corvane-fw: " << message << std::endl;
                                         });
}
