/*
 * Holds an enumerator as a plain int and filters each write in setValue() by conversion,
 * membership and equality, in that order, before valueChanged goes out. The meta-information from
 * metaEnum() serves both the membership test and the key name that toMap() adds.
 */
#pragma once

#include "iproperty.h"

#include <QDebug>
#include <QMetaEnum>

namespace PropertySystem {

// An enumerator of E held as int. When E has meta-information (Q_ENUM or
// Q_ENUM_NS), values that E does not define are refused.
template <typename E>
class EnumProperty : public IProperty
{
public:
    // The initial value is taken as it is.
    EnumProperty(const QString &name, int initial, QObject *parent)
        : IProperty(name, parent)
        , m_value(initial)
    {
    }

    QVariant value() const override { return m_value; }
    bool isEnum() const override { return true; }

    void setValue(const QVariant &value) override
    {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok) {
            qWarning() << "EnumProperty::setValue: QVariant cannot convert to int";
            return;
        }
        const QMetaEnum meta = metaEnum();
        // Only exact enumerators pass: with 1 and 2 defined, a combined 3 is refused. Without
        // meta-information every int passes.
        if (meta.isValid() && !meta.valueToKey(n)) {
            qWarning() << "EnumProperty::setValue:" << n << "is not a valid value for enum" << meta.name();
            return;
        }
        if (n == m_value)
            return;
        m_value = n;
        // Carries the variant as written: after a write of the string "2" the signal holds a
        // string, while value() gives the int 2.
        emit valueChanged(value);
    }

    QMap<QString, QVariant> toMap() const override
    {
        const QMetaEnum meta = metaEnum();
        if (!meta.isValid())
            return {{QStringLiteral("value"), m_value}};
        // The key can be null because the constructor does not check the initial value.
        const char *key = meta.valueToKey(m_value);
        return {{QStringLiteral("value"), m_value},
                {QStringLiteral("key"), key ? QString::fromLatin1(key) : QStringLiteral("Unknown")}};
    }

    static QMetaEnum metaEnum()
    {
        // Chosen at compile time, since fromType() does not compile for an enum without
        // meta-information.
        if constexpr (QtPrivate::IsQEnumHelper<E>::Value)
            return QMetaEnum::fromType<E>();
        else
            return {};
    }

private:
    int m_value;
};

} // namespace PropertySystem
