/*
 * Converts values between a base unit and the units a user picks, and builds the converter for a
 * named unit kind. Frequency, time and level steps are linear: they share ScaledUnitAdapter and
 * differ in their table of factors and their decimals. Absolute levels need logarithms, so
 * PowerUnitAdapter works from its own table, where each row's kind selects the formula. In both,
 * toBaseValue handles the way in and fromBaseValue the way out, while separate methods choose a
 * unit that suits the magnitude.
 */
#include "unitadapters.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace Adapters {

ScaledUnitAdapter::ScaledUnitAdapter(QVector<Unit> units, int decimals, QObject *parent)
    : BaseUnitAdapter(decimals, parent)
    , m_units(std::move(units))
{
}

QStringList ScaledUnitAdapter::availableUnits() const
{
    QStringList symbols;
    for (const Unit &unit : m_units)
        symbols.append(unit.symbol);
    return symbols;
}

// An unknown symbol gets factor 1, so its value is taken as already being in the base unit.
double ScaledUnitAdapter::factorOf(const QString &unit) const
{
    for (const Unit &u : m_units) {
        if (u.symbol == unit)
            return u.factor;
    }
    return 1.0;
}

double ScaledUnitAdapter::toBaseValue(double value, const QString &unit) const
{
    return value * factorOf(unit);
}

double ScaledUnitAdapter::fromBaseValue(double baseValue, const QString &unit) const
{
    return baseValue / factorOf(unit);
}

int ScaledUnitAdapter::decimalsIn(const QString &unit) const
{
    const double factor = factorOf(unit);
    // The power of ten in the factor is the number of digits that shows one base unit: 9 for GHz,
    // which beats 6 decimals, but 3 for kHz, which does not. Rounding keeps a log10 just under 9
    // from being cut to 8.
    const int baseDigits = factor > 1.0 ? int(std::lround(std::log10(factor))) : 0;
    return std::max(decimals(), baseDigits);
}

double ScaledUnitAdapter::shownValue(double baseValue, const QString &chosenUnit) const
{
    if (!std::isfinite(baseValue))
        return baseValue;
    const QString unit = shownUnit(baseValue, chosenUnit);
    // Number of display steps in one base unit. For GHz with 9 digits it is 1e9 / 1e9 = 1, so the
    // value rounds to whole hertz; for ms with 3 digits it is 1e3 / 1e-3 = 1e6, so 0.0012345678 s
    // becomes 0.001235 s.
    const double perBaseUnit = std::pow(10.0, decimalsIn(unit)) / factorOf(unit);
    return std::round(baseValue * perBaseUnit) / perBaseUnit;
}

QString ScaledUnitAdapter::fittingUnit(double baseValue) const
{
    const double magnitude = std::fabs(baseValue);
    // Zero lies below every factor, so the search further down would show 0 s in ns.
    if (magnitude == 0.0 || !std::isfinite(magnitude)) {
        for (const Unit &unit : m_units) {
            if (unit.factor == 1.0)
                return unit.symbol;
        }
    }
    // Starting from the smallest unit covers magnitudes below it, such as 0.5 Hz; the table must
    // not be empty.
    QString fitting = m_units.first().symbol;
    for (const Unit &unit : m_units) {
        // The last match wins, which relies on ascending factors: 2500 passes Hz and kHz but not
        // MHz, giving kHz.
        if (magnitude >= unit.factor)
            fitting = unit.symbol;
    }
    return fitting;
}

FrequencyUnitAdapter::FrequencyUnitAdapter(QObject *parent)
    : ScaledUnitAdapter({{QStringLiteral("Hz"), 1.0},
                         {QStringLiteral("kHz"), 1e3},
                         {QStringLiteral("MHz"), 1e6},
                         {QStringLiteral("GHz"), 1e9}},
                        6, parent)
{
}

OutputFrequencyUnitAdapter::OutputFrequencyUnitAdapter(QObject *parent)
    : FrequencyUnitAdapter(parent)
{
}

TimeUnitAdapter::TimeUnitAdapter(QObject *parent)
    : ScaledUnitAdapter({{QStringLiteral("ns"), 1e-9},
                         {QStringLiteral("us"), 1e-6},
                         {QStringLiteral("ms"), 1e-3},
                         {QStringLiteral("s"), 1.0}},
                        3, parent)
{
}

PowerStepUnitAdapter::PowerStepUnitAdapter(QObject *parent)
    : ScaledUnitAdapter({{QStringLiteral("dB"), 1.0}}, 2, parent)
{
}

