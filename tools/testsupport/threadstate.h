// Whether a thread of this process sleeps, as Linux tells: the sentinel of a check that a
// thread without an event loop did nothing more. A thread woken (by a condition, a lock
// handed over) is running or ready to run from that moment until it sleeps again, so one
// seen asleep after the call under test has done whatever that call woke it for.
#pragma once

#include "signalwait.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport {

// The calling thread's Linux id, for threadAsleep.
inline long currentThreadId()
{
    return long(::syscall(SYS_gettid));
}

// The state letter of the thread with that Linux id (R running or ready, S or D asleep,
// ...); 0 when there is no such thread.
inline char threadState(long id)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(id));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // "id (name) S ...": the name may hold spaces and parentheses of its own.
    const int end = text.lastIndexOf(") ");
    return end < 0 || end + 2 >= text.size() ? 0 : text.at(end + 2);
}

inline bool threadAsleep(long id)
{
    const char state = threadState(id);
    return state == 'S' || state == 'D';
}

// Every thread of this process with that name (a QThread's object name, which Linux keeps
// to 15 characters) sleeps, and there is one at least.
inline bool threadsAsleep(const QString &name)
{
    const QByteArray wanted = name.left(15).toUtf8();
    int found = 0;
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(id));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != wanted)
            continue;
        if (!threadAsleep(id.toLong()))
            return false;
        ++found;
    }
    return found > 0;
}

// Waits until the calling thread has taken its turns (waitForTurn), the threads so named
// then sleep, and the calling thread has taken what they sent it: what the call under test
// handed those threads is done, and told.
inline bool waitForThreadsToSettle(const QString &name, int timeoutMs = kSetupWaitMs)
{
    return waitForTurn(0, timeoutMs) && QTest::qWaitFor([&name] { return threadsAsleep(name); }, timeoutMs)
           && waitForTurn(0, timeoutMs);
}

} // namespace TestSupport
