// Waits that run the event loop instead of napping beside it: timers fire on time meanwhile,
// and the loop's own wait is idle to a WaitWatch, where QTest::qWait's naps of 10 ms outside
// the loop count as the thread's waits.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace TestSupport {

// Runs the event loop for ms.
inline void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds, false after timeoutMs without.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        settle(20);
    }
    return true;
}

} // namespace TestSupport
