#pragma once

#include "utilsgui_global.h"

namespace Utils {

// Registers the fonts the application carries as resources under ":/fonts"
// (.ttf and .otf), so widgets can ask for them by family. Returns how many
// were registered.
UTILSGUI_EXPORT int loadBundledFonts();

} // namespace Utils
