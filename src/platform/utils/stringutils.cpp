/*
 * Text helpers without shared state; each works on its arguments alone.
 */
#include "stringutils.h"

#include <QStringList>

#include <algorithm>

namespace Utils {

QString toString(double value, int decimals, bool trimZeros)
{
    QString text = QString::number(value, 'f', std::max(decimals, 0));
    if (trimZeros && text.contains(QLatin1Char('.'))) {
        // A decimal point is present, so the loop stops there at the latest: "1.500" becomes
        // "1.5", and "2.00" first "2." and then "2". Zeros of a whole number like "100" are not
        // touched.
        int end = text.size();
        while (text.at(end - 1) == QLatin1Char('0'))
            --end;
        if (text.at(end - 1) == QLatin1Char('.'))
            --end;
        text.truncate(end);
    }
    // Rounding a small negative number can leave "-0" or "-0.00".
    if (text.startsWith(QLatin1Char('-'))
            && std::all_of(text.cbegin() + 1, text.cend(), [](QChar c) { return c == QLatin1Char('0') || c == QLatin1Char('.'); }))
        text.remove(0, 1);
    return text;
}

bool isIPv4Format(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    return std::all_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        // Three digits at most keep toInt from overflowing, and the digit test refuses signs and
        // spaces. split keeps empty parts, so "1..2.3" has four and fails here.
        if (part.isEmpty() || part.size() > 3
                || !std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
            return false;
        return part.toInt() <= 255;
    });
}

QString stripAccelerator(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            // The second "&" is consumed with the first, so "&&&File" gives "&File".
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&'))
                result.append(text.at(++i));
            continue;
        }
        result.append(text.at(i));
    }
    return result;
}

} // namespace Utils
