/*
 * Runs external programs and waits for them within time limits. A name is first resolved on the
 * search path, then the process is started, awaited and, if it overruns, killed. The caller gets
 * one result telling how far it came.
 */
#include "process.h"

#include <QProcess>
#include <QStandardPaths>

namespace Utils {

QString findProgram(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    // An unresolved name is passed on unchanged, leaving the failure to show when the process is
    // started.
    return found.isEmpty() ? name : found;
}

ProgramCall reachabilityCheck(const QString &address)
{
    // The address is one argument of its own: no shell sees it.
#ifdef Q_OS_WIN
    return {findProgram(QStringLiteral("ping.exe")),
            {QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("-w"), QStringLiteral("1000"), address}};
#else
    // The "--" ends the options, so an address beginning with a dash is not read as one.
    return {findProgram(QStringLiteral("ping")),
            {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("1"), QStringLiteral("--"), address}};
#endif
}

ProcessRunResult runProcess(const QString &program, const QStringList &arguments, ProcessOutput channels,
                            const ProcessRunLimits &limits)
{
    ProcessRunResult result;
    QProcess process;
    if (channels == ProcessOutput::MergedChannels)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(findProgram(program), arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(limits.startMs))
        return result;
    result.started = true;
    bool finished = process.waitForFinished(limits.finishMs);
    // The second wait is bounded too, so a process slow to die cannot hold the caller
    // indefinitely.
    if (!finished) {
        process.kill();
        process.waitForFinished(limits.killWaitMs);
    }
    // Output read before a kill is still returned; error output is included only with merged
    // channels.
    result.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    result.succeeded = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return result;
}

} // namespace Utils
