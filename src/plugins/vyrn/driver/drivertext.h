#pragma once

#include <QCoreApplication>
#include <QString>

// Small text helpers shared by the driver's source files.
namespace Vyrn {
namespace Text {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("FancyDevice", text);
}

inline void setText(QString *target, const QString &text)
{
    if (target)
        *target = text;
}

inline QString hex(quint64 value)
{
    return QString::number(value, 16);
}

} // namespace Text
} // namespace Vyrn
