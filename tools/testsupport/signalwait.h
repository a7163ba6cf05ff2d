#pragma once

#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

namespace TestSupport {

// The bound of a set-up wait for a condition: far beyond what a loaded two-core machine
// running the sanitizer build takes, so that set-up does not fail for the load. Only the
// call under test is bounded tightly.
constexpr int kSetupWaitMs = 60000;

// True once the spy holds at least count signals, those caught before the call
// included: a signal sent from another thread may come before a wait would start,
// and QSignalSpy::wait() only counts what arrives while it waits.
template <typename Spy>
bool waitForSignals(Spy &spy, int count = 1, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&spy, count] { return spy.count() >= count; }, timeoutMs);
}

// Counts a signal that a worker thread sends. A QSignalSpy records on the sending
// thread and must not go while that thread can still send; this count belongs to the
// connection, which Qt keeps alive through a call under way, so it may go at any time.
class SignalCounter
{
public:
    template <typename Sender, typename Signal>
    SignalCounter(const Sender *sender, Signal signal)
    {
        m_connection = QObject::connect(sender, signal, [count = m_count] { ++*count; });
    }
    ~SignalCounter() { QObject::disconnect(m_connection); }
    SignalCounter(const SignalCounter &) = delete;
    SignalCounter &operator=(const SignalCounter &) = delete;

    int count() const { return m_count->load(); }
    bool isEmpty() const { return count() == 0; }
    void clear() { m_count->store(0); }

private:
    std::shared_ptr<std::atomic<int>> m_count = std::make_shared<std::atomic<int>>(0);
    QMetaObject::Connection m_connection;
};

// Records the arguments of a signal that a worker thread sends, as SignalCounter counts
// it: the record belongs to the connection, so it may go at any time, and the test thread
// reads it under a lock while the sender adds to it. One argument is kept as it is, more
// as a std::tuple.
template <typename... Args>
class SignalRecorder
{
public:
    using Value = std::conditional_t<sizeof...(Args) == 1, std::tuple_element_t<0, std::tuple<Args...>>,
                                     std::tuple<Args...>>;

    template <typename Sender, typename Signal>
    SignalRecorder(const Sender *sender, Signal signal)
    {
        m_connection = QObject::connect(sender, signal, [store = m_store](const Args &...args) {
            std::lock_guard<std::mutex> lock(store->mutex);
            store->values.push_back(Value(args...));
        });
    }
    ~SignalRecorder() { QObject::disconnect(m_connection); }
    SignalRecorder(const SignalRecorder &) = delete;
    SignalRecorder &operator=(const SignalRecorder &) = delete;

    int count() const
    {
        std::lock_guard<std::mutex> lock(m_store->mutex);
        return int(m_store->values.size());
    }
    bool isEmpty() const { return count() == 0; }
    std::vector<Value> values() const
    {
        std::lock_guard<std::mutex> lock(m_store->mutex);
        return m_store->values;
    }

private:
    struct Store
    {
        std::mutex mutex;
        std::vector<Value> values;
    };
    std::shared_ptr<Store> m_store = std::make_shared<Store>();
    QMetaObject::Connection m_connection;
};

// Sentinels for a check that nothing more happened: the test waits until the code under
// test has passed where it would have done more, where a fixed wait only hopes so (and a
// loaded machine makes it pass while wrong).

// Waits until the thread of `object` has handled everything posted to it before the call,
// and what that posted there in turn, up to `turns` hops: a queued call of this one, posted
// again each time it runs, comes after those. That thread's next turns of its event loop.
inline bool waitForThreadTurn(QObject *object, int turns = 3, int timeoutMs = kSetupWaitMs)
{
    for (int turn = 0; turn < turns; ++turn) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(object, [done] { *done = true; }, Qt::QueuedConnection);
        if (!QTest::qWaitFor([&done] { return done->load(); }, timeoutMs))
            return false;
    }
    return true;
}

// Waits until the calling thread has fired every timer of its own that falls due within `ms`
// from now, and has then taken its turns (waitForThreadTurn): what those timers posted has
// been handled too. Qt fires a coarse timer up to 5 % off its interval: `ms` needs room over
// the interval waited for.
inline bool waitForTurn(int ms = 0, int timeoutMs = kSetupWaitMs)
{
    QObject here;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    bool fired = false;
    QObject::connect(&timer, &QTimer::timeout, &here, [&fired] { fired = true; });
    timer.start(ms);
    return QTest::qWaitFor([&fired] { return fired; }, timeoutMs) && waitForThreadTurn(&here, 3, timeoutMs);
}

// Waits until `thread` (whose event loop runs) has fired every timer of its own that falls
// due within `ms` from the time it takes this up, and has run what was posted to it before:
// a precise timer started there then fires after those.
inline bool waitForThreadTimers(QThread *thread, int ms, int timeoutMs = kSetupWaitMs)
{
    auto fired = std::make_shared<std::atomic<bool>>(false);
    auto *probe = new QObject;
    probe->moveToThread(thread);
    QMetaObject::invokeMethod(
            probe,
            [probe, fired, ms] {
                QTimer::singleShot(ms, Qt::PreciseTimer, probe, [probe, fired] {
                    *fired = true;
                    probe->deleteLater();
                });
            },
            Qt::QueuedConnection);
    return QTest::qWaitFor([&fired] { return fired->load(); }, timeoutMs);
}

} // namespace TestSupport
