#pragma once

#include "../core_global.h"

#include <QLoggingCategory>
#include <QMetaProperty>
#include <QMetaType>
#include <QSharedPointer>
#include <QVariantList>
#include <QVariantMap>

CORE_EXPORT Q_DECLARE_LOGGING_CATEGORY(qserializerLog)

namespace Core {

// Settings profiles are Q_GADGETs shared as QSharedPointer<T>. Registering T makes a
// QVariant holding such a pointer convert to a map keyed by the property names
// (toMap()) and a QVariant holding a map convert to the pointer (value<>()). A map
// starts from T's default-constructed value; keys that are missing keep it.
namespace ProfileSerializer {

template <typename T>
QVariantMap toMap(const QSharedPointer<T> &profile)
{
    QVariantMap map;
    if (!profile)
        return map;
    const QMetaObject &meta = T::staticMetaObject;
    for (int i = 0; i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QVariant value = property.readOnGadget(profile.data());
        const QString name = QString::fromLatin1(property.name());
        if (value.canConvert<QString>())
            map.insert(name, value);
        else if (value.canConvert<QVariantList>())
            map.insert(name, value.value<QVariantList>());
        else if (value.canConvert<QVariantMap>())
            map.insert(name, value.value<QVariantMap>());
        else
            qCCritical(qserializerLog).noquote() << QStringLiteral("Failed to insert \"%1\", maybe missing converter").arg(name);
    }
    return map;
}

template <typename T>
QSharedPointer<T> fromMap(const QVariantMap &map)
{
    auto profile = QSharedPointer<T>::create();
    const QMetaObject &meta = T::staticMetaObject;
    for (int i = 0; i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QString name = QString::fromLatin1(property.name());
        const auto entry = map.constFind(name);
        if (entry == map.constEnd())
            continue;
        if (!property.writeOnGadget(profile.data(), *entry))
            qCCritical(qserializerLog).noquote() << QStringLiteral("Failed to write \"%1\" [%2] , maybe missing converter")
                                                       .arg(name, QLatin1String(property.typeName()));
    }
    return profile;
}

// Registers the metatype under typeName and both converters; call once per type.
template <typename T>
int registerProfile(const char *typeName)
{
    const int id = qRegisterMetaType<QSharedPointer<T>>(typeName);
    QMetaType::registerConverter<QSharedPointer<T>, QVariantMap>(&toMap<T>);
    QMetaType::registerConverter<QVariantMap, QSharedPointer<T>>(&fromMap<T>);
    return id;
}

} // namespace ProfileSerializer
} // namespace Core
