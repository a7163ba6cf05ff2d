#pragma once

#include "../generatedplaybackbusiness.h"

namespace VYRN {

namespace FmModule {
class FmModulator;
}

// The frequency-modulation output mode, bound to "Fm_Rate", "Fm_Deviation" and "Fm_Shape".
class VYRN_EXPORT FmModulation : public GeneratedPlaybackBusiness
{
    Q_OBJECT

public:
    FmModulation();

    QString name() const override;
    QString fullName() const override;
    FmModule::FmModulator *modulator() const;

protected:
    // One period at the lowest even multiple of the rate, at least 6 times it, above
    // the Carson bandwidth 2 x (deviation + rate).
    std::optional<GeneratedPlayback::WaveformGenerationPlan> resolveGenerationPlan() const override;
};

} // namespace VYRN
