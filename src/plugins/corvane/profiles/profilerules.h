#pragma once

#include <QtGlobal>

// Clamps the digital and DSSS kinds share.
namespace Corvane {
namespace ProfileRules {

// Even, at least 2, at most the longest the library filters at this oversample.
qint32 filterLength(qint32 length, qint32 oversample);
double filterAlpha(double alpha, qint32 filterType);
double symbolRate(double rate);
// Toward zero, held inside int32 (NaN gives 0): profile numbers the records hold whole.
qint32 truncated(double value);
// Even, within [low, 32].
qint32 evenOversample(qint32 oversample, qint32 low);
// Relative equality of settings, |a - b| x 1e12 <= min(|a|, |b|): 0 equals only 0.
bool sameValue(double a, double b);

} // namespace ProfileRules
} // namespace Corvane
