#pragma once

#include "rampkind.h"

namespace VYRN {

// Computes ramp periods on its worker thread from the span, sweep time and period.
class VYRN_EXPORT RampModulator : public GeneratedWaveformModulator<RampKind>
{
    Q_OBJECT
    Q_PROPERTY(double span READ span WRITE setSpan NOTIFY spanChanged)
    Q_PROPERTY(double sweepTime READ sweepTime WRITE setSweepTime NOTIFY sweepTimeChanged)
    Q_PROPERTY(double period READ period WRITE setPeriod NOTIFY periodChanged)

public:
    explicit RampModulator(QObject *parent = nullptr);

    double span() const { return live().Span; }
    double sweepTime() const { return live().SweepTime; }
    double period() const { return live().Period; }
    RampGenerationPlan rampPlan() const { return kindPlan(); }

    // Settings missing from the JSON take their defaults, not the live values.
    void restoreSettings(const QJsonObject &settings) override;
    void setGenerationPlan(const RampGenerationPlan &plan) { setKindGenerationPlan(plan); }

signals:
    void spanChanged(double span);
    void sweepTimeChanged(double sweepTime);
    void periodChanged(double period);

public slots:
    void setSpan(double span) { setParameter(&RampProfile::Span, span, &RampModulator::spanChanged); }
    void setSweepTime(double sweepTime)
    {
        setParameter(&RampProfile::SweepTime, sweepTime, &RampModulator::sweepTimeChanged);
    }
    void setPeriod(double period) { setParameter(&RampProfile::Period, period, &RampModulator::periodChanged); }

protected:
    // Logs each waveform made, with its counts.
    Job makeJob() const override;
};

} // namespace VYRN
