#pragma once

#include "business_global.h"
#include "iproperty.h"
#include "propertymetadata.h"

#include <QDebug>

#include <cmath>
#include <limits>
#include <type_traits>

namespace PropertySystem {

// Display text of a numeric value: the unit adapter's displayText() when the
// metadata names a unit with an adapter (the property's current unit only picks
// the kind, such as volts for a level), else the value with the metadata's
// decimals (3 when unset).
BUSINESS_EXPORT QString numericDisplayText(double value, const PropertyMetadata &metadata, const QString &currentUnit);
// Only the adapter part of numericDisplayText: empty without a unit or an adapter for it.
BUSINESS_EXPORT MinimalOptional<QString> unitDisplayText(double value, const PropertyMetadata &metadata,
                                                         const QString &currentUnit);

// A number of type T (int, unsigned int, qulonglong, double, ...) clamped to
// its metadata's limits. Integer kinds truncate toward zero and refuse NaN.
// valueChanged carries the clamped double as written, before truncation.
template <typename T>
class NumericProperty : public IProperty
{
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "NumericProperty holds a number");

public:
    template <typename V, typename = std::enable_if_t<std::is_arithmetic_v<V>>>
    NumericProperty(const QString &name, V initial, QObject *parent)
        : IProperty(name, parent)
        , m_value(static_cast<T>(initial))
        , m_metadata(new PropertyMetadata(this))
    {
        m_metadata->setName(name);
        m_metadata->setWholeNumber(std::is_integral_v<T>);
        connect(m_metadata, &PropertyMetadata::unitChanged, this, &NumericProperty::updateDisplayText);
        connect(m_metadata, &PropertyMetadata::decimalsChanged, this, &NumericProperty::updateDisplayText);
    }

    PropertyMetadata *metadata() const override { return m_metadata; }
    QVariant value() const override { return static_cast<double>(m_value); }
    bool isNumeric() const override { return true; }

    void setValue(const QVariant &value) override
    {
        bool ok = false;
        double x = value.toDouble(&ok);
        if (!ok) {
            qWarning() << "NumericProperty::setValue(): QVariant cannot convert to double";
            return;
        }
        // Written so that a NaN passes unchanged.
        const MinimalOptional<double> min = m_metadata->minValue();
        if (min && x < min.value())
            x = min.value();
        const MinimalOptional<double> max = m_metadata->maxValue();
        if (max && x > max.value())
            x = max.value();

        T candidate;
        if constexpr (std::is_floating_point_v<T>) {
            candidate = static_cast<T>(x);
        } else {
            if (std::isnan(x)) {
                qWarning() << "NumericProperty::setValue(): NaN cannot be stored in" << name();
                return;
            }
            candidate = truncated(x);
        }
        if (candidate == m_value) // never true for NaN, which always counts as a change
            return;
        m_value = candidate;
        emit valueChanged(x);
        updateDisplayText();
    }

private:
    // x truncated toward zero, saturated at the limits of T.
    static T truncated(double x)
    {
        constexpr T lowest = std::numeric_limits<T>::lowest();
        constexpr T highest = std::numeric_limits<T>::max();
        if (x <= static_cast<double>(lowest))
            return lowest;
        if (x >= static_cast<double>(highest))
            return highest;
        return static_cast<T>(std::trunc(x));
    }

    void updateDisplayText()
    {
        m_metadata->setDisplayText(numericDisplayText(static_cast<double>(m_value), *m_metadata, currentUnit()));
    }

    T m_value;
    PropertyMetadata *m_metadata;
};

} // namespace PropertySystem
