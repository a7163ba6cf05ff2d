// Where the library's own file lies; calibration files sit beside it.
#pragma once

#include "internal.h"

#include <filesystem>

namespace dorvik {

// Folder of the loaded library file; empty when it cannot be found.
DORVIK_INTERNAL std::filesystem::path LibraryFolder();
// Replaces the folder; an empty path restores the real one. Not exported: only the tests'
// build of the library offers it (testingseams.h).
void SetLibraryFolder(const std::filesystem::path &folder);

} // namespace dorvik
