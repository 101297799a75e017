#pragma once

// The tool's own version, as every program of it and every document it writes names it.

#include <string_view>

namespace corvane {

// "1.0.0": the project's version.
std::string_view ToolVersion();

}  // namespace corvane
