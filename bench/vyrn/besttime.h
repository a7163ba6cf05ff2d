// The best of several timed runs, which is what the VYRN benches print.
#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// The shortest of rounds runs, in seconds.
template <typename F>
double bestSeconds(int rounds, F &&run)
{
    qint64 best = -1;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        run();
        const qint64 ns = timer.nsecsElapsed();
        if (best < 0 || ns < best)
            best = ns;
    }
    return double(qMax<qint64>(best, 1)) * 1e-9;
}
