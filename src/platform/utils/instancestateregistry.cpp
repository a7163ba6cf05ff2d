#include "instancestateregistry.h"

#include <QMutex>
#include <QMutexLocker>

namespace Utils {
namespace {

struct SessionRegistry
{
    QMutex mutex;
    InstanceStateRegistry::Session current;
    QList<InstanceStateRegistry::Session> others;
};

SessionRegistry &sessionRegistry()
{
    static SessionRegistry instance;
    return instance;
}

} // namespace

void InstanceStateRegistry::setCurrentSessionState(int state)
{
    QMutexLocker locker(&sessionRegistry().mutex);
    sessionRegistry().current.state = state;
}

int InstanceStateRegistry::currentSessionState()
{
    QMutexLocker locker(&sessionRegistry().mutex);
    return sessionRegistry().current.state;
}

QSet<quint64> InstanceStateRegistry::currentSessionOwnedUsbKeys()
{
    QMutexLocker locker(&sessionRegistry().mutex);
    return sessionRegistry().current.ownedUsbKeys;
}

void InstanceStateRegistry::addCurrentSessionOwnedUsbKey(quint64 key)
{
    QMutexLocker locker(&sessionRegistry().mutex);
    sessionRegistry().current.ownedUsbKeys.insert(key);
}

void InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(quint64 key)
{
    QMutexLocker locker(&sessionRegistry().mutex);
    sessionRegistry().current.ownedUsbKeys.remove(key);
}

void InstanceStateRegistry::setOtherSessions(const QList<Session> &sessions)
{
    QMutexLocker locker(&sessionRegistry().mutex);
    sessionRegistry().others = sessions;
}

int InstanceStateRegistry::otherInstanceCount()
{
    QMutexLocker locker(&sessionRegistry().mutex);
    return sessionRegistry().others.size();
}

QSet<quint64> InstanceStateRegistry::otherOwnedUsbKeys()
{
    QMutexLocker locker(&sessionRegistry().mutex);
    QSet<quint64> keys;
    for (const Session &session : qAsConst(sessionRegistry().others))
        keys.unite(session.ownedUsbKeys);
    return keys;
}

bool InstanceStateRegistry::hasOtherAttachContenderSession()
{
    QMutexLocker locker(&sessionRegistry().mutex);
    for (const Session &session : qAsConst(sessionRegistry().others)) {
        if (session.state == Idle)
            return true;
    }
    return false;
}

} // namespace Utils
