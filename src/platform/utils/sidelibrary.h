#pragma once

#include "utils_global.h"

#include <QString>
#include <QtGlobal>

namespace Utils {

// A function of one of the program's own libraries that no plugin links against, so
// that it and what it needs (a plotting library, say) are loaded the first time a view
// needs them rather than while the program starts. `library` is the file's name
// ("libName.so"), looked for beside the program's other libraries; the library stays
// loaded. Null when it or the function is missing, with the loader's words in *error.
UTILS_EXPORT QFunctionPointer resolveInSideLibrary(const char *library, const char *function,
                                                   QString *error = nullptr);

// Where the side libraries are looked for instead (tests); empty: beside the program's
// other libraries.
UTILS_EXPORT void setSideLibraryFolder(const QString &folder);

} // namespace Utils
