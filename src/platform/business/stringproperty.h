/*
 * Declares a property that keeps its value as a QString, hands it out as a QVariant and accepts
 * whatever converts to text.
 */
#pragma once

#include "business_global.h"
#include "iproperty.h"

namespace PropertySystem {

// A property holding a text.
class BUSINESS_EXPORT StringProperty : public IProperty
{
    Q_OBJECT
public:
    StringProperty(const QString &name, const QString &initial, QObject *parent);

    QVariant value() const override { return m_value; }
    void setValue(const QVariant &value) override;

private:
    QString m_value;
};

} // namespace PropertySystem
