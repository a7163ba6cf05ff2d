#pragma once

#include "processcontrol_global.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace ProcessControl {

// An outside program started without copying this process first. A fork marks every
// page of the host copy-on-write, and each page the host writes afterwards faults once:
// the exit, which frees the whole heap, would pay for all of them at once. The program's
// output goes where ours goes; its input is empty.
// The end is seen by the event loop of the thread that owns this object.
class PROCESSCONTROL_EXPORT SpawnedProcess : public QObject
{
    Q_OBJECT

public:
    explicit SpawnedProcess(QObject *parent = nullptr);
    // A program still running is killed and reaped; finished() is not emitted then.
    ~SpawnedProcess() override;

    // False, with the reason in errorString(), when the program cannot be started.
    bool start(const QString &program, const QStringList &arguments);
    bool isRunning() const;
    qint64 processId() const;
    QString errorString() const;
    // The code of the last program that ended by itself; -1 when a signal ended it.
    int exitCode() const;

    // Asks the program to end; kill() ends it at once. Nothing happens once it has ended.
    void terminate();
    void kill();
    // True once the program has ended (finished() has been emitted by then).
    bool waitForFinished(int ms);

signals:
    void finished(int exitCode, bool crashed);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ProcessControl
