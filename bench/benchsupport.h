// What every bench shares: the short mode, and waits that end the bench with a reason
// instead of hanging it. Plain C++, so that benches without Qt can use it too.
#pragma once

#include <errno.h> // program_invocation_short_name

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace Bench {

// KESTRAVA_BENCH_SHORT=1 runs every case at a small size in a few seconds: it shows that
// the bench still runs and prints, and its figures mean nothing.
inline bool shortMode()
{
    static const bool on = [] {
        const char *value = std::getenv("KESTRAVA_BENCH_SHORT");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return on;
}

// The full size, or the small one in the short mode.
template <typename T>
T size(T full, T small)
{
    return shortMode() ? small : full;
}

// A wait's bound in seconds. In the short mode, where everything is small, at most 30 s:
// the bench gives its reason before bench/run-short.sh's limit of 60 s ends it.
inline double bound(double seconds)
{
    return shortMode() ? std::min(seconds, 30.0) : seconds;
}

// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:"), -1 when it cannot be read.
inline long statusKiB(const char *field)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0)
            kib = std::atol(line + length);
    }
    std::fclose(status);
    return kib;
}

// Says what did not happen in time and ends the bench at once: the threads stuck in it
// would never let an orderly exit finish.
[[noreturn]] inline void giveUp(const char *what, double seconds)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: gave up waiting for %s after %g s\n", program_invocation_short_name, what, seconds);
    std::fflush(stderr);
    std::_Exit(1);
}

// Polls until done() holds, at most bound(seconds). Cheap enough to sit inside a
// timed run: it only sleeps 50 us between looks.
template <typename Done>
void waitUntil(Done &&done, double seconds, const char *what)
{
    seconds = bound(seconds);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            giveUp(what, seconds);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Waits for a waveform generator's result (status 1); its error ends the bench.
template <typename Generator>
void waitForWaveform(const Generator &generator, double seconds, const char *what)
{
    waitUntil([&] { return generator.status() == 1 || !generator.lastError().isEmpty(); }, seconds, what);
    if (!generator.lastError().isEmpty()) {
        std::fprintf(stderr, "%s: %s failed: %s\n", program_invocation_short_name, what,
                     generator.lastError().toLocal8Bit().constData());
        std::exit(1);
    }
}

// The bound of a call that blocks (an event loop, a condition, a child process) for as
// long as the object lives: past bound(seconds), giveUp().
class Deadline
{
public:
    Deadline(double seconds, const char *what)
        : m_watch([this, seconds = bound(seconds), what] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_over.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_done; }))
                giveUp(what, seconds);
        })
    {
    }
    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_over.notify_one();
        m_watch.join();
    }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_over;
    bool m_done = false;
    std::thread m_watch;
};

} // namespace Bench
