#include "propertymetadata.h"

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
