/*
 * Turns the choices into plain variant maps, so that a reader needs only the property name and not
 * the struct.
 */
#include "enumdisplayoption.h"

#include <QObject>
#include <QVariant>

namespace PropertySystem {

void setEnumDisplayOptions(QObject *object, const QVector<EnumDisplayOption> &options)
{
    if (!object)
        return;
    QVariantList list;
    list.reserve(options.size());
    for (const EnumDisplayOption &option : options) {
        list.append(QVariantMap{{QStringLiteral("display"), option.display},
                                {QStringLiteral("value"), option.value},
                                {QStringLiteral("enabled"), option.enabled}});
    }
    // Replaces any earlier list whole; an empty vector still sets the property, to an empty list.
    object->setProperty("enumDisplayOptions", list);
}

} // namespace PropertySystem
