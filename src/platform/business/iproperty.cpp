/*
 * Implements the state shared by the property kinds. The setters stay silent when nothing changes,
 * which keeps bindings in both directions from looping.
 */
#include "iproperty.h"

#include "externalpropertymapping.h"

namespace PropertySystem {

IProperty::IProperty(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
{
    setObjectName(name);
}

ExternalPropertyMapping *IProperty::externalMapping() const
{
    // Turns null by itself when the mapping is destroyed, since the link is a QPointer.
    return m_mapping;
}

void IProperty::setReadOnly(bool readOnly)
{
    if (m_readOnly == readOnly)
        return;
    m_readOnly = readOnly;
    emit readOnlyChanged(readOnly);
}

void IProperty::setCurrentUnit(const QString &unit)
{
    if (m_currentUnit == unit)
        return;
    m_currentUnit = unit;
    emit currentUnitChanged(unit);
}

} // namespace PropertySystem
