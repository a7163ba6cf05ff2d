/*
 * Range check for limits: equal bounds pass, NaN or infinity fails.
 */
#include "sweeptype.h"

#include <cmath>

namespace Core {

bool isFiniteOrderedRange(double minimum, double maximum)
{
    return std::isfinite(minimum) && std::isfinite(maximum) && minimum <= maximum;
}

} // namespace Core
