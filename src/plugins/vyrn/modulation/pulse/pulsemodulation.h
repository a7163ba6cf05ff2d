#pragma once

#include "../generatedplaybackbusiness.h"

namespace VYRN {

namespace PulseModule {
class PulseModulator;
}

// The pulse output mode, bound to "Pulse_Width" and "Pulse_Period". Its plan rounds
// both to whole samples and to what the device plays, and shows the realized values.
class VYRN_EXPORT PulseModulation : public GeneratedPlaybackBusiness
{
    Q_OBJECT

public:
    PulseModulation();

    QString name() const override;
    QString fullName() const override;
    PulseModule::PulseModulator *modulator() const;

protected:
    std::optional<GeneratedPlayback::WaveformGenerationPlan> resolveGenerationPlan() const override;
    // A plan that moves the width or the period puts the realized values into the
    // generator and the properties; when new device capabilities caused it, the page's
    // Enabled switch goes off so the changed waveform is not played unseen.
    void replan(bool fromDevice) override;
};

} // namespace VYRN
