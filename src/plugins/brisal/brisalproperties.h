#pragma once

#include "brisal_global.h"

#include <QStringList>

namespace Brisal {

// Names of the properties that hold the business's parameters; the panel and the
// business find them by these names.
namespace PropertyNames {
inline constexpr char SampleRate[] = "Brisal_SampleRate";
inline constexpr char AutoScale[] = "Brisal_AutoScale";
inline constexpr char IQScale[] = "Brisal_IQScale";
inline constexpr char SampleOffset[] = "Brisal_SampleOffset";
inline constexpr char SamplesToUse[] = "Brisal_SamplesToUse";
inline constexpr char SamplesInFile[] = "Brisal_SamplesInFile";
inline constexpr char FileName[] = "Brisal_FileName";
inline constexpr char Period[] = "Brisal_Period";
inline constexpr char DataFolder[] = "BrisalData";
} // namespace PropertyNames

// Registers the nine properties with their defaults and limits, in their order. A
// name that is already taken keeps its property and is skipped with the manager's
// warning. Returns the names that this call created.
BRISAL_EXPORT QStringList registerProperties();

// A property value read as a count of samples: truncated toward zero and clamped
// to 0 .. 2^64 - 1, so that a huge or non-finite double never overflows.
BRISAL_EXPORT quint64 toSampleCount(double value);

} // namespace Brisal
