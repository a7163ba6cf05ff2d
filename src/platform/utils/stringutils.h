#pragma once

#include "utils_global.h"

#include <QString>

namespace Utils {

// Fixed-point text of a number with the given decimals; with trimZeros the
// trailing zeros of the fraction (and a bare decimal point) are dropped.
// Never gives "-0".
UTILS_EXPORT QString toString(double value, int decimals, bool trimZeros);

// True for a dotted IPv4 address: four decimal parts of 0..255, nothing else.
UTILS_EXPORT bool isIPv4Format(const QString &text);

// A menu text without its accelerator markers: "&&" stands for one "&", any
// other "&" is dropped ("&3 | Open" gives "3 | Open").
UTILS_EXPORT QString stripAccelerator(const QString &text);

// True for a port a TCP peer can listen on (1..65535).
constexpr bool isTcpPort(quint16 port) { return port != 0; }

} // namespace Utils
