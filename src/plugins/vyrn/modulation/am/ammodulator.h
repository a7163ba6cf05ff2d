/*
 * Exposes the AM parameters as Qt properties over the profile that the generator base holds. The
 * getters read its live copy, and the setters pass the base a field together with the signal that
 * reports it.
 */
#pragma once

#include "amkind.h"

namespace VYRN {

// Computes AM periods on its worker thread from the rate, depth and shape.
class VYRN_EXPORT AmModulator : public GeneratedWaveformModulator<AmKind>
{
    Q_OBJECT
    Q_PROPERTY(double rate READ rate WRITE setRate NOTIFY rateChanged)
    Q_PROPERTY(double depth READ depth WRITE setDepth NOTIFY depthChanged)
    Q_PROPERTY(VYRN::ModShape_H shape READ shape WRITE setShape NOTIFY shapeChanged)

public:
    explicit AmModulator(QObject *parent = nullptr);

    double rate() const { return live().Rate; }
    double depth() const { return live().Depth; }
    ModShape_H shape() const { return live().Shape; }

signals:
    void rateChanged(double rate);
    void depthChanged(double depth);
    void shapeChanged(VYRN::ModShape_H shape);

public slots:
    // Setters go through setParameter instead of writing the field, so that the base sees each
    // change; a new parameter needs its own field, property and signal.
    void setRate(double rate) { setParameter(&AmProfile::Rate, rate, &AmModulator::rateChanged); }
    void setDepth(double depth) { setParameter(&AmProfile::Depth, depth, &AmModulator::depthChanged); }
    void setShape(VYRN::ModShape_H shape) { setParameter(&AmProfile::Shape, shape, &AmModulator::shapeChanged); }
};

} // namespace VYRN
