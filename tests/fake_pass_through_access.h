#pragma once

// A rights check that refuses the paths a test names, each with the same missing right, finds
// others held by another program, and writes down every path it was asked about.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_access.h"

namespace corvane::testing {

class FakePassThroughAccess final : public PassThroughAccess {
 public:
  std::set<std::string> refused;
  std::set<std::string> busy;
  std::string missing = "read and write access";
  std::vector<std::string> asked;

  std::optional<AccessProblem> Check(std::string_view path) override {
    asked.emplace_back(path);
    if (busy.contains(std::string(path))) {
      AccessProblem held{std::string(path), "node", "", ""};
      held.kind = AccessProblemKind::kBusy;
      return held;
    }
    if (!refused.contains(std::string(path))) return std::nullopt;
    return AccessProblem{std::string(path), "node", missing, ""};
  }
};

}  // namespace corvane::testing
