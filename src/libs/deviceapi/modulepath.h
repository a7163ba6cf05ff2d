// Where the library's own file lies; calibration files sit beside it.
#pragma once

#include "internal.h"

#include <filesystem>

namespace dorvik {

// Folder of the loaded library file; empty when it cannot be found.
DORVIK_INTERNAL std::filesystem::path LibraryFolder();
// Replaces the folder for tests; an empty path restores the real one.
DORVIK_INTERNAL void SetLibraryFolderForTesting(const std::filesystem::path &folder);

} // namespace dorvik
