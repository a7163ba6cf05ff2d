#pragma once

#include "generatedplayback.h"

namespace VYRN {

// The plan of an angle-modulated period (FM, PM): the lowest even multiple of rate, at
// least 6 times it, strictly above bandwidth (the Carson bandwidth), that the domain of
// caps holds and whose period fits caps' memory; none when no such rate exists.
VYRN_EXPORT std::optional<GeneratedPlayback::WaveformGenerationPlan>
resolveCarsonPlan(double rate, double bandwidth, const Core::PlaybackCapabilities &caps);

} // namespace VYRN
