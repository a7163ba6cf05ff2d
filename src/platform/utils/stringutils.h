#pragma once

#include "utils_global.h"

#include <QString>

namespace Utils {

// Fixed-point text of a number with the given decimals; with trimZeros the
// trailing zeros of the fraction (and a bare decimal point) are dropped.
// Never gives "-0".
UTILS_EXPORT QString toString(double value, int decimals, bool trimZeros);

} // namespace Utils
