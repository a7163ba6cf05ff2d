#include "unitformat.h"

#include "stringutils.h"

#include <QVector>

#include <algorithm>
#include <cmath>

namespace Utils {

namespace {

struct Unit
{
    double factor; // base units per unit
    const char *symbol;
    int leastDecimals = 0; // enough to show one base unit
};

// Units from the smallest to the largest. The first unit whose next one is
// larger than the magnitude is used; rounding may push the value to the next.
QString scaled(double value, const QVector<Unit> &units, int decimals, bool trimZeros, const QString &separator)
{
    if (!std::isfinite(value))
        return QString::number(value);
    decimals = qBound(0, decimals, 15);
    const auto decimalsAt = [&](int index) { return std::max(decimals, units.at(index).leastDecimals); };
    const double magnitude = std::fabs(value);
    int index = 0;
    while (index + 1 < units.size() && magnitude >= units.at(index + 1).factor)
        ++index;
    // The value as it will be printed, so that 999.999 -> "1000.00" moves on.
    const auto shownAt = [&](int index) {
        const double scale = std::pow(10.0, decimalsAt(index));
        return std::round(magnitude / units.at(index).factor * scale) / scale;
    };
    double shown = shownAt(index);
    while (index + 1 < units.size() && shown >= std::round(units.at(index + 1).factor / units.at(index).factor)) {
        ++index;
        shown = shownAt(index);
    }
    return toString(std::copysign(magnitude / units.at(index).factor, value), decimalsAt(index), trimZeros) + separator
           + QLatin1String(units.at(index).symbol);
}

} // namespace

QString normalize1K(double value, int decimals)
{
    static const QVector<Unit> units{{1, ""}, {1e3, "K"}, {1e6, "M"}, {1e9, "G"}, {1e12, "T"}};
    return scaled(value, units, decimals, true, QString());
}

QString normalizeFrequency(double hz, int decimals)
{
    // To the hertz in every unit, as the instrument is tuned.
    static const QVector<Unit> units{{1, "Hz"}, {1e3, "kHz", 3}, {1e6, "MHz", 6}, {1e9, "GHz", 9}};
    return scaled(hz, units, decimals, true, QStringLiteral(" "));
}

QString normalizeTimeSpan(double seconds, int decimals)
{
    static const QVector<Unit> units{{1e-9, "ns"}, {1e-6, "us"}, {1e-3, "ms"}, {1, "s"}};
    if (seconds == 0)
        return QStringLiteral("0 s");
    return scaled(seconds, units, decimals, true, QStringLiteral(" "));
}

QString humanReadableSize(double bytes, int decimals)
{
    static const QVector<Unit> units{{1, "B"},
                                     {1024.0, "KB"},
                                     {1024.0 * 1024, "MB"},
                                     {1024.0 * 1024 * 1024, "GB"},
                                     {1024.0 * 1024 * 1024 * 1024, "TB"},
                                     {1024.0 * 1024 * 1024 * 1024 * 1024, "PB"}};
    // Whole bytes have no fraction.
    if (std::isfinite(bytes) && std::fabs(bytes) < 1024)
        return scaled(std::trunc(bytes), units, 0, true, QStringLiteral(" "));
    return scaled(bytes, units, decimals, true, QStringLiteral(" "));
}

double clampStreamingSampleRate(double rate)
{
    if (std::isnan(rate))
        return MinStreamingSampleRate;
    return qBound(MinStreamingSampleRate, rate, MaxStreamingSampleRate);
}

} // namespace Utils
