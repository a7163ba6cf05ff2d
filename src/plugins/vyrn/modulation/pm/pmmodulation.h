#pragma once

#include "../generatedplaybackbusiness.h"

namespace VYRN {

namespace PmModule {
class PmModulator;
}

// The phase-modulation output mode, bound to "Pm_Rate", "Pm_PhaseDeviation" and
// "Pm_InitPhase" (both in degrees) and "Pm_Shape". A rate the device cannot play is
// lowered until it can.
class VYRN_EXPORT PmModulation : public GeneratedPlaybackBusiness
{
    Q_OBJECT

public:
    PmModulation();

    QString name() const override;
    QString fullName() const override;
    PmModule::PmModulator *modulator() const;

protected:
    // The plan for the live rate, or for the lowered rate when that one cannot be played.
    std::optional<GeneratedPlayback::WaveformGenerationPlan> resolveGenerationPlan() const override;
    // A lowered rate goes to the generator and its property; when new device capabilities
    // forced it, the page's Enabled switch turns off.
    void replan(bool fromDevice) override;

private:
    std::optional<GeneratedPlayback::WaveformGenerationPlan> resolvePlan(double *rate) const;
};

} // namespace VYRN
