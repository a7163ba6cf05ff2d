#pragma once

#include "../core_global.h"

#include <functional>

namespace Core {
namespace Internal {

// The device manager's exit, in its order: the I/O thread ends; the devices close, each
// once the leases on it ended; the answer checks' threads end; the manager's parts go
// (not when a thread was left blocked on an instrument: they stay).
enum class ShutdownStep { EndIoThread, CloseDevices, EndAnswerChecks, FreeParts };

// Tests only: runs on the thread that ends the manager as each step begins; set it there.
// Empty: nothing runs.
CORE_EXPORT void setShutdownStepHook(std::function<void(ShutdownStep step)> hook);

} // namespace Internal
} // namespace Core
