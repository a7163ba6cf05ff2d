// Every sleep and deadline of the library goes through this clock, so tests
// can run the instrument's waits in virtual time. Even the instrument's waits
// of a few milliseconds are sleeps: none of them needs a core held spinning.
#pragma once

#include "internal.h"

#include <chrono>

namespace dorvik {

class DORVIK_INTERNAL WaitClock
{
public:
    using Duration = std::chrono::microseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~WaitClock();
    virtual TimePoint now() = 0;
    // Gives the processor away for at least the duration.
    virtual void sleepFor(Duration duration) = 0;
};

DORVIK_INTERNAL WaitClock &Waits();
// Replaces the clock; null restores the real one. Not exported: only the tests' build of
// the library offers it (testingseams.h).
void SetWaitClock(WaitClock *clock);

} // namespace dorvik
