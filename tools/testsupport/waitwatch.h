// The longest the thread that makes it waited without going back to its event loop, as
// Linux tells: the time it slept in any call (a poll for a process or a socket, a sleep, a
// lock another thread holds, the disk) but its event loop's own wait for events. The loop
// tells when it goes to wait (aboutToBlock) and when it hands out an event or wakes, so a
// poll is idle only between the two; a stretch of waits ends when the thread turns its
// loop. Its own work and its waits for a core are not counted, so a loaded machine and a
// sanitizer build do not add to it; QTest::qWait's naps of 10 ms outside the loop count.
// A thread of the watch's own looks every millisecond; a look that finds the thread asleep
// counts as slept all the time since the look before that the thread neither ran nor
// waited for a core (the kernel's figures), so a look that comes late misses nothing but
// the end of a wait that is over when it comes. Made, it has looked once: where the kernel
// does not tell, or the thread has no event loop, watching() is false.
#pragma once

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QObject>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport {

class WaitWatch
{
public:
    // lookEveryMs: the pause between two looks (tests of the watch lengthen it).
    explicit WaitWatch(int lookEveryMs = 1)
        : m_threadId(long(::syscall(SYS_gettid)))
        , m_lookEvery(std::chrono::milliseconds(lookEveryMs))
    {
        QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance();
        if (!loop || watchOfThisThread()) {
            m_unreadable = true;
            return;
        }
        watchOfThisThread() = this;
        // Without a context object: called on the watched thread as the loop emits.
        m_toWait = QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, [this] {
            ++m_turns;
            m_inLoopWait = true;
        });
        m_awake = QObject::connect(loop, &QAbstractEventDispatcher::awake, [this] {
            ++m_turns;
            m_inLoopWait = false;
        });
        std::promise<void> looked;
        m_looked = &looked;
        m_watcher = std::thread([this] { watch(); });
        looked.get_future().wait(); // watching() tells from here on
    }
    ~WaitWatch()
    {
        m_stop = true;
        if (m_watcher.joinable())
            m_watcher.join();
        if (watchOfThisThread() == this) {
            QObject::disconnect(m_toWait);
            QObject::disconnect(m_awake);
            watchOfThisThread() = nullptr;
        }
    }
    WaitWatch(const WaitWatch &) = delete;
    WaitWatch &operator=(const WaitWatch &) = delete;

    qint64 worstWaitMs() const { return m_worstUs / 1000; }
    // The call the thread slept in when the longest stretch was last seen, for a message:
    // its Linux number, -1 for none (a page it waited for).
    long worstWaitCall() const { return m_worstCall; }
    bool watching() const { return m_seen && !m_unreadable; }

    // Every event Qt hands out, on any thread, passes here first (waitwatch.cpp hooks it in
    // before main, while no other thread hands out events: Qt's table of hooks is not
    // guarded): one handed out on a watched thread ends its loop's wait.
    static bool eventHandedOut(void **)
    {
        if (WaitWatch *watch = watchOfThisThread())
            watch->m_inLoopWait = false;
        return false; // delivered as usual
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kLookMost{1000};
    enum class Seen { Unreadable, Busy, Idle, Waiting };
    struct Look
    {
        Seen seen = Seen::Busy;
        long call = -2;
        unsigned long long ranNs = 0;    // it has run
        unsigned long long queuedNs = 0; // it was ready to run, waiting for a core
    };

    static WaitWatch *&watchOfThisThread()
    {
        static thread_local WaitWatch *watch = nullptr;
        return watch;
    }

    // The calls an event loop waits in (Qt's own loop and GLib's).
    static bool pollCall(long number)
    {
        static const long polls[] = {
#ifdef SYS_poll
            SYS_poll,
#endif
#ifdef SYS_select
            SYS_select,
#endif
#ifdef SYS_epoll_wait
            SYS_epoll_wait,
#endif
            SYS_ppoll, SYS_pselect6, SYS_epoll_pwait,
        };
        return std::find(std::begin(polls), std::end(polls), number) != std::end(polls);
    }

    // Unbuffered: a file of /proc read in one call is consistent.
    bool readFile(const char *name, char *text, size_t size) const
    {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/%s", m_threadId, name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const ssize_t length = ::read(fd, text, size - 1);
        ::close(fd);
        if (length <= 0)
            return false;
        text[length] = 0;
        return true;
    }

    Look look() const
    {
        Look seen;
        char ran[128];
        char text[512];
        if (!readFile("schedstat", ran, sizeof ran) || !readFile("stat", text, sizeof text)) {
            seen.seen = Seen::Unreadable;
            return seen;
        }
        char *queued = nullptr;
        seen.ranNs = std::strtoull(ran, &queued, 10);
        seen.queuedNs = std::strtoull(queued, nullptr, 10);
        // "id (name) S ...": the name may hold spaces and parentheses of its own.
        const char *end = std::strrchr(text, ')');
        if (!end || !end[1] || !end[2]) {
            seen.seen = Seen::Unreadable;
            return seen;
        }
        if (end[2] != 'S' && end[2] != 'D')
            return seen; // running, or ready to run
        if (!readFile("syscall", text, sizeof text)) {
            seen.seen = Seen::Unreadable;
            return seen;
        }
        if (std::strncmp(text, "running", 7) == 0)
            return seen; // woken between the reads
        // A number, or -1 where it sleeps outside a call (a page it waits for).
        seen.call = std::strtol(text, nullptr, 10);
        seen.seen = Seen::Waiting;
        return seen;
    }

    void watch()
    {
        qint64 stretchNs = 0;
        Look last;
        last.seen = Seen::Idle; // nothing is known of the time before the first look
        Clock::time_point lastAt = Clock::now();
        unsigned lastTurns = m_turns;
        while (!m_stop) {
            std::this_thread::sleep_for(m_lookEvery);
            // The look's moment, before its figures: a watch held up after reading them
            // would count the time it waited as the thread's sleep.
            const Clock::time_point at = Clock::now();
            const unsigned turnsBefore = m_turns;
            const bool loopWaitBefore = m_inLoopWait;
            Look now = look();
            const bool turnedMeanwhile = m_turns != turnsBefore;
            const bool inLoopWait = loopWaitBefore && m_inLoopWait && !turnedMeanwhile;
            if (now.seen == Seen::Unreadable) {
                m_unreadable = true;
                tellLooked();
                return;
            }
            if (Clock::now() - at > kLookMost) {
                // Held up while reading (a core taken): its figures are not of one moment.
                m_seen = true;
                tellLooked();
                continue;
            }
            if (now.seen == Seen::Waiting && inLoopWait && pollCall(now.call))
                now.seen = Seen::Idle;
            if (turnsBefore != lastTurns || turnedMeanwhile || now.seen == Seen::Idle) {
                stretchNs = 0; // back in its loop since the last look
            } else if (now.seen == Seen::Waiting && last.seen != Seen::Idle) {
                // Asleep now, its figures are up to date: what it neither ran nor waited for
                // a core of the time since the last look, it slept, outside its loop's wait.
                const qint64 sleptNs = std::chrono::duration_cast<std::chrono::nanoseconds>(at - lastAt).count()
                                       - qint64(now.ranNs - last.ranNs) - qint64(now.queuedNs - last.queuedNs);
                stretchNs += std::max<qint64>(0, sleptNs);
                if (stretchNs / 1000 > m_worstUs) {
                    m_worstUs = stretchNs / 1000;
                    m_worstCall = now.call;
                }
            }
            last = now;
            lastAt = at;
            lastTurns = turnsBefore;
            m_seen = true;
            tellLooked();
        }
    }

    void tellLooked()
    {
        if (m_looked) {
            m_looked->set_value();
            m_looked = nullptr;
        }
    }

    const long m_threadId;
    const std::chrono::milliseconds m_lookEvery;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_seen{false};
    std::atomic<bool> m_unreadable{false};
    std::atomic<bool> m_inLoopWait{false};
    std::atomic<unsigned> m_turns{0};
    std::atomic<qint64> m_worstUs{0};
    std::atomic<long> m_worstCall{-1};
    std::promise<void> *m_looked = nullptr; // the constructor's, until the first look
    QMetaObject::Connection m_toWait;
    QMetaObject::Connection m_awake;
    std::thread m_watcher;
};

} // namespace TestSupport
