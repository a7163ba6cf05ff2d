#pragma once

#include "../core_global.h"

#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QMetaProperty>
#include <QMetaType>
#include <type_traits>
#include <QSharedPointer>
#include <QVariantList>
#include <QVariantMap>

CORE_EXPORT Q_DECLARE_LOGGING_CATEGORY(qserializerLog)

namespace Core {

// Settings profiles are Q_GADGETs shared as QSharedPointer<T>. Registering T makes a
// QVariant holding such a pointer (or a list or string-keyed map of them) convert to a
// map (or list, or map of maps) keyed by the property names, and back with value<>().
// A gadget made from a map starts value-initialised; keys that are missing keep that.
namespace ProfileSerializer {

// The gadget's meta-object, found once through the meta type of the plain pointer.
template <typename T>
const QMetaObject *metaObjectOf()
{
    static const QMetaObject *meta = [] {
        const QMetaObject *found = QMetaType::metaObjectForType(qMetaTypeId<T *>());
        return found ? found : &T::staticMetaObject;
    }();
    return meta;
}

template <typename T>
QVariantMap toMap(const QSharedPointer<T> &profile)
{
    QVariantMap map;
    if (!profile)
        return map;
    const QMetaObject *meta = metaObjectOf<typename std::remove_const<T>::type>();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QVariant value = property.readOnGadget(profile.data());
        const QString name = QString::fromLatin1(property.name());
        // In this order: numbers and texts stay as they are, never become lists or maps.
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
    const QMetaObject *meta = metaObjectOf<T>();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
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

template <typename P>
QVariantList listToVariant(const QList<QSharedPointer<P>> &profiles)
{
    QVariantList list;
    list.reserve(profiles.size());
    for (const QSharedPointer<P> &profile : profiles)
        list.append(toMap(profile));
    return list;
}

template <typename P>
QList<QSharedPointer<P>> listFromVariant(const QVariantList &list)
{
    QList<QSharedPointer<P>> profiles;
    profiles.reserve(list.size());
    for (const QVariant &entry : list)
        profiles.append(fromMap<typename std::remove_const<P>::type>(entry.toMap()));
    return profiles;
}

template <typename P>
QVariantMap mapToVariant(const QMap<QString, QSharedPointer<P>> &profiles)
{
    QVariantMap map;
    for (auto it = profiles.cbegin(); it != profiles.cend(); ++it)
        map.insert(it.key(), toMap(it.value()));
    return map;
}

template <typename P>
QMap<QString, QSharedPointer<P>> mapFromVariant(const QVariantMap &map)
{
    QMap<QString, QSharedPointer<P>> profiles;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        profiles.insert(it.key(), fromMap<typename std::remove_const<P>::type>(it.value().toMap()));
    return profiles;
}

namespace Detail {

// The six converters of one pointer type (P is T or const T).
template <typename P>
void registerConverters(const QByteArray &pointerName)
{
    using Pointer = QSharedPointer<P>;
    qRegisterMetaType<Pointer>(pointerName.constData());
    qRegisterMetaType<QList<Pointer>>(QByteArray("QList<" + pointerName + ">").constData());
    qRegisterMetaType<QMap<QString, Pointer>>(QByteArray("QMap<QString," + pointerName + ">").constData());
    QMetaType::registerConverter<Pointer, QVariantMap>(&toMap<P>);
    QMetaType::registerConverter<QVariantMap, Pointer>([](const QVariantMap &map) -> Pointer {
        return fromMap<typename std::remove_const<P>::type>(map);
    });
    QMetaType::registerConverter<QList<Pointer>, QVariantList>(&listToVariant<P>);
    QMetaType::registerConverter<QVariantList, QList<Pointer>>(&listFromVariant<P>);
    QMetaType::registerConverter<QMap<QString, Pointer>, QVariantMap>(&mapToVariant<P>);
    QMetaType::registerConverter<QVariantMap, QMap<QString, Pointer>>(&mapFromVariant<P>);
}

} // namespace Detail

// Registers the plain pointer ("T*"), both shared pointers ("QSharedPointer<T>",
// "QSharedPointer<const T>"), their list and map forms and the twelve converters. Call
// once per type, from a static initialiser. Returns the id of QSharedPointer<T>.
template <typename T>
int registerProfile(const char *gadgetName)
{
    const QByteArray name(gadgetName);
    qRegisterMetaType<T *>(QByteArray(name + '*').constData());
    Detail::registerConverters<T>("QSharedPointer<" + name + '>');
    Detail::registerConverters<const T>("QSharedPointer<const " + name + '>');
    return qMetaTypeId<QSharedPointer<T>>();
}

} // namespace ProfileSerializer
} // namespace Core
