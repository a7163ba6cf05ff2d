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
    // The unit a value is shown in once entered, whatever unit it was typed in:
    // the fitting one ("1 Hz", not "0.000001 MHz"). A quantity whose units are of
    // more than one kind (a level in dBm or in volts) keeps the chosen kind.
    virtual QString preferredUnit(double baseValue, const QString &chosenUnit) const;
    // The text every read-out of a value shows, in the main window and the
    // minibar alike: the number in preferredUnit(), one blank, the unit.
    QString displayText(double baseValue, const QString &chosenUnit = QString()) const;
    // The value as displayText() shows it, back in the base unit: what an entry
    // becomes, so that the value sent is the value shown.
    virtual double shownValue(double baseValue, const QString &chosenUnit = QString()) const;
    // A limit as a keypad states it: rounded to the shown resolution towards the
    // inside of the range, so that the value it names is accepted.
    QString limitText(double baseValue, bool minimum) const;
    // The fraction digits a value shown in `unit` has.
    virtual int decimalsIn(const QString &unit) const;

    // In immediate mode an editor reports each finished entry at once and stays
    // open; otherwise it reports the one entry that closes it.
    bool isImmediateMode() const { return m_immediate; }
    void setImmediateMode(bool immediate) { m_immediate = immediate; }

    // The position of the numeric part of getInputText() (everything before the
    // unit): the cursor at its end and a selection over it.
    void resetSelectionToNumericPart(int &cursorPosition, int &selectionStart, int &selectionLength) const;

signals:
    // An editor finished an entry; the value is in the base unit.
    void editingFinished(double baseValue);

protected:
    BaseUnitAdapter(int decimals, QObject *parent);
    virtual QString fittingUnit(double baseValue) const = 0;
    // The unit displayText() shows a value in.
    QString shownUnit(double baseValue, const QString &chosenUnit) const;

private:
    QString displayUnit(double baseValue, const QString &unit) const;
    QString format(double baseValue, const QString &unit) const;
    QString number(double baseValue, const QString &unit) const;

    double m_value = 0.0;
    QString m_unit;
    int m_decimals;
    bool m_immediate = false;
};

// A number without a unit kind; it shows the given unit text, if any.
class CONTROLS_EXPORT PlainUnitAdapter : public BaseUnitAdapter
{
    Q_OBJECT
public:
    explicit PlainUnitAdapter(const QString &unit = QString(), int decimals = 3, QObject *parent = nullptr);

    QStringList availableUnits() const override { return {m_unitText}; }
    double toBaseValue(double value, const QString &) const override { return value; }
    double fromBaseValue(double baseValue, const QString &) const override { return baseValue; }

protected:
    QString fittingUnit(double) const override { return m_unitText; }

private:
    const QString m_unitText;
};

} // namespace Controls
