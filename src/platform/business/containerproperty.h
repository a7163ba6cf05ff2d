#pragma once

#include "iproperty.h"
#include "propertymetadata.h"

#include <QDebug>

namespace PropertySystem {

// A property whose value is a container (QStringList in practice). Writing a
// container equal to the held one, element by element, changes nothing.
template <typename T>
class ContainerProperty : public IProperty
{
public:
    ContainerProperty(const QString &name, const T &initial, QObject *parent)
        : IProperty(name, parent)
        , m_value(initial)
        , m_metadata(new PropertyMetadata(this))
    {
        m_metadata->setName(name);
    }

    PropertyMetadata *metadata() const override { return m_metadata; }
    QVariant value() const override { return QVariant::fromValue(m_value); }
    bool isContainer() const override { return true; }

    void setValue(const QVariant &value) override
    {
        if (!value.canConvert<T>()) {
            qWarning() << "ContainerProperty::setValue(): QVariant cannot convert to Container type";
            return;
        }
        const T container = value.value<T>();
        if (container == m_value)
            return;
        m_value = container;
        emit valueChanged(QVariant::fromValue(m_value));
    }

private:
    T m_value;
    PropertyMetadata *m_metadata;
};

} // namespace PropertySystem
