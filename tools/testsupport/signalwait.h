#pragma once

#include <QSignalSpy>
#include <QTest>

namespace TestSupport {

// True once the spy holds at least count signals, those caught before the call
// included: a signal sent from another thread may come before a wait would start,
// and QSignalSpy::wait() only counts what arrives while it waits.
inline bool waitForSignals(QSignalSpy &spy, int count = 1, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&spy, count] { return spy.count() >= count; }, timeoutMs);
}

} // namespace TestSupport
