#include "baseunitadapter.h"

#include <utils/stringutils.h>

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
    return format(baseValue, displayUnit(baseValue, preferredUnit(baseValue, chosenUnit)));
}

QString BaseUnitAdapter::displayUnit(double baseValue, const QString &unit) const
{
    return availableUnits().contains(unit) ? unit : fittingUnit(baseValue);
}

QString BaseUnitAdapter::format(double baseValue, const QString &unit) const
{
    const QString number = Utils::toString(fromBaseValue(baseValue, unit), m_decimals, true);
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

void BaseUnitAdapter::resetSelectionToNumericPart(int &cursorPosition, int &selectionStart, int &selectionLength) const
{
    const QString text = getInputText();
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
