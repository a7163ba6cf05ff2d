#pragma once

#include "../core_global.h"

#include <QObject>

namespace Sweep {
Q_NAMESPACE_EXPORT(CORE_EXPORT)

// What the step sweep steps through.
enum SweepType {
    Freq = 0,  // frequency sweep
    Power = 1, // level sweep
    List = 2,  // list sweep from the table
};
Q_ENUM_NS(SweepType)

} // namespace Sweep

namespace Core {

// True when both bounds are finite and minimum <= maximum.
CORE_EXPORT bool isFiniteOrderedRange(double minimum, double maximum);

} // namespace Core
