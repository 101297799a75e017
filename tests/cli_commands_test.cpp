// corvane-fw's commands on the machine's own devices, with stand-ins for the system: what a run
// says when the rights check and the scan disagree.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "app/cli/commands.h"
#include "app/cli/exit_codes.h"
#include "app/window_texts.h"
#include "fake_discovery_os.h"
#include "fake_transport.h"

namespace corvane::cli::cli_commands_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kPath = "usbstor:/dev/sg2";

// Reachable when first asked; held by another program from the second question on: a program
// that opened the device for itself between the rights check and the scan.
class HeldAfterTheFirstCheck final : public PassThroughAccess {
 public:
  explicit HeldAfterTheFirstCheck(bool held) : held_(held) {}
  std::optional<AccessProblem> Check(std::string_view path) override {
    if (++checks_ == 1 || !held_) return std::nullopt;
    AccessProblem busy{std::string(path), "/dev/sg2", "", ""};
    busy.kind = AccessProblemKind::kBusy;
    return busy;
  }

 private:
  bool held_;
  int checks_ = 0;
};

struct RaceCase {
  const char* name;
  const char* command;
  bool json;
  bool held;  // still held when the check is asked again after the scan
  int exit_code;
};

class HeldDuringTheScanTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(HeldDuringTheScanTest, IsNamedAsBusyAsWhenTheRightsCheckSawIt) {
  const RaceCase& c = GetParam();
  MachineDevices machine;
  machine.os = [] {
    auto os = std::make_unique<testing::FakeDiscoveryOs>();
    os->interfaces.push_back({WalkStep::kInterface, kPath});
    return os;
  };
  // The scan's every open is refused, as the other program's exclusive open makes it.
  machine.transport = [] {
    auto transport = std::make_unique<testing::FakeTransport>();
    transport->refuse_open(kPath);
    return transport;
  };
  machine.access = [held = c.held] { return std::make_unique<HeldAfterTheFirstCheck>(held); };
  CliOptions options;
  options.command = c.command;
  options.json = c.json;
  options.yes = true;
  options.command_line = std::string("corvane-fw ") + c.command;
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  CliIo io{out, err, in};
  bool updated = false;
  const FirmwareUpdater update = [&updated](UpdateProgress&, const Device&, std::uint16_t, Clock&,
                                            const ConfigurationBlockChoices&) {
    updated = true;
    return UpdateResult{};
  };

  EXPECT_EQ(RunCommand(options, io, update, {}, {}, machine), c.exit_code) << err.str();
  EXPECT_FALSE(updated);
  if (!c.held) {
    EXPECT_THAT(out.str() + err.str(), Not(HasSubstr("in use by another program")));
    return;
  }
  EXPECT_THAT(err.str(), HasSubstr("corvane-fw: cannot send commands to the device " +
                                   std::string(kPath) + ": it is in use by another program"));
  if (c.json) {
    const nlohmann::json document = nlohmann::json::parse(out.str());
    EXPECT_EQ(document["outcome"], "device_busy");
    EXPECT_EQ(document["problems"][0]["path"], kPath);
  } else {
    EXPECT_THAT(out.str(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HeldDuringTheScanTest,
    ::testing::Values(RaceCase{"Check", "check", false, true, kExitDeviceBusy},
                      RaceCase{"CheckJson", "check", true, true, kExitDeviceBusy},
                      RaceCase{"List", "list", false, true, kExitDeviceBusy},
                      RaceCase{"Update", "update", false, true, kExitDeviceBusy},
                      // Let go again by the time it is asked: nothing to name.
                      RaceCase{"CheckReleased", "check", false, false, kExitNoSupportedDevice}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace corvane::cli::cli_commands_test
