// The longest the thread that makes it waited without going back to its event loop, as
// Linux tells: the time it slept in any call but the loop's own wait for events and a plain
// sleep (a test's own wait sleeps between its checks). Its own work and its waits for a core
// are not counted, so a loaded machine and a sanitizer build do not add to it; a stretch of
// waits ends when the thread is seen back in its loop's wait. A thread of the watch's own
// looks every millisecond; where the kernel does not tell what a thread sleeps in,
// watching() is false.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport {

class WaitWatch
{
public:
    WaitWatch()
        : m_threadId(long(::syscall(SYS_gettid)))
        , m_watcher([this] { watch(); })
    {
    }
    ~WaitWatch()
    {
        m_stop = true;
        m_watcher.join();
    }
    WaitWatch(const WaitWatch &) = delete;
    WaitWatch &operator=(const WaitWatch &) = delete;

    qint64 worstWaitMs() const { return m_worstUs / 1000; }
    bool watching() const { return m_seen && !m_unreadable; }

private:
    enum class Seen { Unreadable, Busy, Idle, Waiting };

    static bool idleCall(long number)
    {
        static const long idle[] = {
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
#ifdef SYS_nanosleep
            SYS_nanosleep,
#endif
            SYS_clock_nanosleep,
        };
        return std::find(std::begin(idle), std::end(idle), number) != std::end(idle);
    }

    static bool readAll(const char *path, char *text, size_t size)
    {
        std::FILE *file = std::fopen(path, "r");
        if (!file)
            return false;
        const size_t length = std::fread(text, 1, size - 1, file);
        std::fclose(file);
        text[length] = 0;
        return length > 0;
    }

    Seen look() const
    {
        char path[64];
        char text[512];
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", m_threadId);
        if (!readAll(path, text, sizeof text))
            return Seen::Unreadable;
        // "id (name) S ...": the name may hold spaces and parentheses of its own.
        const char *end = std::strrchr(text, ')');
        if (!end || !end[1] || !end[2])
            return Seen::Unreadable;
        if (end[2] != 'S' && end[2] != 'D')
            return Seen::Busy;
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", m_threadId);
        if (!readAll(path, text, sizeof text))
            return Seen::Unreadable;
        if (std::strncmp(text, "running", 7) == 0)
            return Seen::Busy; // woken between the two reads
        // A number, or -1 where it sleeps outside a call (a page it waits for).
        return idleCall(std::strtol(text, nullptr, 10)) ? Seen::Idle : Seen::Waiting;
    }

    void watch()
    {
        using Clock = std::chrono::steady_clock;
        // A look that comes late (the watch waited for a core) counts as two milliseconds:
        // what the watched thread did meanwhile is not known.
        constexpr qint64 kMostCountedUs = 2000;
        qint64 stretchUs = 0;
        Clock::time_point last = Clock::now();
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const Clock::time_point now = Clock::now();
            const qint64 gapUs = std::min<qint64>(
                std::chrono::duration_cast<std::chrono::microseconds>(now - last).count(), kMostCountedUs);
            last = now;
            switch (look()) {
            case Seen::Unreadable:
                m_unreadable = true;
                return;
            case Seen::Busy:
                break;
            case Seen::Idle:
                stretchUs = 0;
                break;
            case Seen::Waiting:
                stretchUs += gapUs;
                m_worstUs = std::max<qint64>(m_worstUs, stretchUs);
                break;
            }
            m_seen = true;
        }
    }

    const long m_threadId;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_seen{false};
    std::atomic<bool> m_unreadable{false};
    std::atomic<qint64> m_worstUs{0};
    std::thread m_watcher;
};

} // namespace TestSupport