namespace {

constexpr double LoadOhms = 50.0;

// A power unit: a decibel offset from dBm, or a voltage or power scale.
struct PowerUnit
{
    enum Kind { Decibel, Volt, Watt };
    const char *symbol;
    Kind kind;
    double scale; // dB offset from dBm, or volts / watts per unit
};

// 10 log10(50 ohm * 1 mW / (1 V)^2) = -13.0103 dB, the shift from dBm to dBV.
const double DbmToDbv = 10.0 * std::log10(LoadOhms * 1e-3);

// The first row doubles as the fallback for unknown symbols. The voltage offsets add 60 and 120 dB
// because 1 V is 1e3 mV and 1e6 uV, so 0 dBm reads about 46.99 dBmV or 106.99 dBuV.
const PowerUnit PowerUnits[] = {
    {"dBm", PowerUnit::Decibel, 0.0},
    {"dBmV", PowerUnit::Decibel, DbmToDbv + 60.0},
    {"dBuV", PowerUnit::Decibel, DbmToDbv + 120.0},
    {"V", PowerUnit::Volt, 1.0},
    {"mV", PowerUnit::Volt, 1e-3},
    {"uV", PowerUnit::Volt, 1e-6},
    {"W", PowerUnit::Watt, 1.0},
    {"mW", PowerUnit::Watt, 1e-3},
    {"uW", PowerUnit::Watt, 1e-6},
};

const PowerUnit &powerUnit(const QString &symbol)
{
    for (const PowerUnit &unit : PowerUnits) {
        if (symbol == QLatin1String(unit.symbol))
            return unit;
    }
    return PowerUnits[0];
}

double dbmToWatts(double dbm) { return 1e-3 * std::pow(10.0, dbm / 10.0); }
// Zero watts gives minus infinity, which has no finite level in dBm.
double wattsToDbm(double watts) { return 10.0 * std::log10(watts / 1e-3); }

} // namespace

PowerUnitAdapter::PowerUnitAdapter(QObject *parent)
    : BaseUnitAdapter(2, parent)
{
}

QStringList PowerUnitAdapter::availableUnits() const
{
    QStringList symbols;
    for (const PowerUnit &unit : PowerUnits)
        symbols.append(QLatin1String(unit.symbol));
    return symbols;
}

double PowerUnitAdapter::toBaseValue(double value, const QString &unit) const
{
    const PowerUnit &u = powerUnit(unit);
    switch (u.kind) {
    case PowerUnit::Decibel:
        return value - u.scale;
    case PowerUnit::Volt: {
        const double volts = value * u.scale;
        // Power is volts squared over the load: 1 V gives 1 / 50 = 0.02 W, about 13.01 dBm.
        return wattsToDbm(volts * volts / LoadOhms);
    }
    case PowerUnit::Watt:
        return wattsToDbm(value * u.scale);
    }
    return value;
}

double PowerUnitAdapter::fromBaseValue(double baseValue, const QString &unit) const
{
    const PowerUnit &u = powerUnit(unit);
    switch (u.kind) {
    case PowerUnit::Decibel:
        return baseValue + u.scale;
    case PowerUnit::Volt:
        return std::sqrt(dbmToWatts(baseValue) * LoadOhms) / u.scale;
    case PowerUnit::Watt:
        return dbmToWatts(baseValue) / u.scale;
    }
    return baseValue;
}

QString PowerUnitAdapter::preferredUnit(double baseValue, const QString &chosenUnit) const
{
    const PowerUnit &chosen = powerUnit(chosenUnit);
    // Decibel readings are often below 1 or negative, so size says nothing about the unit and the
    // chosen one stays.
    if (chosen.kind == PowerUnit::Decibel)
        return QLatin1String(chosen.symbol);
    // The largest unit of the kind that shows at least 1, else the smallest
    // (the table lists each kind from the largest unit down).
    const PowerUnit *fitting = &chosen;
    for (const PowerUnit &unit : PowerUnits) {
        if (unit.kind != chosen.kind)
            continue;
        fitting = &unit;
        // At 0 dBm with V chosen, the V row gives about 0.224 and is passed over; mV gives about
        // 224 and ends the search.
        if (std::fabs(fromBaseValue(baseValue, QLatin1String(unit.symbol))) >= 1.0)
            break;
    }
    return QLatin1String(fitting->symbol);
}

QString PowerUnitAdapter::fittingUnit(double) const
{
    return QStringLiteral("dBm");
}

Controls::BaseUnitAdapter *UnitAdapterFactory::createAdapter(const QString &unit, QObject *parent)
{
    using Maker = std::function<Controls::BaseUnitAdapter *(QObject *)>;
    // The table is built once, on the first call, but each match makes a new adapter owned by the
    // given parent, or by the caller if that is null.
    static const std::pair<QString, Maker> makers[] = {
        {FrequencyUnitAdapter::adapterType(), [](QObject *p) { return new FrequencyUnitAdapter(p); }},
        {OutputFrequencyUnitAdapter::adapterType(), [](QObject *p) { return new OutputFrequencyUnitAdapter(p); }},
        {PowerUnitAdapter::adapterType(), [](QObject *p) { return new PowerUnitAdapter(p); }},
        {PowerStepUnitAdapter::adapterType(), [](QObject *p) { return new PowerStepUnitAdapter(p); }},
        {TimeUnitAdapter::adapterType(), [](QObject *p) { return new TimeUnitAdapter(p); }},
    };
    for (const auto &[type, make] : makers) {
        if (type == unit)
            return make(parent);
    }
    return nullptr;
}

} // namespace Adapters
