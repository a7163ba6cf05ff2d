#pragma once

#include "business_global.h"
#include "ithreadsafeexternalwrapper.h"

#include <QDebug>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace PropertySystem {

class IProperty;

// Groups properties under keys (the names of a gadget's properties) and moves
// their values to and from the gadget through a thread-safe wrapper. The
// mapping itself takes no lock: use it from one thread.
class BUSINESS_EXPORT ExternalPropertyMapping : public QObject
{
    Q_OBJECT
public:
    ExternalPropertyMapping(const QString &group, QObject *parent);
    ~ExternalPropertyMapping() override;

    QString group() const { return m_group; }

    // The property joins the group (and learns its mapping) under `key`.
    void addProperty(const QString &key, IProperty *property);
    // Takes the property out of every key it is under.
    void removeProperty(IProperty *property);
    QPointer<IProperty> property(const QString &key) const { return m_properties.value(key); }

    // Takes ownership of the wrapper (replacing and deleting any earlier one).
    // Keys that T has no property for leave the group.
    template <typename T>
    void setWrapper(IThreadSafeExternalWrapper<T> *wrapper)
    {
        m_propertyTypes.clear();
        const QMetaObject &meta = T::staticMetaObject;
        for (int i = 0; i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            m_propertyTypes.insert(QString::fromLatin1(property.name()), QString::fromLatin1(property.typeName()));
        }
        dropKeysWithoutGadgetProperty();

        m_read = nullptr;
        m_write = nullptr;
        if (!wrapper)
            return;
        std::shared_ptr<IThreadSafeExternalWrapper<T>> owned(wrapper);
        m_read = [owned] { return owned->readValues(); };
        m_write = [owned](const QMap<QString, QVariant> &values) { owned->writeValues(values); };
    }

    // Gadget values into the mapped properties, through each property's setValue.
    void readFromWrapper();
    // Every mapped property's value into the gadget.
    void writeToWrapper();

signals:
    // A mapped property was changed by the user; the owner writes the group back.
    void groupChanged();

private:
    void dropKeysWithoutGadgetProperty();

    const QString m_group;
    QMap<QString, QPointer<IProperty>> m_properties;
    QMap<QString, QString> m_propertyTypes;
    std::function<QMap<QString, QVariant>()> m_read;
    std::function<void(const QMap<QString, QVariant> &)> m_write;
};

} // namespace PropertySystem
