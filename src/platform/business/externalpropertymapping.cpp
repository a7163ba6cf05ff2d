/*
 * Keeps the table of keys and properties and copies values both ways through the two functions
 * that setWrapper() installs; without a wrapper both directions do nothing. Reading passes through
 * each property's setValue(), so its checks apply, and writing gathers the current values into one
 * map. Properties are held weakly, so a deleted one leaves a null entry that both directions skip.
 */
#include "externalpropertymapping.h"

#include "iproperty.h"

namespace PropertySystem {

ExternalPropertyMapping::ExternalPropertyMapping(const QString &group, QObject *parent)
    : QObject(parent)
    , m_group(group)
{
}

ExternalPropertyMapping::~ExternalPropertyMapping() = default;

void ExternalPropertyMapping::addProperty(const QString &key, IProperty *property)
{
    if (!property)
        return;
    m_properties.insert(key, property);
    property->m_mapping = this;
}

void ExternalPropertyMapping::removeProperty(IProperty *property)
{
    if (!property)
        return;
    for (auto it = m_properties.begin(); it != m_properties.end();) {
        if (it->data() == property)
            it = m_properties.erase(it);
        else
            ++it;
    }
    // The property may have joined another mapping since, and that link must stay.
    if (property->m_mapping == this)
        property->m_mapping = nullptr;
}

void ExternalPropertyMapping::dropKeysWithoutGadgetProperty()
{
    // Iterates over a copy of the keys, because the loop body erases from the map.
    const QStringList keys = m_properties.keys();
    for (const QString &key : keys) {
        if (m_propertyTypes.contains(key))
            continue;
        qDebug() << "key " << key << " not in metainfo";
        if (IProperty *property = m_properties.value(key))
            removeProperty(property);
        // Clears the entry of an already deleted property, for which removeProperty() is not
        // called.
        m_properties.remove(key);
    }
}

void ExternalPropertyMapping::readFromWrapper()
{
    if (!m_read)
        return;
    const QMap<QString, QVariant> values = m_read();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (IProperty *property = m_properties.value(it.key()))
            property->setValue(it.value());
    }
}

void ExternalPropertyMapping::writeToWrapper()
{
    QMap<QString, QVariant> values;
    for (auto it = m_properties.cbegin(); it != m_properties.cend(); ++it) {
        if (*it)
            values.insert(it.key(), (*it)->value());
    }
    if (m_write)
        m_write(values);
}

} // namespace PropertySystem
