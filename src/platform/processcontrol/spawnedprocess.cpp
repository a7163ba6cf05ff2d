/*
 * Runs one outside program at a time and reports its end through finished(). On Windows a QProcess
 * does the work. Elsewhere posix_spawn starts the child, and waitForFinished() is the single place
 * that reaps it, whether a caller, the exit descriptor's notifier or the poll timer gets there
 * first. A positive pid means running there, so clearing it turns later waits and signals into
 * no-ops.
 */
#include "spawnedprocess.h"

#include <QElapsedTimer>

#ifdef Q_OS_WIN
#include <QProcess>
#else
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace ProcessControl {

#ifdef Q_OS_WIN

// No fork here: the system's own start copies nothing.
struct SpawnedProcess::Private
{
    QProcess process;
    int exitCode = -1;
};

SpawnedProcess::SpawnedProcess(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->process.setProcessChannelMode(QProcess::ForwardedChannels);
    d->process.setStandardInputFile(QProcess::nullDevice());
    connect(&d->process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int code, QProcess::ExitStatus status) {
                const bool crashed = status == QProcess::CrashExit;
                d->exitCode = crashed ? -1 : code;
                emit finished(d->exitCode, crashed);
            });
}

SpawnedProcess::~SpawnedProcess()
{
    // Cut off before the kill, so that the end forced below does not reach the lambda and emit
    // finished() from a dying object.
    d->process.disconnect(this);
    if (d->process.state() != QProcess::NotRunning) {
        d->process.kill();
        d->process.waitForFinished(1000);
    }
}

bool SpawnedProcess::start(const QString &program, const QStringList &arguments)
{
    if (isRunning())
        return false;
    d->process.start(program, arguments, QIODevice::NotOpen);
    // Blocks until the program has started or failed to, so the caller gets the result at once.
    return d->process.waitForStarted();
}

bool SpawnedProcess::isRunning() const { return d->process.state() != QProcess::NotRunning; }
qint64 SpawnedProcess::processId() const { return d->process.processId(); }
QString SpawnedProcess::errorString() const { return d->process.errorString(); }
int SpawnedProcess::exitCode() const { return d->exitCode; }
void SpawnedProcess::terminate() { d->process.terminate(); }
void SpawnedProcess::kill() { d->process.kill(); }

bool SpawnedProcess::waitForFinished(int ms)
{
    // QProcess returns false from its wait when nothing runs; here that case counts as ended.
    return !isRunning() || d->process.waitForFinished(ms);
}

#else

struct SpawnedProcess::Private
{
    pid_t pid = 0;
    // Readable once the program has ended; -1 where the system has none, and a timer looks.
    int exitFd = -1;
    QSocketNotifier *exitNotifier = nullptr;
    QTimer *exitPoll = nullptr;
    QString error;
    int exitCode = -1;
};

namespace {

constexpr int ExitPollMs = 100;

int openExitFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // A kernel without this call also yields -1, so start() chooses between notifier and timer at
    // run time.
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid)
    return -1;
#endif
}

} // namespace

SpawnedProcess::SpawnedProcess(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

SpawnedProcess::~SpawnedProcess()
{
    if (!isRunning())
        return;
    // waitForFinished() emits finished() when it reaps, so the signals have to be blocked before
    // it is called.
    blockSignals(true);
    kill();
    waitForFinished(1000);
}

bool SpawnedProcess::start(const QString &program, const QStringList &arguments)
{
    if (isRunning()) {
        d->error = QStringLiteral("A program is already running.");
        return false;
    }
    // Owns the bytes argv points into, so it has to stay unchanged until the spawn is done.
    std::vector<QByteArray> words;
    words.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // What this process blocks or ignores is none of the program's business.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across an exec, while a caught one falls back to its default
    // by itself.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags the mask and the default set above would have no effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The child shares our memory until its exec: nothing of ours is marked copy-on-write.
    const int failure = ::posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself rather than setting errno.
    if (failure != 0) {
        d->error = QString::fromLocal8Bit(std::strerror(failure));
        return false;
    }
    d->pid = pid;
    d->error.clear();
    d->exitFd = openExitFd(pid);
    if (d->exitFd >= 0) {
        d->exitNotifier = new QSocketNotifier(d->exitFd, QSocketNotifier::Read, this);
        // A zero wait reaps the ended program and emits finished() without holding up the event
        // loop.
        connect(d->exitNotifier, &QSocketNotifier::activated, this, [this] { waitForFinished(0); });
    } else {
        d->exitPoll = new QTimer(this);
        connect(d->exitPoll, &QTimer::timeout, this, [this] { waitForFinished(0); });
        d->exitPoll->start(ExitPollMs);
    }
    return true;
}

bool SpawnedProcess::isRunning() const { return d->pid > 0; }
qint64 SpawnedProcess::processId() const { return d->pid; }
QString SpawnedProcess::errorString() const { return d->error; }
int SpawnedProcess::exitCode() const { return d->exitCode; }

// The program stays unreaped until its end is read, so its id cannot name another process.
void SpawnedProcess::terminate()
{
    // A pid of 0 would make kill() signal our whole process group, so the check must stay.
    if (isRunning())
        ::kill(d->pid, SIGTERM);
}

void SpawnedProcess::kill()
{
    if (isRunning())
        ::kill(d->pid, SIGKILL);
}

// Looks at least once, even for a zero or negative ms, then alternates between sleeping and
// looking until the time is up.
bool SpawnedProcess::waitForFinished(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (isRunning()) {
        int status = 0;
        const pid_t reaped = ::waitpid(d->pid, &status, WNOHANG);
        if (reaped < 0 && errno == EINTR)
            continue;
        // waitpid gives 0 while the program runs. An exit with 3 is reported as 3 and not crashed;
        // an end by SIGKILL as -1 and crashed.
        if (reaped != 0) {
            // Below zero someone else reaped it: ended all the same, its code unknown.
            const bool crashed = reaped < 0 || !WIFEXITED(status);
            // All state is cleared before finished() is emitted, so a slot sees the program as
            // ended and can call start() again.
            d->pid = 0;
            d->exitCode = crashed ? -1 : WEXITSTATUS(status);
            if (d->exitNotifier) {
                // Disabled before its descriptor is closed, as the number may be reused. Deletion
                // is deferred because this may be running inside the notifier's own signal.
                d->exitNotifier->setEnabled(false);
                d->exitNotifier->deleteLater();
                d->exitNotifier = nullptr;
                ::close(d->exitFd);
                d->exitFd = -1;
            }
            if (d->exitPoll) {
                // Deferred for the same reason; a timeout that still comes before the deletion
                // only makes another zero wait.
                d->exitPoll->deleteLater();
                d->exitPoll = nullptr;
            }
            emit finished(d->exitCode, crashed);
            return true;
        }
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return false;
        // The poll wakes as soon as the program ends, and its result is not needed because the
        // loop asks waitpid again. Without a descriptor the sleep is cut into slices of 10 ms at
        // most: 25 ms left become about 10, 10 and 5.
        if (d->exitFd >= 0) {
            pollfd end = {d->exitFd, POLLIN, 0};
            ::poll(&end, 1, int(left));
        } else {
            ::usleep(useconds_t(qMin<qint64>(left, 10) * 1000));
        }
    }
    // Also reached at once, with no signal, when nothing was running.
    return true;
}

#endif

} // namespace ProcessControl
