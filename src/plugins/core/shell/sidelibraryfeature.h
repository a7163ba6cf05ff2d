#pragma once

#include "../core_global.h"

#include <QString>
#include <QtGlobal>

namespace Core {

// A function of one of the program's side libraries (Utils::resolveInSideLibrary). One
// whose library cannot be opened is told to the user once per library, in words naming
// the feature that cannot work without it, and null comes back: the caller refuses the
// feature. From any thread; the message goes over the main window on the GUI thread.
CORE_EXPORT QFunctionPointer resolveSideFunction(const char *library, const char *function, const QString &feature);

// What the side library's maker function `function` (Result *(Args...)) makes of args;
// null, told as above, when it cannot be had.
template <typename Result, typename... Args>
Result *makeInSideLibrary(const char *library, const char *function, const QString &feature, Args... args)
{
    using Make = Result *(*)(Args...);
    const auto make = reinterpret_cast<Make>(resolveSideFunction(library, function, feature));
    return make ? make(args...) : nullptr;
}

} // namespace Core
