#pragma once

// Parameterised tests run tables of cases that each carry a `name`. The name stands in for the
// case's index in the test's name, so that `ctest -N`, --gtest_filter and a failure all say
// "Ktb704Always". Each case type also has a PrintTo that prints its name, so that a failure's
// "where GetParam() = ..." names the case too instead of dumping its bytes.

#include <gtest/gtest.h>

#include <string>

namespace corvane {

struct CaseNamer {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
    return std::string(param_info.param.name);
  }
};
inline constexpr CaseNamer CaseName;

}  // namespace corvane
