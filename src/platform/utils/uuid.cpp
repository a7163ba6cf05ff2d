/*
 * Parses, creates and prints uuids by delegating to QUuid; parsing ignores blanks around the text.
 */
#include "uuid.h"

namespace Utils {

Uuid::Uuid(const QString &text) : m_uuid(QUuid::fromString(text.trimmed())) {}

Uuid Uuid::createUuid()
{
    Uuid uuid;
    uuid.m_uuid = QUuid::createUuid();
    return uuid;
}

QString Uuid::toString() const
{
    return m_uuid.toString(QUuid::WithoutBraces);
}

} // namespace Utils
