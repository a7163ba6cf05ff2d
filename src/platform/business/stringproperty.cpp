/*
 * Holds a text and announces a write through valueChanged only when it alters the text.
 */
#include "stringproperty.h"

#include <QDebug>

namespace PropertySystem {

StringProperty::StringProperty(const QString &name, const QString &initial, QObject *parent)
    : IProperty(name, parent)
    , m_value(initial)
{
}

void StringProperty::setValue(const QVariant &value)
{
    if (!value.canConvert<QString>()) {
        qWarning() << "StringProperty::setValue(): QVariant cannot convert to QString";
        return;
    }
    const QString text = value.toString();
    // Stopping on an equal text keeps handlers that write it back from looping.
    if (text == m_value)
        return;
    m_value = text;
    emit valueChanged(m_value);
}

} // namespace PropertySystem
