/*
 * Turns a quantity in its base unit into text, and back at the shown resolution. Derived adapters
 * supply the units and conversions; here a unit is chosen, number() converts and writes the value,
 * and format() adds the unit. Display texts, shown values and limits share that path, so they
 * agree.
 */
#include "baseunitadapter.h"

#include <utils/stringutils.h>

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace Controls {

BaseUnitAdapter::BaseUnitAdapter(int decimals, QObject *parent)
    : QObject(parent)
    , m_decimals(decimals)
{
}

void BaseUnitAdapter::setValue(double baseValue)
{
    m_value = baseValue;
    m_unit = fittingUnit(baseValue);
}

void BaseUnitAdapter::setRealValueAndNormalize(double baseValue, const QString &unit)
{
    m_value = baseValue;
    m_unit = displayUnit(baseValue, unit);
}

QString BaseUnitAdapter::getCurrentUnit() const
{
    // Before a setter has run no unit is stored, so one is picked for the value.
    return m_unit.isEmpty() ? fittingUnit(m_value) : m_unit;
}

QString BaseUnitAdapter::getInputText() const
{
    return format(m_value, getCurrentUnit());
}

QString BaseUnitAdapter::convertFromBaseValue(double baseValue, const QString &unit) const
{
    return format(baseValue, displayUnit(baseValue, unit));
}

QString BaseUnitAdapter::preferredUnit(double baseValue, const QString &) const
{
    return fittingUnit(baseValue);
}

QString BaseUnitAdapter::displayText(double baseValue, const QString &chosenUnit) const
{
    return format(baseValue, shownUnit(baseValue, chosenUnit));
}

QString BaseUnitAdapter::shownUnit(double baseValue, const QString &chosenUnit) const
{
    return displayUnit(baseValue, preferredUnit(baseValue, chosenUnit));
}

double BaseUnitAdapter::shownValue(double baseValue, const QString &chosenUnit) const
{
    if (!std::isfinite(baseValue))
        return baseValue;
    const QString unit = shownUnit(baseValue, chosenUnit);
    // Reading back the same number text that displayText() shows makes both round alike.
    return toBaseValue(QLocale::c().toDouble(number(baseValue, unit)), unit);
}

QString BaseUnitAdapter::limitText(double baseValue, bool minimum) const
{
    const QString unit = shownUnit(baseValue, QString());
    const double scale = std::pow(10.0, std::clamp(decimalsIn(unit), 0, 15));
    // Counts the limit in steps of the last shown digit. With 3 decimals and no conversion, a
    // minimum of 0.0004 is 0.4 steps and goes up to 0.001; a maximum of 2.0006 is 2000.6 steps and
    // goes down to 2.
    const double steps = fromBaseValue(baseValue, unit) * scale;
    const double nearest = std::round(steps);
    // A rounding error of the conversion is no step inwards.
    const bool onStep = std::abs(steps - nearest) < 1e-9 * std::max(1.0, std::abs(steps));
    // A maximum of 2999.9999999999 steps counts as 3000 here, where flooring alone would lose a
    // whole step.
    const double inside = onStep ? nearest : minimum ? std::ceil(steps) : std::floor(steps);
    return format(toBaseValue(inside / scale, unit), unit);
}

int BaseUnitAdapter::decimalsIn(const QString &) const
{
    return m_decimals;
}

QString BaseUnitAdapter::displayUnit(double baseValue, const QString &unit) const
{
    return availableUnits().contains(unit) ? unit : fittingUnit(baseValue);
}

QString BaseUnitAdapter::number(double baseValue, const QString &unit) const
{
    return Utils::toString(fromBaseValue(baseValue, unit), decimalsIn(unit), true);
}

QString BaseUnitAdapter::format(double baseValue, const QString &unit) const
{
    const QString text = number(baseValue, unit);
    return unit.isEmpty() ? text : text + QLatin1Char(' ') + unit;
}

void BaseUnitAdapter::resetSelectionToNumericPart(int &cursorPosition, int &selectionStart, int &selectionLength) const
{
    const QString text = getInputText();
    // Relies on format() putting a blank before the unit: "12.5 kHz" selects 4 characters, and a
    // text without a blank is selected whole.
    const int space = text.indexOf(QLatin1Char(' '));
    selectionStart = 0;
    selectionLength = space < 0 ? text.size() : space;
    cursorPosition = selectionLength;
}

PlainUnitAdapter::PlainUnitAdapter(const QString &unit, int decimals, QObject *parent)
    : BaseUnitAdapter(decimals, parent)
    , m_unitText(unit)
{
}

} // namespace Controls
