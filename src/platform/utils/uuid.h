#pragma once

#include "utils_global.h"

#include <QMetaType>
#include <QString>
#include <QUuid>

namespace Utils {

// Identity of a device or business. Text that is not a uuid gives the null uuid,
// which no created uuid equals.
class UTILS_EXPORT Uuid
{
public:
    Uuid() = default;
    explicit Uuid(const QString &text);

    static Uuid createUuid();
    static Uuid fromString(const QString &text) { return Uuid(text); }

    bool isNull() const { return m_uuid.isNull(); }
    // Lower-case hex groups without braces.
    QString toString() const;

    friend bool operator==(const Uuid &a, const Uuid &b) { return a.m_uuid == b.m_uuid; }
    friend bool operator!=(const Uuid &a, const Uuid &b) { return a.m_uuid != b.m_uuid; }
    friend bool operator<(const Uuid &a, const Uuid &b) { return a.m_uuid < b.m_uuid; }
    friend uint qHash(const Uuid &uuid, uint seed) noexcept { return ::qHash(uuid.m_uuid, seed); }

private:
    QUuid m_uuid;
};

inline uint qHash(const Uuid &uuid) noexcept { return qHash(uuid, 0); }

} // namespace Utils

Q_DECLARE_METATYPE(Utils::Uuid)
