#pragma once

#include "utils_global.h"

#include <QString>
#include <QStringList>

namespace Utils {

// Outside programs are looked up on the search path, so a test can put its own first.
UTILS_EXPORT QString findProgram(const QString &name);

struct ProcessRunLimits
{
    int startMs = 2000;
    int finishMs = 2000;
    int killWaitMs = 30000; // after a kill, how long to wait for the end
};

struct ProcessRunResult
{
    bool started = false;
    bool succeeded = false; // normal exit with code 0
    QString output;         // UTF-8, trimmed
};

enum class ProcessOutput { StandardOutput, MergedChannels };

// The host's one-echo reachability check of an address: the program (looked up on the
// search path) and its arguments. It answers within about a second; only a normal exit
// with code 0 means the address answered.
struct ProgramCall
{
    QString program;
    QStringList arguments;
};
UTILS_EXPORT ProgramCall reachabilityCheck(const QString &address);

// Runs a program to its end in the calling thread. A program that does not finish in
// time is killed and never counts as succeeded.
UTILS_EXPORT ProcessRunResult runProcess(const QString &program, const QStringList &arguments,
                                         ProcessOutput channels, const ProcessRunLimits &limits = {});

} // namespace Utils
