#pragma once

#include "utils_global.h"

#include <QtGlobal>

namespace Utils {

// A function of one of the program's own libraries that no plugin links against, so
// that it and what it needs (a plotting library, say) are loaded the first time a view
// needs them rather than while the program starts. `library` is the file's name
// ("libName.so"), looked for beside the program's other libraries; the library stays
// loaded. Null, with a warning naming the library, when it or the function is missing.
UTILS_EXPORT QFunctionPointer resolveInSideLibrary(const char *library, const char *function);

// What the side library's maker function `function` (Result *(Args...)) makes of args;
// null when it cannot be found.
template<typename Result, typename... Args>
Result *makeInSideLibrary(const char *library, const char *function, Args... args)
{
    using Make = Result *(*)(Args...);
    const auto make = reinterpret_cast<Make>(resolveInSideLibrary(library, function));
    return make ? make(args...) : nullptr;
}

} // namespace Utils
