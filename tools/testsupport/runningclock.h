// A clock for a bound on how long the program makes something take, which does not count
// the time the measuring thread was ready to run but waited for a core (a loaded machine),
// as Linux's scheduler statistics tell. A thread that waits for something (a lock, a call,
// another thread, a time-out) is counted whole, so the bound still fails on such a wait.
// Where the kernel does not tell, a thread of its own ticks every few milliseconds, and a
// gap between two ticks longer than kMostCountedMs counts as kMostCountedMs only.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace TestSupport {

// What a loaded two-core machine may still add to a bound measured on a RunningClock: the
// program's own work going slower. Well under a second, so that a bound of a second
// still fails on a wait for a call that lasts two.
constexpr qint64 kRunningSlackMs = 500;

// Nanoseconds the calling thread has run, and has been ready to run but not running
// (waiting for a core), as Linux's scheduler statistics tell; false where the kernel does not tell.
inline bool threadSchedulerNs(qint64 *running, qint64 *waiting)
{
    std::FILE *file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
        return false;
    unsigned long long ran = 0;
    unsigned long long queued = 0;
    const bool read = std::fscanf(file, "%llu %llu", &ran, &queued) == 2;
    std::fclose(file);
    *running = qint64(ran);
    *waiting = qint64(queued);
    return read;
}

// The waiting for a core alone; -1 where the kernel does not tell.
inline qint64 threadRunQueueWaitNs()
{
    qint64 running = 0;
    qint64 waiting = 0;
    return threadSchedulerNs(&running, &waiting) ? waiting : -1;
}

// Starts counting at once; read it on the thread that made it, the one it measures.
class RunningClock
{
public:
    static constexpr qint64 kTickMs = 2;
    static constexpr qint64 kMostCountedMs = 100;

    RunningClock()
        : m_started(Clock::now())
        , m_thread(std::this_thread::get_id())
        , m_queuedAtStart(threadRunQueueWaitNs())
    {
        if (m_queuedAtStart < 0)
            m_ticker = std::make_unique<Ticker>();
    }
    RunningClock(const RunningClock &) = delete;
    RunningClock &operator=(const RunningClock &) = delete;

    // Milliseconds since the clock started, less those the thread waited for a core.
    qint64 elapsed() const
    {
        if (std::this_thread::get_id() != m_thread) {
            // Another thread's waits for a core are not the measured thread's.
            std::fprintf(stderr, "RunningClock read on a thread other than the one it measures\n");
            std::abort();
        }
        if (m_ticker)
            return m_ticker->elapsed();
        const qint64 queuedNs = threadRunQueueWaitNs() - m_queuedAtStart;
        return toMs(Clock::now() - m_started - std::chrono::nanoseconds(queuedNs));
    }
    // Milliseconds on the wall clock, for the report beside elapsed().
    qint64 wallElapsed() const { return toMs(Clock::now() - m_started); }

private:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;

    static qint64 toMs(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

    // Counts the time the process ran, where the kernel's figure is missing.
    class Ticker
    {
    public:
        Ticker() : m_last(Clock::now()), m_thread([this] { tick(); }) {}
        ~Ticker()
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done = true;
            }
            m_wake.notify_all();
            m_thread.join();
        }
        qint64 elapsed() const
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const Duration sinceTick = Clock::now() - m_last;
            return toMs(m_counted + std::min(sinceTick, Duration(std::chrono::milliseconds(kMostCountedMs))));
        }

    private:
        void tick()
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_wake.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return m_done; })) {
                const Clock::time_point now = Clock::now();
                m_counted += std::min(now - m_last, Duration(std::chrono::milliseconds(kMostCountedMs)));
                m_last = now;
            }
        }

        mutable std::mutex m_mutex;
        std::condition_variable m_wake;
        bool m_done = false;
        Clock::time_point m_last;
        Duration m_counted{0};
        std::thread m_thread; // last: starts once the members above exist
    };

    const Clock::time_point m_started;
    const std::thread::id m_thread;
    const qint64 m_queuedAtStart;
    std::unique_ptr<Ticker> m_ticker;
};

} // namespace TestSupport
