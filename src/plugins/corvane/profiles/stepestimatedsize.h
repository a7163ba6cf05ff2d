#pragma once

#include "../corvane_global.h"

// A waveform's size in bytes from its parameters, for outside callers: 0 for
// parameters that give none, all ones when it does not fit 32 bits.
CORVANE_EXPORT unsigned int Step_EstimatedSize(double a, double b, int c);
