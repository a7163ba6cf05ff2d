#include "propertymetadata.h"

#include <algorithm>
#include <cmath>

namespace PropertySystem {

const char *const PropertyMetadata::STEPEDITABLE = "stepEditable";

namespace {

// Stores the value and reports whether it was a change.
template <typename T>
bool assign(MinimalOptional<T> &field, const T &value)
{
    if (field.hasValue() && field.value() == value)
        return false;
    field = value;
    return true;
}

} // namespace

void PropertyMetadata::setEntryLimits(double minimum, double maximum)
{
    m_entryMinimum = std::isfinite(minimum) ? MinimalOptional<double>(minimum) : MinimalOptional<double>();
    m_entryMaximum = std::isfinite(maximum) ? MinimalOptional<double>(maximum) : MinimalOptional<double>();
}

MinimalOptional<double> PropertyMetadata::entryMinimum() const
{
    if (!m_entryMinimum)
        return m_minValue;
    return m_minValue ? std::max(m_minValue.value(), m_entryMinimum.value()) : m_entryMinimum.value();
}

MinimalOptional<double> PropertyMetadata::entryMaximum() const
{
    if (!m_entryMaximum)
        return m_maxValue;
    return m_maxValue ? std::min(m_maxValue.value(), m_entryMaximum.value()) : m_entryMaximum.value();
}

PropertyMetadata::PropertyMetadata(QObject *parent)
    : QObject(parent)
{
}

void PropertyMetadata::setUnit(const QString &unit)
{
    if (assign(m_unit, unit))
        emit unitChanged(unit);
}

void PropertyMetadata::setDecimals(int decimals)
{
    if (assign(m_decimals, decimals))
        emit decimalsChanged(decimals);
}

void PropertyMetadata::setMinValue(double value)
{
    if (assign(m_minValue, value))
        emit minValueChanged(value);
}

void PropertyMetadata::setMaxValue(double value)
{
    if (assign(m_maxValue, value))
        emit maxValueChanged(value);
}

void PropertyMetadata::setStep(double step)
{
    if (assign(m_step, step))
        emit stepChanged(step);
}

void PropertyMetadata::setDisplayText(const QString &text)
{
    if (assign(m_displayText, text))
        emit displayTextChanged(text);
}

} // namespace PropertySystem
