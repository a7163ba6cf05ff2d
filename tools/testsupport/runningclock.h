// A clock for a bound on how long the program makes something take, which does not count
// the time the process was not running: stopped, or not scheduled on a loaded machine.
// A thread of its own ticks every few milliseconds; a gap between two ticks longer than
// kMostCountedMs is counted as kMostCountedMs only. A thread of the program that waits
// (for a lock, a call, a thread) leaves the ticks running, so its wait is counted whole.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace TestSupport {

// What a loaded two-core machine may still add to a bound measured on a RunningClock: the
// program's own work going slower. Well under a second, so that a bound of a second
// still fails on a wait for a call that lasts two.
constexpr qint64 kRunningSlackMs = 500;

class RunningClock
{
public:
    static constexpr qint64 kTickMs = 2;
    static constexpr qint64 kMostCountedMs = 100;

    // Starts counting at once.
    RunningClock()
        : m_started(Clock::now())
        , m_last(m_started)
        , m_ticker([this] { tick(); })
    {
    }
    ~RunningClock()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_ticker.join();
    }
    RunningClock(const RunningClock &) = delete;
    RunningClock &operator=(const RunningClock &) = delete;

    // Milliseconds the process ran since the clock started.
    qint64 elapsed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return toMs(m_counted + std::min(Clock::now() - m_last, Duration(std::chrono::milliseconds(kMostCountedMs))));
    }
    // Milliseconds on the wall clock, for the report beside elapsed().
    qint64 wallElapsed() const { return toMs(Clock::now() - m_started); }

private:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;

    static qint64 toMs(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

    void tick()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return m_done; })) {
            const Clock::time_point now = Clock::now();
            m_counted += std::min(now - m_last, Duration(std::chrono::milliseconds(kMostCountedMs)));
            m_last = now;
        }
    }

    const Clock::time_point m_started;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    Clock::time_point m_last;
    Duration m_counted{0};
    std::thread m_ticker;
};

// Nanoseconds the calling thread has been ready to run but not running (waiting for a
// core), as Linux's scheduler statistics tell; -1 where the kernel does not tell.
inline qint64 threadRunQueueWaitNs()
{
    std::FILE *file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
        return -1;
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    const bool read = std::fscanf(file, "%llu %llu", &running, &waiting) == 2;
    std::fclose(file);
    return read ? qint64(waiting) : -1;
}

} // namespace TestSupport
