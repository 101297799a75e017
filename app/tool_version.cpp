/*
 * Returns the version text that the build defines as CORVANE_VERSION.
 */
#include "app/tool_version.h"

namespace corvane {

std::string_view ToolVersion() { return CORVANE_VERSION; }

}  // namespace corvane
