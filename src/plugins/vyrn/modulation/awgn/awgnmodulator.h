/*
 * Exposes the two noise parameters as Qt properties on top of the profile record that the
 * modulator template manages. Reads go through live(), while a write names the record's field and
 * the signal that announces it, so the getters hold no copy of their own.
 */
#pragma once

#include "awgnkind.h"

namespace VYRN {
namespace AwgnModule {

// Computes band-limited noise on its worker thread from the bandwidth and length.
class VYRN_EXPORT AwgnModulator : public GeneratedWaveformModulator<AwgnKind>
{
    Q_OBJECT
    Q_PROPERTY(double bandwith READ bandwith WRITE setBandwith NOTIFY bandwithChanged)
    Q_PROPERTY(double length READ length WRITE setLength NOTIFY lengthChanged)

public:
    explicit AwgnModulator(QObject *parent = nullptr);

    double bandwith() const { return live().Bandwith; }
    double length() const { return live().Length; }

signals:
    void bandwithChanged(double bandwith);
    void lengthChanged(double length);

public slots:
    void setBandwith(double bandwith)
    {
        // The member pointer and the signal must belong to the same parameter, or listeners of the
        // other property would be told.
        setParameter(&AwgnProfile::Bandwith, bandwith, &AwgnModulator::bandwithChanged);
    }
    void setLength(double length) { setParameter(&AwgnProfile::Length, length, &AwgnModulator::lengthChanged); }
};

} // namespace AwgnModule
} // namespace VYRN
