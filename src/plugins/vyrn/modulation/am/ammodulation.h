#pragma once

#include "../generatedplaybackbusiness.h"

namespace VYRN {

class AmModulator;

// The amplitude-modulation output mode, bound to "Am_Rate", "Am_Depth" and "Am_Shape".
class VYRN_EXPORT AmModulation : public GeneratedPlaybackBusiness
{
    Q_OBJECT

public:
    AmModulation();

    QString name() const override;
    QString fullName() const override;
    AmModulator *modulator() const;

protected:
    // One period of N samples at N x rate, N the smallest power of two from 4 whose rate
    // the device plays and whose waveform fits its memory.
    std::optional<GeneratedPlayback::WaveformGenerationPlan> resolveGenerationPlan() const override;
};

} // namespace VYRN
