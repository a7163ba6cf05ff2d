#include "librarylock.h"

#include <tallisk/tallisk.h>
#include <winsys/winsys.h>

#include <QMutex>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Corvane {
namespace {

struct Gate
{
    QMutex lock;
    std::mutex pendingMutex;
    std::vector<qint32> pending;
    std::atomic<quint64> released{0};
};

// Never destroyed: payloads may release their buffers while the process exits.
Gate &gate()
{
    static Gate *instance = new Gate;
    return *instance;
}

bool hasPending(Gate &g)
{
    std::lock_guard<std::mutex> locker(g.pendingMutex);
    return !g.pending.empty();
}

// The caller holds the library lock.
void releasePending(Gate &g)
{
    for (;;) {
        std::vector<qint32> batch;
        {
            std::lock_guard<std::mutex> locker(g.pendingMutex);
            batch.swap(g.pending);
        }
        if (batch.empty())
            return;
        for (qint32 handle : batch) {
            GenSignalObjRelease(handle);
            g.released.fetch_add(1);
        }
    }
}

// A release queued after the last look but before the unlock found the lock held and
// left it to this holder: look again once unlocked and take the lock back for it.
void unlockReleasingPending(Gate &g)
{
    for (;;) {
        releasePending(g);
        g.lock.unlock();
        if (!hasPending(g) || !g.lock.tryLock())
            return;
    }
}

void keepCodeLoaded()
{
    static const bool pinned = WinSys::PinModuleContaining(reinterpret_cast<const void *>(&releaseSignalObject));
    Q_UNUSED(pinned)
}

} // namespace

LibraryLock::LibraryLock()
{
    gate().lock.lock();
}

LibraryLock::~LibraryLock()
{
    unlockReleasingPending(gate());
}

void releaseSignalObject(qint32 handle)
{
    if (handle < 0)
        return;
    Gate &g = gate();
    {
        std::lock_guard<std::mutex> locker(g.pendingMutex);
        g.pending.push_back(handle);
    }
    if (g.lock.tryLock())
        unlockReleasingPending(g);
}

Core::PlaybackPayload adoptSignalBuffer(qint32 handle, const short *words, quint64 wordCount,
                                        Core::PlaybackPayloadReservation &&reservation, QString *error)
{
    keepCodeLoaded();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto release = [handle, done] {
        if (!done->exchange(true))
            releaseSignalObject(handle);
    };
    return Core::PlaybackPayload::adoptExternal(words, wordCount, std::move(release), std::move(reservation), error);
}

quint64 releasedSignalObjectCount()
{
    return gate().released.load();
}

} // namespace Corvane
