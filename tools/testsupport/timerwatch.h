// How late a timer of the thread that makes it fires at worst. Counted on a running clock, a
// thread that waits (for a lock, a call, the disk, the display) is counted whole, and one
// that waits for a core (other threads of a busy machine) is not.
#pragma once

#include "runningclock.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace TestSupport {

class TimerWatch : public QObject
{
public:
    TimerWatch()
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

    qint64 nowMs() const { return m_clock.elapsed(); }

    QTimer m_timer;
    RunningClock m_clock;
    qint64 m_last = 0;
    qint64 m_worstLateMs = 0;
};

} // namespace TestSupport
