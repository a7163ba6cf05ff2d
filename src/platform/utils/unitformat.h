#pragma once

#include "utils_global.h"

#include <QString>

// Display texts of quantities in a fitting unit. A value that would round up to
// the next step (999.999 with 2 decimals) moves to the next unit ("1K", not
// "1000K"). Trailing zeros of the fraction are dropped.
namespace Utils {

// A count scaled by 1000: "", "K", "M", "G", "T" ("1.5K", "12M").
UTILS_EXPORT QString normalize1K(double value, int decimals = 2);

// A frequency given in Hz, shown in Hz, kHz, MHz or GHz with one blank before
// the unit ("15.625 kHz", "-500 kHz"), as every value read-out shows its unit;
// never coarser than the hertz ("1.234567891 GHz").
UTILS_EXPORT QString normalizeFrequency(double hz, int decimals = 6);

// A duration given in seconds, shown in ns, us, ms or s ("1.5 ms", "12 s").
UTILS_EXPORT QString normalizeTimeSpan(double seconds, int decimals = 3);

// A size in bytes, shown in B, KB, MB, GB, TB or PB of 1024 each ("512 B", "1.5 GB").
UTILS_EXPORT QString humanReadableSize(double bytes, int decimals = 2);

// Sample rates that real-time streaming accepts.
inline constexpr double MinStreamingSampleRate = 195312.5;
inline constexpr double MaxStreamingSampleRate = 62.5e6;

// The rate brought into the streaming range; a value that is not a number gives the lowest rate.
UTILS_EXPORT double clampStreamingSampleRate(double rate);

} // namespace Utils
