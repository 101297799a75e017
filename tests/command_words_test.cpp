// How corvane-fw finds the command word among its options and names the nearest command.

#include "app/cli/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::cli::command_words_test {
namespace {

// word is empty when only options and their values are given, or no arguments at all.
struct WordCase {
  std::vector<std::string> arguments;
  std::optional<std::string> word;
};

class CommandWordTest : public ::testing::TestWithParam<WordCase> {};

// --simulate and --trace take the next argument as their value, while the --simulate=value form
// uses one argument; the first remaining word is returned as it stands, even when it is no
// command, such as updat.
TEST_P(CommandWordTest, SkipsOptionsAndTheirValues) {
  EXPECT_EQ(CommandWord(GetParam().arguments), GetParam().word);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandWordTest,
    ::testing::Values(WordCase{{"check"}, "check"},
                      // A scenario's name is the value of --simulate, not a command.
                      WordCase{{"--simulate", "nvme-outdated", "updat", "--yes"}, "updat"},
                      WordCase{{"--simulate=nvme-outdated", "list"}, "list"},
                      WordCase{{"--verbose", "--trace", "t.jsonl", "check", "--json"}, "check"},
                      WordCase{{"--simulate", "nvme-outdated"}, std::nullopt},
                      WordCase{{}, std::nullopt}));

struct NearestCase {
  const char* word;
  std::optional<std::string_view> nearest;
};

class NearestCommandTest : public ::testing::TestWithParam<NearestCase> {};

// Close enough takes in a swap of two letters (udpate) and two missing letters (restore-conf), but
// not restore, seven letters short of restore-config, nor a single letter.
TEST_P(NearestCommandTest, NamesACommandOnlyWhenItIsCloseEnough) {
  EXPECT_EQ(NearestCommand(GetParam().word), GetParam().nearest) << GetParam().word;
}

INSTANTIATE_TEST_SUITE_P(Words, NearestCommandTest,
                         ::testing::Values(NearestCase{"updat", "update"},
                                           NearestCase{"udpate", "update"},
                                           NearestCase{"chek", "check"},
                                           NearestCase{"lsit", "list"},
                                           NearestCase{"restore", std::nullopt},
                                           NearestCase{"restore-conf", "restore-config"},
                                           NearestCase{"frobnicate", std::nullopt},
                                           // One letter is two edits from anything.
                                           NearestCase{"x", std::nullopt}));

// With no near command the message lists all four commands in a fixed order, the last joined by
// "and".
TEST(UnknownCommandMessageTest, NamesTheWordAndTheNearestCommandOrAllOfThem) {
  EXPECT_EQ(UnknownCommandMessage("updat"), "unknown command \"updat\"; did you mean \"update\"?");
  EXPECT_EQ(UnknownCommandMessage("frobnicate"),
            "unknown command \"frobnicate\"; the commands are list, check, update and "
            "restore-config");
}

}  // namespace
}  // namespace corvane::cli::command_words_test
