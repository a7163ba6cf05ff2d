#pragma once

#include <QCoreApplication>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>
#include <optional>

namespace MinibarHelperProtocol::Detail {

// Texts that reach the user go through the application's translators.
inline QString tr(const char *text)
{
    return QCoreApplication::translate("MinibarHelperProtocol", text);
}

// The value as an int when it is a JSON number holding a whole value in int range.
inline std::optional<int> wholeInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Compared before converting: a double outside the int range has no int value.
    if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            || std::trunc(number) != number)
        return std::nullopt;
    return int(number);
}

} // namespace MinibarHelperProtocol::Detail
