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

private:
    // Keeps "Pulse_DutyCycle" at width / period in percent; a write to it sets the width.
    void calculateDutyCycle();
    void onDutyCycleWritten(double duty);
    // What an entry of the width or the period may be: the shortest the plan plays at
    // the current settings up to the other time, and only what the plan plays as entered.
    void updateEntryLimits();

    QPointer<PropertySystem::IProperty> m_width;
    QPointer<PropertySystem::IProperty> m_period;
    QPointer<PropertySystem::IProperty> m_duty;
    // Set while the duty computed here is written, so that write is not taken for an edit.
    bool m_showingDuty = false;
};

} // namespace VYRN
