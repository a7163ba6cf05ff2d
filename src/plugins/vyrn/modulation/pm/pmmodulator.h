/*
 * Gives the PM generator its named parameters. Getters read the live profile, and setters pass a
 * field pointer, the new value and the matching change signal to the base class's setParameter, so
 * changes take one common path. Angles are in radians throughout; the conversion from degrees
 * belongs to the property table in PmModulation.
 */
#pragma once

#include "pmkind.h"

namespace VYRN {
namespace PmModule {

// Computes PM periods on its worker thread from the rate, the two angles (radians) and the shape.
class VYRN_EXPORT PmModulator : public GeneratedWaveformModulator<PmKind>
{
    Q_OBJECT
    Q_PROPERTY(double rate READ rate WRITE setRate NOTIFY rateChanged)
    Q_PROPERTY(double phaseDeviation READ phaseDeviation WRITE setPhaseDeviation NOTIFY phaseDeviationChanged)
    Q_PROPERTY(double initPhase READ initPhase WRITE setInitPhase NOTIFY initPhaseChanged)
    Q_PROPERTY(VYRN::PmModule::ModShape_H shape READ shape WRITE setShape NOTIFY shapeChanged)

public:
    explicit PmModulator(QObject *parent = nullptr);

    double rate() const { return live().Rate; }
    double phaseDeviation() const { return live().PhaseDeviation; }
    double initPhase() const { return live().InitPhase; }
    ModShape_H shape() const { return live().Shape; }

signals:
    // Each signal has the type of its profile field, as setParameter is given the two together.
    // Receivers that show angles must convert them to degrees.
    void rateChanged(double rate);
    void phaseDeviationChanged(double phaseDeviation);
    void initPhaseChanged(double initPhase);
    void shapeChanged(VYRN::PmModule::ModShape_H shape);

public slots:
    void setRate(double rate) { setParameter(&PmProfile::Rate, rate, &PmModulator::rateChanged); }
    void setPhaseDeviation(double radians)
    {
        setParameter(&PmProfile::PhaseDeviation, radians, &PmModulator::phaseDeviationChanged);
    }
    void setInitPhase(double radians) { setParameter(&PmProfile::InitPhase, radians, &PmModulator::initPhaseChanged); }
    void setShape(VYRN::PmModule::ModShape_H shape)
    {
        setParameter(&PmProfile::Shape, shape, &PmModulator::shapeChanged);
    }
};

} // namespace PmModule
} // namespace VYRN
