/*
 * Holds one process-wide atomic flag for a wanted restart and, separately, runs a program in place
 * of this one. The two are not linked here: replaceProcess() never reads the flag.
 */
#include "programrestart.h"

#include <QFile>

#include <atomic>
#include <vector>

#ifdef Q_OS_WIN
#include <QProcess>
#include <QStringList>
#else
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace ProcessControl {

namespace {

std::atomic<bool> s_restartRequested{false};

} // namespace

void requestRestart()
{
    s_restartRequested.store(true);
}

void cancelRestartRequest()
{
    s_restartRequested.store(false);
}

bool restartRequested()
{
    return s_restartRequested.load();
}

bool replaceProcess(const QString &program, const QByteArrayList &arguments, QString *error)
{
#ifdef Q_OS_WIN
    QStringList rest;
    // Index 0 is argv[0], which QProcess supplies itself from the program name.
    for (int i = 1; i < arguments.size(); ++i)
        rest << QString::fromLocal8Bit(arguments.at(i));
    if (QProcess::startDetached(program, rest))
        return true;
    if (error)
        *error = QStringLiteral("%1 could not be started").arg(program);
    return false;
#else
    const QByteArray path = QFile::encodeName(program);
    std::vector<char *> argv;
    QByteArrayList kept = arguments;
    // The new image gets at least an argv[0], even for an empty list.
    if (kept.isEmpty())
        kept << path;
    for (QByteArray &argument : kept)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(path.constData(), argv.data());
    // execv returns only on failure, so errno holds the reason here.
    if (error)
        *error = QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
#endif
}

} // namespace ProcessControl
