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

QString BaseUnitAdapter::displayUnit(double baseValue, const QString &unit) const
{
    return availableUnits().contains(unit) ? unit : fittingUnit(baseValue);
}

QString BaseUnitAdapter::format(double baseValue, const QString &unit) const
{
    return Utils::toString(fromBaseValue(baseValue, unit), m_decimals, true) + QLatin1Char(' ') + unit;
}

} // namespace Controls
