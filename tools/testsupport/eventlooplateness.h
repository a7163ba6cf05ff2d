// How late the calling thread's event loop has run since the probe started: the sum, over
// each stretch in which it fired none of its timers for longer than kStallMs, of that
// stretch beyond kStallMs (the stretch under way included). A timer of the program on that
// thread fires as late, so a bound on what such a timer does is judged on the wall clock
// less this: a loaded machine or a slow build stretches it, a timer that never fires still
// fails it. Shorter stretches (a test's own turn, QTest::qWait's naps) count nothing, so on
// an idle machine the bound is what it says.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

namespace TestSupport {

class EventLoopLateness
{
public:
    static constexpr int kTickMs = 5;
    static constexpr qint64 kStallMs = 50;

    EventLoopLateness()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = m_clock.elapsed();
            m_late += beyondStall(now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    EventLoopLateness(const EventLoopLateness &) = delete;
    EventLoopLateness &operator=(const EventLoopLateness &) = delete;

    qint64 lateMs() const { return m_late + beyondStall(m_clock.elapsed() - m_last); }

private:
    static qint64 beyondStall(qint64 gap) { return qMax<qint64>(0, gap - kStallMs); }

    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_late = 0;
};

} // namespace TestSupport
