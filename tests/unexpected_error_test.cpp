// The last net of every program: what an exception that nothing else caught becomes.

#include "device/unexpected_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::unexpected_error_test {
namespace {

// When the body returns normally, its value becomes the exit code and the report callback is never
// called.
TEST(RunReportingUnexpectedTest, PassesTheBodysExitCodeOnAndReportsNothing) {
  std::vector<std::string> reports;
  EXPECT_EQ(RunReportingUnexpected([] { return 4; },
                                   [&](std::string_view text) { reports.emplace_back(text); }),
            4);
  EXPECT_THAT(reports, ::testing::IsEmpty());
}

TEST(RunReportingUnexpectedTest, TurnsAnyExceptionIntoAMessageAndExitCodeOne) {
  // Three kinds of throw: a filesystem error, a plain runtime_error, and an int, which derives
  // from no exception class.
  const std::vector<std::function<int()>> bodies = {
      []() -> int { throw std::filesystem::filesystem_error("cannot list", std::error_code{}); },
      []() -> int { throw std::runtime_error("basic_filebuf::underflow: Is a directory"); },
      []() -> int { throw 42; }};
  // The filesystem_error text is built through UnexpectedErrorText from its own what(), because
  // the library formats that string. The other two show the prefix in full: what() follows it for
  // a std::exception, and a fixed phrase follows it for an unknown kind.
  const std::vector<std::string> expected = {
      UnexpectedErrorText(
          std::filesystem::filesystem_error("cannot list", std::error_code{}).what()),
      "stopped on an unexpected error: basic_filebuf::underflow: Is a directory",
      "stopped on an unexpected error: an exception of an unknown kind"};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // A fresh vector for each body, so every case expects exactly one report of its own and exit
    // code 1.
    std::vector<std::string> reports;
    EXPECT_EQ(RunReportingUnexpected(bodies[i],
                                     [&](std::string_view text) { reports.emplace_back(text); }),
              1);
    EXPECT_THAT(reports, ::testing::ElementsAre(expected[i]));
  }
}

}  // namespace
}  // namespace corvane::unexpected_error_test
