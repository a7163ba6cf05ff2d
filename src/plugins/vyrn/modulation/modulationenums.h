#pragma once

#include "../vyrn_global.h"

#include <QObject>

// The choices of the modulation panels. Each modulation kind keeps an enumeration of
// its own, so their properties stay distinct types. The shapes hold any int, so a stored
// value out of range can be read and corrected to Sine.
namespace VYRN {
Q_NAMESPACE_EXPORT(VYRN_EXPORT)

enum ModShape_H : int { Sine = 1, Square = 2, Triangle = 3, Ramp = 4 };
Q_ENUM_NS(ModShape_H)

namespace FmModule {
Q_NAMESPACE_EXPORT(VYRN_EXPORT)
enum ModShape_H : int { Sine = 1, Square = 2, Triangle = 3, Ramp = 4 };
Q_ENUM_NS(ModShape_H)
} // namespace FmModule

namespace PmModule {
Q_NAMESPACE_EXPORT(VYRN_EXPORT)
enum ModShape_H : int { Sine = 1, Square = 2, Triangle = 3, Ramp = 4 };
Q_ENUM_NS(ModShape_H)
} // namespace PmModule

} // namespace VYRN

namespace MultitoneModule {
Q_NAMESPACE_EXPORT(VYRN_EXPORT)
enum MultitonePhaseMode { Fixed = 0, Random = 1, Parabolic = 2 };
Q_ENUM_NS(MultitonePhaseMode)
} // namespace MultitoneModule
