#pragma once

#include "processcontrol_global.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace ProcessControl {

// An outside program started by this application. It is kept by what started it
// (the child process object here, the process handle on Windows), so asking
// about it or ending it can only ever reach that program: once it has ended, its
// process id may belong to an unrelated process, which is never touched.
// GUI thread (or any one thread) only.
class PROCESSCONTROL_EXPORT LaunchedProcess
{
public:
    enum class Status {
        NotStarted, // nothing was started, or the start failed
        Running,
        Exited,     // ended; the exit code is known
        Unknown,    // started, but its state cannot be read
    };

    LaunchedProcess();
    // Here the child process object ends a program that still runs; on Windows only
    // the handle is closed and the program goes on.
    ~LaunchedProcess();
    LaunchedProcess(const LaunchedProcess &) = delete;
    LaunchedProcess &operator=(const LaunchedProcess &) = delete;

    // Starts the program in the inherited working folder, its output going where
    // ours goes. False with the reason in `error` when it cannot be started.
    bool start(const QString &program, const QStringList &arguments, QString *error = nullptr);

    // The started program's id, 0 when none was started.
    qint64 processId() const;

    // Where the program stands now; `exitCode` is set for Exited.
    Status status(int *exitCode = nullptr);

    // Ends the program at once (nothing it could refuse), with the exit code where
    // the system records one. False when it was not running.
    bool terminate(int exitCode);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ProcessControl
