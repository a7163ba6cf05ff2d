#pragma once

#include "utils_global.h"

namespace Utils {

namespace HostInfo {

// The name of the portable host's own command-line tool; only that host has it.
inline constexpr char OmxHostTool[] = "qdt";

// True on the portable (OMX) host, recognised by its tool on the search path.
UTILS_EXPORT bool isOmxHost();

} // namespace HostInfo

} // namespace Utils
