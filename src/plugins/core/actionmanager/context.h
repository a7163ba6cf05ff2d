#pragma once

#include "../core_global.h"

#include <utils/id.h>

#include <QList>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace Core {

// The id under which actions valid everywhere are registered.
constexpr char kGlobalContext[] = "Global Context";

// An ordered list of context ids. The earlier an id stands, the more it counts
// when a command picks the action that serves it. add() appends blindly; the
// += operators skip ids already present.
class CORE_EXPORT Context
{
public:
    Context() = default;
    explicit Context(Utils::Id c1) { add(c1); }
    Context(Utils::Id c1, Utils::Id c2) { add(c1); add(c2); }
    Context(Utils::Id c1, Utils::Id c2, Utils::Id c3) { add(c1); add(c2); add(c3); }
    Context(Utils::Id c1, Utils::Id c2, Utils::Id c3, Utils::Id c4) : Context(c1, c2, c3) { add(c4); }
    Context(Utils::Id c1, Utils::Id c2, Utils::Id c3, Utils::Id c4, Utils::Id c5) : Context(c1, c2, c3, c4) { add(c5); }
    explicit Context(const char *id) : Context(Utils::Id(id)) {}

    int size() const { return m_ids.size(); }
    bool isEmpty() const { return m_ids.isEmpty(); }
    Utils::Id at(int i) const { return m_ids.at(i); }

    using const_iterator = QList<Utils::Id>::const_iterator;
    const_iterator begin() const { return m_ids.begin(); }
    const_iterator end() const { return m_ids.end(); }

    bool contains(Utils::Id id) const { return m_ids.contains(id); }
    int indexOf(Utils::Id id) const { return m_ids.indexOf(id); }
    void removeAt(int i);
    void prepend(Utils::Id id) { m_ids.prepend(id); }
    void add(Utils::Id id) { m_ids.append(id); }
    void add(const Context &other) { m_ids.append(other.m_ids); }

    Context &operator+=(const Context &other);
    Context &operator+=(Utils::Id id);
    Context &operator-=(Utils::Id id);
    Context &operator-=(const Context &other);

    bool operator==(const Context &other) const { return m_ids == other.m_ids; }
    bool operator!=(const Context &other) const { return !(*this == other); }

private:
    QList<Utils::Id> m_ids;
};

CORE_EXPORT QDebug operator<<(QDebug debug, const Context &context);

} // namespace Core
