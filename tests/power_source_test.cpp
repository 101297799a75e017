// The rule that keeps an update from starting on a battery about to run flat, and the simulated
// supplies that the command line names.

#include "app/power_source.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "case_name.h"

namespace corvane::power_source_test {
namespace {

// One row of the rule table: a supply state and whether BatteryTooLowForUpdate must refuse it;
// name serves only as the printed case label.
struct RuleCase {
  const char* name;
  // Read from the rows as {running on battery, charge percent if known}: "LowButCharging" is
  // {false, 5}, and "NoBattery" is {false, nullopt}.
  PowerStatus status;
  bool refused;
};

// Lets gtest print a failing case by its name rather than by the raw bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class BatteryRuleTest : public ::testing::TestWithParam<RuleCase> {};

// The rows fix the bound between 19 % (refused) and 20 % (allowed) while on battery. A false first
// field never refuses, even at 5 %, and an unknown charge never refuses either.
TEST_P(BatteryRuleTest, OnlyALowBatteryWithoutAChargerRefuses) {
  EXPECT_EQ(BatteryTooLowForUpdate(GetParam().status), GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Supplies, BatteryRuleTest,
    ::testing::Values(RuleCase{"Empty", {true, 0}, true},
                      RuleCase{"NineteenPercent", {true, 19}, true},
                      RuleCase{"TwentyPercent", {true, 20}, false},
                      RuleCase{"Full", {true, 100}, false},
                      RuleCase{"LowButCharging", {false, 5}, false},
                      // Nothing known of the charge: no reason to stop a user.
                      RuleCase{"OnBatteryChargeUnknown", {true, std::nullopt}, false},
                      RuleCase{"NoBattery", {false, std::nullopt}, false}),
    CaseName);

// Only these fragments are checked, so the wording around them may change; the 12 must come
// straight from the percent in the status.
TEST(LowBatteryMessageTest, NamesTheChargeLeftAndWhatToDo) {
  const std::string message = LowBatteryMessage({true, 12});
  EXPECT_NE(message.find("with 12 % of its charge left"), std::string::npos) << message;
  EXPECT_NE(message.find("nothing was written"), std::string::npos) << message;
  EXPECT_NE(message.find("Connect the charger"), std::string::npos) << message;
}

// A status of nullopt means ParseSimulatedPower must reject the text.
struct ParseCase {
  const char* name;
  const char* text;
  std::optional<PowerStatus> status;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class SimulatedPowerTest : public ::testing::TestWithParam<ParseCase> {};

// The text is streamed on failure because the case name alone does not show which spelling was
// parsed.
TEST_P(SimulatedPowerTest, TakesAcOrABatteryPercentOnly) {
  EXPECT_EQ(ParseSimulatedPower(GetParam().text), GetParam().status) << GetParam().text;
}

// Only "ac" and "battery:N" with N from 0 to 100 are accepted. Values out of range, a sign, an
// empty or trailing-junk number, a missing colon, upper case and the empty text all reject; "ac"
// gives not-on-battery with no charge.
INSTANTIATE_TEST_SUITE_P(
    Texts, SimulatedPowerTest,
    ::testing::Values(ParseCase{"Ac", "ac", PowerStatus{false, std::nullopt}},
                      ParseCase{"Battery10", "battery:10", PowerStatus{true, 10}},
                      ParseCase{"Battery0", "battery:0", PowerStatus{true, 0}},
                      ParseCase{"Battery100", "battery:100", PowerStatus{true, 100}},
                      ParseCase{"Battery101", "battery:101", std::nullopt},
                      ParseCase{"BatteryMinus1", "battery:-1", std::nullopt},
                      ParseCase{"BatteryWithoutCharge", "battery:", std::nullopt},
                      ParseCase{"BatteryNotANumber", "battery:1x", std::nullopt},
                      ParseCase{"BatteryWithoutColon", "battery", std::nullopt},
                      ParseCase{"UpperCaseAc", "AC", std::nullopt},
                      ParseCase{"Empty", "", std::nullopt}),
    CaseName);

}  // namespace
}  // namespace corvane::power_source_test
