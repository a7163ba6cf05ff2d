#pragma once

#include "../vyrn_global.h"

#include <QVector>

// Preparing a power spectrum for a plot: the FFT window, the axis of the plotted
// points and the reduction of a long spectrum to the points shown.
namespace VYRN {

// The four-term Blackman-Nuttall window of count points; [1.0] for one point.
VYRN_EXPORT QVector<double> blackmanNuttallWindow(int count);

// count offsets from -span/2 to +span/2, both ends included; [0.0] for one point.
VYRN_EXPORT QVector<double> centeredFrequencyAxis(double span, int count);

// At most count values, each the largest of its bucket of the input, so narrow
// peaks survive; buckets cover the input and differ in size by at most one.
VYRN_EXPORT QVector<double> decimatePeakHold(const QVector<double> &values, int count);

} // namespace VYRN
