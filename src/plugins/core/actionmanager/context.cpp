/*
 * Edits and prints the id list: adding skips ids already present and keeps the order, while
 * removing takes out the first occurrence of each given id and ignores missing ones.
 */
#include "context.h"

#include <QDebug>

namespace Core {

void Context::removeAt(int i)
{
    if (i >= 0 && i < m_ids.size())
        m_ids.removeAt(i);
}

Context &Context::operator+=(const Context &other)
{
    const QList<Utils::Id> ids = other.m_ids; // other may be this context
    for (Utils::Id id : ids) {
        if (!m_ids.contains(id))
            m_ids.append(id);
    }
    return *this;
}

Context &Context::operator+=(Utils::Id id)
{
    return *this += Context(id);
}

Context &Context::operator-=(Utils::Id id)
{
    m_ids.removeOne(id);
    return *this;
}

Context &Context::operator-=(const Context &other)
{
    // Copied in case other is this context, whose list would otherwise shrink while being walked.
    const QList<Utils::Id> ids = other.m_ids;
    for (Utils::Id id : ids)
        m_ids.removeOne(id);
    return *this;
}

QDebug operator<<(QDebug debug, const Context &context)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "Context(";
    bool first = true;
    for (Utils::Id id : context) {
        if (!first)
            debug << ", ";
        debug << id.toString();
        first = false;
    }
    debug << ')';
    return debug;
}

} // namespace Core
