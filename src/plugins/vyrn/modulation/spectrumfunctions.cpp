/*
 * Three independent, stateless helpers for spectrum plots, which answer a count of zero or less
 * with an empty vector.
 */
#include "spectrumfunctions.h"

#include <algorithm>
#include <cmath>

namespace VYRN {

QVector<double> blackmanNuttallWindow(int count)
{
    if (count <= 0)
        return {};
    if (count == 1)
        return {1.0};
    constexpr double TwoPi = 6.283185307179586;
    QVector<double> window(count);
    for (int i = 0; i < count; ++i) {
        // Dividing by count - 1 makes the window symmetric, with both ends at 0.0003628 and, for
        // odd counts, a centre of 1.
        const double a = TwoPi * i / (count - 1);
        window[i] = 0.3635819 - 0.4891775 * std::cos(a) + 0.1365995 * std::cos(2 * a) - 0.0106411 * std::cos(3 * a);
    }
    return window;
}

QVector<double> centeredFrequencyAxis(double span, int count)
{
    if (count <= 0)
        return {};
    if (count == 1)
        return {0.0};
    const double lo = -span / 2;
    const double hi = span / 2;
    QVector<double> axis(count);
    // A span of 20 with 5 points gives -10, -5, 0, 5, 10.
    for (int i = 0; i < count; ++i)
        axis[i] = lo + i * (hi - lo) / (count - 1);
    return axis;
}

QVector<double> decimatePeakHold(const QVector<double> &values, int count)
{
    const qint64 size = values.size();
    if (size == 0 || count <= 0)
        return {};
    if (count >= size)
        return values;
    QVector<double> peaks(count);
    for (qint64 i = 0; i < count; ++i) {
        // Each bucket starts where the previous one ended: 10 values in 4 buckets start at 0, 2, 5
        // and 7. The 64-bit index keeps i * size from overflowing.
        const qint64 start = i * size / count;
        qint64 end = (i + 1) * size / count;
        if (end <= start)
            end = start + 1;
        peaks[int(i)] = *std::max_element(values.cbegin() + start, values.cbegin() + end);
    }
    return peaks;
}

} // namespace VYRN
