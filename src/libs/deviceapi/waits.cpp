/*
 * Keeps a single clock pointer that starts at a real steady clock. SetWaitClock swaps what Waits
 * returns without taking ownership, so a replacement has to outlive its use.
 */
#include "waits.h"

#include <thread>

namespace dorvik {
namespace {

class SteadyClock final : public WaitClock
{
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }
};

SteadyClock &Steady()
{
    static SteadyClock clock;
    return clock;
}

WaitClock *&Current()
{
    static WaitClock *clock = &Steady();
    return clock;
}

} // namespace

WaitClock::~WaitClock() = default;

WaitClock &Waits()
{
    return *Current();
}

void SetWaitClock(WaitClock *clock)
{
    Current() = clock ? clock : &Steady();
}

} // namespace dorvik
