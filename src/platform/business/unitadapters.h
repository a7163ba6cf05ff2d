#pragma once

#include "business_global.h"

#include <controls/baseunitadapter.h>

#include <QVector>

namespace Adapters {

// Units that are fixed multiples of the base unit.
class BUSINESS_EXPORT ScaledUnitAdapter : public Controls::BaseUnitAdapter
{
    Q_OBJECT
public:
    struct Unit
    {
        QString symbol;
        double factor; // base units per unit
    };

    QStringList availableUnits() const override;
    double toBaseValue(double value, const QString &unit) const override;
    double fromBaseValue(double baseValue, const QString &unit) const override;
    // A larger unit never hides a step of one base unit: a frequency shows to the hertz.
    int decimalsIn(const QString &unit) const override;
    // Counted in steps of the base unit, so that a frequency to the hertz is a whole number.
    double shownValue(double baseValue, const QString &chosenUnit = QString()) const override;

protected:
    // Units from the smallest to the largest; the one with factor 1 is the base.
    ScaledUnitAdapter(QVector<Unit> units, int decimals, QObject *parent);
    // The largest unit not above the magnitude; the base unit for 0 or a non-finite value.
    QString fittingUnit(double baseValue) const override;

private:
    double factorOf(const QString &unit) const;

    const QVector<Unit> m_units;
};

// Hz, kHz, MHz, GHz.
class BUSINESS_EXPORT FrequencyUnitAdapter : public ScaledUnitAdapter
{
    Q_OBJECT
public:
    explicit FrequencyUnitAdapter(QObject *parent = nullptr);
    static QString adapterType() { return QStringLiteral("Frequency"); }
};

// The carrier frequency at the instrument's output, in the frequency units.
class BUSINESS_EXPORT OutputFrequencyUnitAdapter : public FrequencyUnitAdapter
{
    Q_OBJECT
public:
    explicit OutputFrequencyUnitAdapter(QObject *parent = nullptr);
    static QString adapterType() { return QStringLiteral("OutputFrequency"); }
};

// s, ms, us, ns.
class BUSINESS_EXPORT TimeUnitAdapter : public ScaledUnitAdapter
{
    Q_OBJECT
public:
    explicit TimeUnitAdapter(QObject *parent = nullptr);
    static QString adapterType() { return QStringLiteral("Time"); }
};

// A level difference in dB.
class BUSINESS_EXPORT PowerStepUnitAdapter : public ScaledUnitAdapter
{
    Q_OBJECT
public:
    explicit PowerStepUnitAdapter(QObject *parent = nullptr);
    static QString adapterType() { return QStringLiteral("PowerStep"); }
};

// A level in dBm (the base), shown as dBm, dBmV, dBuV, V, mV, uV, W, mW or uW
// into a 50 ohm load.
class BUSINESS_EXPORT PowerUnitAdapter : public Controls::BaseUnitAdapter
{
    Q_OBJECT
public:
    explicit PowerUnitAdapter(QObject *parent = nullptr);
    static QString adapterType() { return QStringLiteral("Power"); }

    QStringList availableUnits() const override;
    double toBaseValue(double value, const QString &unit) const override;
    double fromBaseValue(double baseValue, const QString &unit) const override;
    // dBm, dBmV and dBuV as chosen; volts and watts in the fitting V/mV/uV or W/mW/uW.
    QString preferredUnit(double baseValue, const QString &chosenUnit) const override;

protected:
    QString fittingUnit(double baseValue) const override;
};

class BUSINESS_EXPORT UnitAdapterFactory
{
public:
    // The adapter for a unit kind (an adapterType() text), or null for an unknown kind.
    static Controls::BaseUnitAdapter *createAdapter(const QString &unit, QObject *parent = nullptr);
};

} // namespace Adapters
