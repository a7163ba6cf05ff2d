// How late a timer of the thread that makes it fires at worst. Counted on a running clock, a
// thread that waits (for a lock, a call, the disk, the display) is counted whole, and one
// that waits for a core (other threads of a busy machine) is not. Counting waits only, the
// thread's own work (slow in the sanitizer build) is left out too, as Linux's scheduler
// statistics tell; where the kernel does not tell, it counts as on the running clock.
#pragma once

#include "runningclock.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace TestSupport {

class TimerWatch : public QObject
{
public:
    enum class Counting { WorkAndWaits, WaitsOnly };

    explicit TimerWatch(Counting counting = Counting::WorkAndWaits)
        : m_waitsOnly(counting == Counting::WaitsOnly && threadScheduledNs() >= 0)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        m_last = nowMs();
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_worstLateMs = qMax(m_worstLateMs, nowMs() - m_last - kTickMs);
            if (m_probe)
                m_probe();
            m_last = nowMs(); // the probe's own time is not lateness
        });
        m_timer.start();
    }
    qint64 worstLateMs() const { return m_worstLateMs; }
    std::function<void()> m_probe;

private:
    static constexpr int kTickMs = 20;

    // Nanoseconds the calling thread has run or been ready to run; -1 where the kernel does not tell.
    static qint64 threadScheduledNs()
    {
        qint64 running = 0;
        qint64 waiting = 0;
        return threadSchedulerNs(&running, &waiting) ? running + waiting : -1;
    }

    qint64 nowMs() const
    {
        if (!m_waitsOnly)
            return m_clock.elapsed();
        const qint64 wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        return (wallNs - threadScheduledNs()) / 1000000;
    }

    const bool m_waitsOnly;
    QTimer m_timer;
    RunningClock m_clock;
    qint64 m_last = 0;
    qint64 m_worstLateMs = 0;
};

} // namespace TestSupport
