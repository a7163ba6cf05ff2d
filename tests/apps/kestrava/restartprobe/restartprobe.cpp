// Stands in for the application in the host's restart test: each run appends one line
// to the file KESTRAVA_RESTART_PROBE_LOG names (process id, platform, arguments), then
// ends its event loop; the first run asks for a restart first when
// KESTRAVA_RESTART_PROBE_ASK is set, as a confirmed language or theme change does.
#include <extensionsystem/iplugin.h>
#include <processcontrol/programrestart.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

class RestartProbePlugin : public ExtensionSystem::IPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.quorvel.kestrava" FILE "plugin.json")
public:
    bool initialize(const QString &, QString *) override { return true; }
    bool extensionsInitialized() override { return true; }
    bool delayedInitialize() override
    {
        QFile log(QString::fromLocal8Bit(qgetenv("KESTRAVA_RESTART_PROBE_LOG")));
        if (!log.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text))
            qFatal("restart probe: no log");
        const bool firstRun = log.size() == 0;
        log.write(QStringLiteral("run pid=%1 platform=%2 arguments=%3\n")
                      .arg(QCoreApplication::applicationPid())
                      .arg(QGuiApplication::platformName(), QCoreApplication::arguments().mid(1).join(' '))
                      .toUtf8());
        log.close();
        if (firstRun && qEnvironmentVariableIsSet("KESTRAVA_RESTART_PROBE_ASK"))
            ProcessControl::requestRestart();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return true;
    }
};

#include "restartprobe.moc"
