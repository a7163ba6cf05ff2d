#include "propertymanager.h"

namespace PropertySystem {

PropertyManager::PropertyManager(QObject *parent)
    : QObject(parent)
{
}

PropertyManager::~PropertyManager()
{
    // The properties' destruction handlers need the mutex and the map, which
    // die before QObject would delete the children.
    const QObjectList owned = children();
    qDeleteAll(owned);
}

PropertyManager *PropertyManager::instance()
{
    static PropertyManager manager;
    return &manager;
}

QPointer<IProperty> PropertyManager::getProperty(const QString &name) const
{
    QMutexLocker locker(&m_mutex);
    return m_properties.value(name);
}

void PropertyManager::forget(const QString &name)
{
    {
        QMutexLocker locker(&m_mutex);
        const auto it = m_properties.constFind(name);
        // The dying property's entry is already null; a newer one under the name stays.
        if (it != m_properties.cend() && it->isNull())
            m_properties.erase(it);
    }
    qDebug() << "PropertyManager: property" << name << "was destroyed and removed.";
    emit propertyRemoved(name);
}

} // namespace PropertySystem
