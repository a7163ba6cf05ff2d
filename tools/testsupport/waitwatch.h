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
// A wait is the sanitizer runtime's when the call is made from its own code (its allocator
// taking the address-space lock or its own lock while another thread allocates): counted
// apart, as sanitizerWaitMs(), since a program's locks, sleeps and joins wait from libc.
#pragma once

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // The file the call was made from (its name, as "libc.so.6"), empty where unknown.
    QString worstWaitWhere() const
    {
        const std::lock_guard<std::mutex> locked(m_worstWhereGuard);
        return m_worstWhere;
    }
    // The longest stretch of the sanitizer runtime's own waits, not counted in worstWaitMs().
    qint64 sanitizerWaitMs() const { return m_sanitizerWorstUs / 1000; }
    bool watching() const { return m_seen && !m_unreadable; }

    // A mapping of the process, as /proc/self/maps lists it; name is its file's name.
    struct MappedObject
    {
        quintptr begin = 0;
        quintptr end = 0;
        QString name; // empty for none or an anonymous mapping
    };
    // The mapping of maps (the text of /proc/self/maps) that address lies in.
    static MappedObject objectAt(quintptr address, const std::string &maps)
    {
        size_t at = 0;
        while (at < maps.size()) {
            size_t lineEnd = maps.find('\n', at);
            if (lineEnd == std::string::npos)
                lineEnd = maps.size();
            const std::string line = maps.substr(at, lineEnd - at);
            at = lineEnd + 1;
            unsigned long long begin = 0;
            unsigned long long end = 0;
            int pathAt = 0;
            // "begin-end perms offset dev inode   path": the path may hold spaces.
            if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &begin, &end, &pathAt) < 2 || pathAt <= 0)
                continue;
            if (address < begin || address >= end)
                continue;
            MappedObject object;
            object.begin = quintptr(begin);
            object.end = quintptr(end);
            const QString path = QString::fromLocal8Bit(line.c_str() + pathAt).trimmed();
            object.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            return object;
        }
        return {};
    }
    // AddressSanitizer's, UndefinedBehaviorSanitizer's or LeakSanitizer's runtime.
    static bool sanitizerRuntime(const QString &name)
    {
        return name.startsWith(QLatin1String("libasan.so")) || name.startsWith(QLatin1String("libubsan.so"))
               || name.startsWith(QLatin1String("liblsan.so"));
    }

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
        quintptr from = 0; // the address in the program the call was made from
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
        // A number, or -1 where it sleeps outside a call (a page it waits for); the
        // program's address last: "number arguments… stack address".
        seen.call = std::strtol(text, nullptr, 10);
        const char *last = std::strrchr(text, ' ');
        seen.from = last ? quintptr(std::strtoull(last + 1, nullptr, 16)) : 0;
        seen.seen = Seen::Waiting;
        return seen;
    }

    // Read outside a look's timed part: /proc/self/maps is long, and read again only for
    // an address outside the mappings seen so far.
    MappedObject objectAt(quintptr address)
    {
        for (const MappedObject &known : m_mappings)
            if (address >= known.begin && address < known.end)
                return known;
        std::string maps;
        const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char block[16384];
            ssize_t length = 0;
            while ((length = ::read(fd, block, sizeof block)) > 0)
                maps.append(block, size_t(length));
            ::close(fd);
        }
        const MappedObject found = objectAt(address, maps);
        if (found.end != 0)
            m_mappings.push_back(found);
        return found;
    }

    void watch()
    {
        qint64 stretchNs = 0;
        qint64 sanitizerStretchNs = 0;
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
                sanitizerStretchNs = 0;
            } else if (now.seen == Seen::Waiting && last.seen != Seen::Idle) {
                // Asleep now, its figures are up to date: what it neither ran nor waited for
                // a core of the time since the last look, it slept, outside its loop's wait.
                const qint64 sleptNs = std::chrono::duration_cast<std::chrono::nanoseconds>(at - lastAt).count()
                                       - qint64(now.ranNs - last.ranNs) - qint64(now.queuedNs - last.queuedNs);
                const MappedObject from = objectAt(now.from);
                if (sanitizerRuntime(from.name)) {
                    sanitizerStretchNs += std::max<qint64>(0, sleptNs);
                    m_sanitizerWorstUs = std::max<qint64>(m_sanitizerWorstUs, sanitizerStretchNs / 1000);
                } else {
                    stretchNs += std::max<qint64>(0, sleptNs);
                    if (stretchNs / 1000 > m_worstUs) {
                        m_worstUs = stretchNs / 1000;
                        m_worstCall = now.call;
                        const std::lock_guard<std::mutex> locked(m_worstWhereGuard);
                        m_worstWhere = from.name;
                    }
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
    std::atomic<qint64> m_sanitizerWorstUs{0};
    mutable std::mutex m_worstWhereGuard;
    QString m_worstWhere;
    std::vector<MappedObject> m_mappings; // the watch's thread's
    std::promise<void> *m_looked = nullptr; // the constructor's, until the first look
    QMetaObject::Connection m_toWait;
    QMetaObject::Connection m_awake;
    std::thread m_watcher;
};

} // namespace TestSupport
