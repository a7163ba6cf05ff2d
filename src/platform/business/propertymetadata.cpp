#include "propertymetadata.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QtNumeric>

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

namespace {

// The tighter of two limits, either of which may be unset.
template <typename Pick>
MinimalOptional<double> tighter(MinimalOptional<double> a, MinimalOptional<double> b, Pick pick)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return pick(a.value(), b.value());
}

MinimalOptional<double> limitOf(double value)
{
    return std::isfinite(value) ? MinimalOptional<double>(value) : MinimalOptional<double>();
}

const auto lower = [](double a, double b) { return std::min(a, b); };
const auto higher = [](double a, double b) { return std::max(a, b); };

} // namespace

MinimalOptional<double> PropertyMetadata::entryMinimum() const
{
    MinimalOptional<double> limit = tighter(m_minValue, m_entryMinimum, higher);
    if (m_entryRange)
        limit = tighter(limit, limitOf(m_entryRange().first), higher);
    return limit;
}

MinimalOptional<double> PropertyMetadata::entryMaximum() const
{
    MinimalOptional<double> limit = tighter(m_maxValue, m_entryMaximum, lower);
    if (m_entryRange)
        limit = tighter(limit, limitOf(m_entryRange().second), lower);
    return limit;
}

std::pair<double, double> PropertyMetadata::clampedRange(const EntryFit &fit)
{
    if (!fit)
        return {qQNaN(), qQNaN()};
    // The fit's end towards far, where it holds there: a value beyond it comes back as it.
    const auto end = [&fit](double far) {
        const double last = fit(far);
        if (!std::isfinite(last))
            return qQNaN();
        const double beyond = last + (far > 0 ? 1 : -1) * (std::abs(last) + 1);
        return fit(beyond) == last ? last : qQNaN();
    };
    constexpr double kFar = std::numeric_limits<double>::max();
    return {end(-kFar), end(kFar)};
}

namespace {

bool takes(const PropertyMetadata::EntryFit &fit, double value)
{
    const double played = fit(value);
    return std::abs(played - value) <= 1e-12 * std::max(std::abs(played), std::abs(value));
}

} // namespace

bool PropertyMetadata::fitTakes(double value) const
{
    return !m_entryFit || takes(m_entryFit, value);
}

namespace {

// The last value from taken towards refused that fit takes as it is.
double lastTaken(const PropertyMetadata::EntryFit &fit, double taken, double refused)
{
    for (int i = 0; i < 200; ++i) {
        // Far apart on one side of zero: halved in ratio, so the steps stay few.
        const bool ratio = taken > 0 && refused > 0 && std::max(taken, refused) > 4 * std::min(taken, refused);
        const double middle = ratio ? std::sqrt(taken) * std::sqrt(refused) : taken + (refused - taken) / 2;
        if (middle == taken || middle == refused)
            break;
        (takes(fit, middle) ? taken : refused) = middle;
    }
    // The boundary is often a round number (another field's value, met within the owner's
    // tolerance): a round value taken that lies no farther from it, or inside it by no
    // more than that tolerance, is stated instead of the last digits of the search.
    for (int digits = 3; digits <= 15; digits += 3) {
        const double scale = std::pow(10.0, digits - 1 - int(std::floor(std::log10(std::abs(taken)))));
        const double round = std::round(taken * scale) / scale;
        const bool near = (round - taken) * (refused - taken) >= 0 || std::abs(round - taken) <= 1e-7 * std::abs(taken);
        if (std::isfinite(round) && near && takes(fit, round))
            return round;
    }
    return taken;
}

} // namespace

std::pair<double, double> PropertyMetadata::heldRange(const EntryFit &clamp, const EntryFit &held, double current)
{
    const std::pair<double, double> range = clampedRange(clamp);
    if (!held || !std::isfinite(current) || !takes(held, current))
        return range;
    const auto end = [&](double limit) {
        if (!std::isfinite(limit) || takes(held, limit))
            return limit;
        return lastTaken(held, current, limit);
    };
    return {end(range.first), end(range.second)};
}

void PropertyMetadata::setClampingEntryFit(EntryFit fit)
{
    m_entryFit = fit;
    m_entryRange = [fit] { return clampedRange(fit); };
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
