#pragma once

#include "extensionsystem_global.h"

#include <QObject>
#include <QString>

namespace ExtensionSystem {

// The entry object of a plugin library. The plugin manager calls initialize() after
// the plugins it depends on, extensionsInitialized() in reverse order once all are
// initialised, then delayedInitialize(), and aboutToShutdown() in reverse order.
class EXTENSIONSYSTEM_EXPORT IPlugin : public QObject
{
    Q_OBJECT
public:
    enum ShutdownFlag { SynchronousShutdown = 0, AsynchronousShutdown = 1 };

    IPlugin();
    ~IPlugin() override;

    // arguments: the host's command-line arguments after the program name, joined by spaces.
    virtual bool initialize(const QString &arguments, QString *errorString) = 0;
    virtual bool extensionsInitialized() { return true; }
    virtual bool delayedInitialize() { return false; }
    // A plugin that returns AsynchronousShutdown emits asynchronousShutdownFinished() when done.
    virtual ShutdownFlag aboutToShutdown() { return SynchronousShutdown; }

signals:
    void asynchronousShutdownFinished();
};

} // namespace ExtensionSystem
