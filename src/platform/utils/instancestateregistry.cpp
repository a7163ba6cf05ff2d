#include "instancestateregistry.h"

#include <QMutex>
#include <QMutexLocker>

namespace Utils {
namespace {

struct Registry
{
    QMutex mutex;
    InstanceStateRegistry::Session current;
    QList<InstanceStateRegistry::Session> others;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void InstanceStateRegistry::setCurrentSessionState(int state)
{
    QMutexLocker locker(&registry().mutex);
    registry().current.state = state;
}

int InstanceStateRegistry::currentSessionState()
{
    QMutexLocker locker(&registry().mutex);
    return registry().current.state;
}

QSet<quint64> InstanceStateRegistry::currentSessionOwnedUsbKeys()
{
    QMutexLocker locker(&registry().mutex);
    return registry().current.ownedUsbKeys;
}

void InstanceStateRegistry::addCurrentSessionOwnedUsbKey(quint64 key)
{
    QMutexLocker locker(&registry().mutex);
    registry().current.ownedUsbKeys.insert(key);
}

void InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(quint64 key)
{
    QMutexLocker locker(&registry().mutex);
    registry().current.ownedUsbKeys.remove(key);
}

void InstanceStateRegistry::setOtherSessions(const QList<Session> &sessions)
{
    QMutexLocker locker(&registry().mutex);
    registry().others = sessions;
}

int InstanceStateRegistry::otherInstanceCount()
{
    QMutexLocker locker(&registry().mutex);
    return registry().others.size();
}

QSet<quint64> InstanceStateRegistry::otherOwnedUsbKeys()
{
    QMutexLocker locker(&registry().mutex);
    QSet<quint64> keys;
    for (const Session &session : qAsConst(registry().others))
        keys.unite(session.ownedUsbKeys);
    return keys;
}

bool InstanceStateRegistry::hasOtherAttachContenderSession()
{
    QMutexLocker locker(&registry().mutex);
    for (const Session &session : qAsConst(registry().others)) {
        if (session.state == Idle)
            return true;
    }
    return false;
}

} // namespace Utils
