/*
 * Gives the FM profile a Qt property interface, so that bindings can find its parameters by name
 * and follow them through their notify signals. Getters read the template's live record, and
 * setters pass a field, a value and a signal to setParameter().
 */
#pragma once

#include "fmkind.h"

namespace VYRN {
namespace FmModule {

// Computes FM periods on its worker thread from the rate, deviation and shape.
class VYRN_EXPORT FmModulator : public GeneratedWaveformModulator<FmKind>
{
    Q_OBJECT
    Q_PROPERTY(double rate READ rate WRITE setRate NOTIFY rateChanged)
    Q_PROPERTY(double deviation READ deviation WRITE setDeviation NOTIFY deviationChanged)
    Q_PROPERTY(VYRN::FmModule::ModShape_H shape READ shape WRITE setShape NOTIFY shapeChanged)

public:
    explicit FmModulator(QObject *parent = nullptr);

    double rate() const { return live().Rate; }
    double deviation() const { return live().Deviation; }
    ModShape_H shape() const { return live().Shape; }

signals:
    void rateChanged(double rate);
    void deviationChanged(double deviation);
    void shapeChanged(VYRN::FmModule::ModShape_H shape);

public slots:
    void setRate(double rate) { setParameter(&FmProfile::Rate, rate, &FmModulator::rateChanged); }
    void setDeviation(double deviation)
    {
        setParameter(&FmProfile::Deviation, deviation, &FmModulator::deviationChanged);
    }
    void setShape(VYRN::FmModule::ModShape_H shape)
    {
        // The enumeration takes the same path as the numbers. Its type is spelled in full in the
        // property, signal and slot, because Qt's meta-object system matches type names as text.
        setParameter(&FmProfile::Shape, shape, &FmModulator::shapeChanged);
    }
};

} // namespace FmModule
} // namespace VYRN
