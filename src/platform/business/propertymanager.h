#pragma once

#include "business_global.h"
#include "iproperty.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QString>

namespace PropertySystem {

// The process-wide registry of named properties. It owns every property it
// creates; a destroyed property leaves the registry and its name is free again.
// The mutex guards only the name map; signals are emitted without it.
class BUSINESS_EXPORT PropertyManager : public QObject
{
    Q_OBJECT
public:
    explicit PropertyManager(QObject *parent = nullptr);
    ~PropertyManager() override;

    static PropertyManager *instance();

    // Null when no live property has this name.
    QPointer<IProperty> getProperty(const QString &name) const;

    // Creates a property of kind T from (name, initial, registry). A taken name
    // gives null and a warning, and the existing property stays as it is.
    template <typename T, typename V>
    T *createProperty(const QString &name, const V &initial)
    {
        T *property = nullptr;
        {
            QMutexLocker locker(&m_mutex);
            if (m_properties.value(name)) {
                qWarning() << "PropertyManager::createProperty(): property with name" << name << "already exists.";
                return nullptr;
            }
            property = new T(name, initial, this);
            m_properties.insert(name, property);
        }
        connect(property, &QObject::destroyed, this, [this, name] { forget(name); },
                Qt::DirectConnection);
        connect(property, &IProperty::editingFinished, this, [this, property] { emit propertyEdited(property); },
                Qt::DirectConnection);
        emit propertyAdded(property);
        return property;
    }

signals:
    void propertyAdded(PropertySystem::IProperty *property);
    // Any property's editingFinished, the user's edit, as it is emitted.
    void propertyEdited(PropertySystem::IProperty *property);
    void propertyRemoved(const QString &name);

private:
    void forget(const QString &name);

    mutable QMutex m_mutex;
    QHash<QString, QPointer<IProperty>> m_properties;
};

} // namespace PropertySystem
