#pragma once

#include "utils_global.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace Utils {

// An interned dotted name ("Kestrava.Device.Mode.Mute"). Ids made from the same
// name are equal wherever and on whichever thread they were made; each name gets
// a number that stays the same for the life of the process. The default id is null.
class UTILS_EXPORT Id
{
public:
    Id() = default;
    explicit Id(const char *name);
    explicit Id(const QByteArray &name);
    explicit Id(const QString &name);

    static Id fromName(const QByteArray &name) { return Id(name); }
    static Id fromString(const QString &name) { return Id(name); }
    // The id with this run-time number; null when no name has it.
    static Id fromUniqueIdentifier(int uid);

    QByteArray name() const;
    QString toString() const;
    int uniqueIdentifier() const { return m_id; }
    bool isValid() const { return m_id != 0; }
    bool isNull() const { return m_id == 0; }

    friend bool operator==(Id a, Id b) { return a.m_id == b.m_id; }
    friend bool operator!=(Id a, Id b) { return a.m_id != b.m_id; }
    // Orders by run-time number: stable within a process, not across runs.
    friend bool operator<(Id a, Id b) { return a.m_id < b.m_id; }

private:
    int m_id = 0;
};

inline uint qHash(Id id, uint seed = 0) noexcept { return ::qHash(id.uniqueIdentifier(), seed); }

} // namespace Utils

Q_DECLARE_METATYPE(Utils::Id)
