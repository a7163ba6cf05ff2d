/*
 * Multiplies in double, so overflow shows before the narrowing cast; NaN parameters give 0.
 */
#include "stepestimatedsize.h"

unsigned int Step_EstimatedSize(double a, double b, int c)
{
    if (!(a > 0) || !(b > 0) || c <= 0)
        return 0;
    const double v = b * 8 * a * c * 4;
    if (v > 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<unsigned int>(v);
}
