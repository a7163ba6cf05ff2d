#pragma once

#include "../core_global.h"

namespace Core {
namespace Internal {

// Keys of the group "APP" in the global settings that a restart reads.
constexpr char kPendingRestartKey[] = "APP/PendingRestart";
constexpr char kRebootKey[] = "APP/Reboot";

// A boolean of the global settings; the default without them.
CORE_EXPORT bool appFlag(const char *key, bool defaultValue = false);
// A flag kept as the text "True" or "False" (read ignoring case, "False" when
// missing). Written, and the settings synced, only when it changes. Nothing
// happens without global settings.
CORE_EXPORT bool appTextFlag(const char *key);
CORE_EXPORT void writeAppTextFlag(const char *key, bool value);

} // namespace Internal
} // namespace Core
