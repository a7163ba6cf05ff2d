#pragma once

#include "../generatedplaybackbusiness.h"

namespace VYRN {

class RampModulator;

// The "Digital Ramp" output mode, bound to "Ramp_Span", "Ramp_SweepTime" and
// "Ramp_Period". Its plan fits the settings to the device and shows what it realizes.
class VYRN_EXPORT RampModulation : public GeneratedPlaybackBusiness
{
    Q_OBJECT

public:
    RampModulation();

    QString name() const override;
    QString fullName() const override;
    RampModulator *modulator() const;

protected:
    std::optional<GeneratedPlayback::WaveformGenerationPlan> resolveGenerationPlan() const override;
    // The planned settings go into the generator and the properties; when new device
    // capabilities changed them, the page's Enabled switch goes off.
    void replan(bool fromDevice) override;
    QHash<QByteArray, double> plannedParameters(const QByteArray &field, double value) const override;
};

} // namespace VYRN
