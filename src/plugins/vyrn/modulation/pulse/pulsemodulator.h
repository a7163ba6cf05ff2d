/*
 * Gives the shared generator template its pulse interface: width and period read from the
 * template's live profile, and each setter hands setParameter the profile field together with the
 * signal that belongs to it. Signals and properties are declared here because moc does not support
 * Q_OBJECT in class templates.
 */
#pragma once

#include "pulsekind.h"

namespace VYRN {
namespace PulseModule {

// Computes pulse periods on its worker thread from the width and the period.
class VYRN_EXPORT PulseModulator : public GeneratedWaveformModulator<PulseKind>
{
    Q_OBJECT
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(double period READ period WRITE setPeriod NOTIFY periodChanged)

public:
    explicit PulseModulator(QObject *parent = nullptr);

    double width() const { return live().Width; }
    double period() const { return live().Period; }
    PulseGenerationPlan pulsePlan() const { return kindPlan(); }

signals:
    void widthChanged(double width);
    void periodChanged(double period);

public slots:
    void setWidth(double width) { setParameter(&PulseProfile::Width, width, &PulseModulator::widthChanged); }
    void setPeriod(double period) { setParameter(&PulseProfile::Period, period, &PulseModulator::periodChanged); }
    // The argument type is spelled in full, matching the name the constructor registers.
    void setGenerationPlan(const VYRN::PulseModule::PulseGenerationPlan &plan) { setKindGenerationPlan(plan); }
};

} // namespace PulseModule
} // namespace VYRN
