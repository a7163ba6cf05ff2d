#pragma once

#include "utils_global.h"

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

namespace Utils {

// For the end of the program: an object a thread still blocked on the instrument comes back
// to is kept for as long as the process lives instead of being deleted. No parent deletes
// it, nothing it signals from then on reaches anyone, and the leak checker does not count it.
UTILS_EXPORT void leaveBehind(QObject *object);

} // namespace Utils
