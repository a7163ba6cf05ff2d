#pragma once

#include "controls_global.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace Controls {

// Holds one quantity in its base unit (Hz, dBm, s, ...) and shows it in a
// display unit of its kind. Derived adapters name their units and convert.
class CONTROLS_EXPORT BaseUnitAdapter : public QObject
{
    Q_OBJECT
public:
    int decimals() const { return m_decimals; }
    void setDecimals(int decimals) { m_decimals = decimals; }

    double value() const { return m_value; }
    // Takes a value in the base unit and shows it in the unit that fits it best.
    void setValue(double baseValue);
    // Takes a value in the base unit and shows it in `unit`, or in the fitting
    // unit when `unit` is not one of this adapter's.
    void setRealValueAndNormalize(double baseValue, const QString &unit);

    QString getCurrentUnit() const;
    double displayValue() const { return fromBaseValue(m_value, getCurrentUnit()); }
    // The value in the display unit with the adapter's decimals, then the unit.
    QString getInputText() const;

    virtual QStringList availableUnits() const = 0;
    // Conversions between the base unit and `unit`; an unknown unit is the base unit.
    virtual double toBaseValue(double value, const QString &unit) const = 0;
    virtual double fromBaseValue(double baseValue, const QString &unit) const = 0;
    // Text of a base value in `unit`; an empty or unknown unit picks the fitting one.
    QString convertFromBaseValue(double baseValue, const QString &unit) const;

protected:
    BaseUnitAdapter(int decimals, QObject *parent);
    virtual QString fittingUnit(double baseValue) const = 0;

private:
    QString displayUnit(double baseValue, const QString &unit) const;
    QString format(double baseValue, const QString &unit) const;

    double m_value = 0.0;
    QString m_unit;
    int m_decimals;
};

} // namespace Controls
