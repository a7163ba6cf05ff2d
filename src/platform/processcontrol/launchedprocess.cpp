#include "launchedprocess.h"

#ifdef Q_OS_WIN
#include <QDir>
#include <qt_windows.h>

#include <string>
#else
#include "spawnedprocess.h"
#endif

namespace ProcessControl {

namespace {

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

#ifdef Q_OS_WIN

namespace {

// One argument of a command line as the C runtime splits it again: quoted when it
// holds blanks or quotes, backslashes doubled where they precede a quote.
QString quotedArgument(const QString &argument)
{
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('\t'))
        && !argument.contains(QLatin1Char('"')))
        return argument;
    QString quoted = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            quoted += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        quoted += c;
    }
    quoted += QString(backslashes * 2, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}

} // namespace

// The handle comes with the process itself, so it names that process for as long
// as it stays open, however soon the program ends.
struct LaunchedProcess::Private
{
    HANDLE process = nullptr;
    qint64 id = 0;
};

LaunchedProcess::~LaunchedProcess()
{
    if (d->process)
        CloseHandle(d->process);
}

bool LaunchedProcess::start(const QString &program, const QStringList &arguments, QString *error)
{
    if (d->process)
        return failWith(error, QStringLiteral("A program is already started."));
    QString commandLine = quotedArgument(QDir::toNativeSeparators(program));
    for (const QString &argument : arguments)
        commandLine += QLatin1Char(' ') + quotedArgument(argument);
    std::wstring buffer = commandLine.toStdWString();
    const std::wstring application = QDir::toNativeSeparators(program).toStdWString();
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(application.c_str(), &buffer[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &startup, &info))
        return failWith(error, qt_error_string(int(GetLastError())));
    CloseHandle(info.hThread);
    d->process = info.hProcess;
    d->id = qint64(info.dwProcessId);
    return true;
}

LaunchedProcess::Status LaunchedProcess::status(int *exitCode)
{
    if (!d->process)
        return Status::NotStarted;
    DWORD code = 0;
    if (!GetExitCodeProcess(d->process, &code))
        return Status::Unknown;
    if (code == STILL_ACTIVE)
        return Status::Running;
    if (exitCode)
        *exitCode = int(code);
    return Status::Exited;
}

bool LaunchedProcess::terminate(int exitCode)
{
    return status() == Status::Running && TerminateProcess(d->process, UINT(exitCode));
}

#else

// Our child stays ours until it is reaped, so its process id cannot pass to
// another process while this object keeps it.
struct LaunchedProcess::Private
{
    std::unique_ptr<SpawnedProcess> process;
    qint64 id = 0;
};

LaunchedProcess::~LaunchedProcess() = default;

bool LaunchedProcess::start(const QString &program, const QStringList &arguments, QString *error)
{
    if (d->process)
        return failWith(error, QStringLiteral("A program is already started."));
    auto process = std::make_unique<SpawnedProcess>();
    if (!process->start(program, arguments))
        return failWith(error, process->errorString());
    d->id = process->processId();
    d->process = std::move(process);
    return true;
}

LaunchedProcess::Status LaunchedProcess::status(int *exitCode)
{
    if (!d->process)
        return Status::NotStarted;
    // The end is noticed by the event loop; this looks without waiting for it.
    if (!d->process->waitForFinished(0))
        return Status::Running;
    if (exitCode)
        *exitCode = d->process->exitCode();
    return Status::Exited;
}

bool LaunchedProcess::terminate(int exitCode)
{
    Q_UNUSED(exitCode) // a signal ends it here; the system records no code of ours
    if (status() != Status::Running)
        return false;
    d->process->kill();
    d->process->waitForFinished(1000);
    return true;
}

#endif

LaunchedProcess::LaunchedProcess()
    : d(new Private)
{
}

qint64 LaunchedProcess::processId() const
{
    return d->id;
}

} // namespace ProcessControl
