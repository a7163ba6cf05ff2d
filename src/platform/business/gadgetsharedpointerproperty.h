#pragma once

#include "iproperty.h"

#include <QDebug>
#include <QMetaProperty>
#include <QSharedPointer>

namespace PropertySystem {

// A Q_GADGET value T shared as QSharedPointer<T> (T must be a declared
// metatype). A new pointer whose object equals the held one (T's operator==)
// is ignored; the held pointer is never null.
template <typename T>
class GadgetSharedPointerProperty : public IProperty
{
public:
    using Pointer = QSharedPointer<T>;

    GadgetSharedPointerProperty(const QString &name, const T &initial, QObject *parent)
        : IProperty(name, parent)
        , m_value(Pointer::create(initial))
    {
    }

    QVariant value() const override { return QVariant::fromValue(m_value); }

    void setValue(const QVariant &value) override
    {
        if (!value.canConvert<Pointer>()) {
            qWarning() << "GadgetSharedPointerProperty::setValue(): QVariant cannot convert to QSharedPointer<T>";
            return;
        }
        const Pointer incoming = value.value<Pointer>();
        if (!incoming) {
            qWarning() << "GadgetSharedPointerProperty::setValue(): null QSharedPointer<T> refused for" << name();
            return;
        }
        if (*incoming == *m_value)
            return;
        m_value = incoming;
        emit valueChanged(QVariant::fromValue(m_value));
    }

    QMap<QString, QVariant> toMap() const override
    {
        QMap<QString, QVariant> map;
        const QMetaObject &meta = T::staticMetaObject;
        for (int i = 0; i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            map.insert(QString::fromLatin1(property.name()), property.readOnGadget(m_value.data()));
        }
        return map;
    }

private:
    Pointer m_value;
};

} // namespace PropertySystem
