#pragma once

#include "../generatedplaybackbusiness.h"

namespace VYRN {

namespace AwgnModule {
class AwgnModulator;
}

// The noise output mode, bound to "Awgn_Bandwith" and "Awgn_Length". The bandwidth and
// length follow what the device can play and hold.
class VYRN_EXPORT AwgnModulation : public GeneratedPlaybackBusiness
{
    Q_OBJECT

public:
    AwgnModulation();

    QString name() const override;
    QString fullName() const override;
    AwgnModule::AwgnModulator *modulator() const;

protected:
    // Noise at 1.25 x the bandwidth, or the nearest rate the device plays, for the
    // length or as much of it as fits the device's memory.
    std::optional<GeneratedPlayback::WaveformGenerationPlan> resolveGenerationPlan() const override;
    // The bandwidth and length the plan settled on go to the generator and the
    // properties; when new device capabilities changed them, the page's Enabled switch
    // turns off.
    void replan(bool fromDevice) override;
    QHash<QByteArray, double> plannedParameters(const QByteArray &field, double value) const override;

private:
    struct Planned
    {
        GeneratedPlayback::WaveformGenerationPlan plan;
        double bandwidth = 0;
        double length = 0;
    };
    std::optional<Planned> resolvePlan() const;
    std::optional<Planned> resolvePlan(double bandwidth, double length) const;
};

} // namespace VYRN
