#include "hostoptions.h"

#include <extensionsystem/pluginmanager.h>
#include <processcontrol/programrestart.h>
#include <utils/fileutils.h>
#include <utils/instancestateregistry.h>
#include <utils/settings.h>
#include <utils/translator.h>

#include <QApplication>
#include <QByteArrayList>
#include <QOpenGLContext>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QSettings>
#include <QSocketNotifier>
#include <QTranslator>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

int s_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: wake the event loop.
    [[maybe_unused]] ssize_t n = ::write(s_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the plugins shut down in order.
void installTerminationHandler(QApplication &app)
{
    // Closed on exec: a restart replaces this process and must not inherit it.
    if (::pipe2(s_signalPipe, O_CLOEXEC) != 0)
        return;
    auto *notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(s_signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// No window of the program draws with OpenGL, yet on X11 Qt sets OpenGL up when the first
// window is made: it loads the GL driver, which on a software renderer costs more than the
// rest of the way to the window. Left off unless the user's environment chooses an
// integration; the variable is gone again once Qt has read it, so programs started from
// here (the minibar helper, the sequence editor) choose for themselves.
class WithoutGlIntegration
{
public:
    WithoutGlIntegration()
        : m_set(!qEnvironmentVariableIsSet(kVariable))
    {
        if (m_set)
            qputenv(kVariable, "none");
    }

    // After the application object exists: makes Qt read the variable now.
    void settle()
    {
        if (!m_set)
            return;
        QOpenGLContext::supportsThreadedOpenGL();
        qunsetenv(kVariable);
        m_set = false;
    }

private:
    static constexpr const char *kVariable = "QT_XCB_GL_INTEGRATION";
    bool m_set;
};

// Reading the system's font configuration and listing its fonts is the longest single
// step before the first window can be laid out. Qt guards its font database with a lock
// of its own, so a second thread reads it while this one loads the plugins; the first
// text measured waits for it when it is not done yet. Made once the application object
// exists (the database needs its platform layer) and joined before that object goes.
class FontDatabaseReader
{
public:
    FontDatabaseReader()
        : m_thread([] { const QFontDatabase database; })
    {
    }
    ~FontDatabaseReader() { m_thread.join(); }

private:
    std::thread m_thread;
};

// The whole run of the application; `program` is set to the program's own path.
int runApplication(int &argc, char *argv[], QString *program)
{
    WithoutGlIntegration withoutGl;
    QApplication app(argc, argv);
    withoutGl.settle();
    const FontDatabaseReader fontDatabase;
    ExtensionSystem::PluginManager::markStartup(QStringLiteral("application"));
    *program = QCoreApplication::applicationFilePath();
    // The program ends when the user closes the main window, not when this process has no
    // window left: with the minibar shown, the only window on screen is the helper's.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrava"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    const HostOptions options = parseHostOptions(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "kestrava: %s\n", qPrintable(options.error));
        return 2;
    }
    app.setProperty("Kestrava.RestoreLastDeviceConnection", options.restoreLastDeviceConnection);
    app.setProperty("Kestrava.SuppressStartupUsbAutoSelect", options.suppressStartupUsbAutoSelect);
    // The other running instances see this one, and it sees them, until its window goes.
    using Utils::InstanceStateRegistry;
    if (!InstanceStateRegistry::join(InstanceStateRegistry::defaultFolder()))
        qWarning("kestrava: other running instances cannot be told of this one");
    struct Leave {
        ~Leave()
        {
            InstanceStateRegistry::leave();
            InstanceStateRegistry::waitForWrites();
        }
    } leave;
    // As counted at the join, not later: of copies started together, exactly one then
    // counts no other.
    app.setProperty("Kestrava.OtherInstanceCount", options.otherInstanceCount >= 0
                                                       ? options.otherInstanceCount
                                                       : InstanceStateRegistry::otherInstanceCountAtJoin());

    const QDir appDir(QCoreApplication::applicationDirPath());
    const QString configDir = Utils::FileUtils::configurationPath();
    QDir().mkpath(configDir);

    // The device connection offered at start; the plugins read and record it.
    Utils::Settings deviceSettings(configDir + QStringLiteral("/Device.ini"));
    ExtensionSystem::PluginManager pluginManager;
    auto *globalSettings = new QSettings(configDir + QStringLiteral("/Settings.ini"), QSettings::IniFormat);
    ExtensionSystem::PluginManager::setGlobalSettings(globalSettings);

    // The language stored by the language menu, with its texts from the translation
    // table in the configuration folder (the minibar helper reads the same table).
    // English too reads the table, for the display forms of its keys.
    const QString language = globalSettings->value(QStringLiteral("APP/Language")).toString();
    auto *translator = new Utils::Translator(&app);
    if (!language.isEmpty())
        translator->setCurrentLanguage(language);
    translator->loadFile(Utils::Translator::tablePath(), translator->currentLanguage());
    QCoreApplication::installTranslator(translator);
    // Qt's own texts (standard buttons, file dialogs), as the minibar helper has them.
    auto *qtTranslator = new QTranslator(&app);
    translator->loadQtTranslation(qtTranslator);
    QCoreApplication::installTranslator(qtTranslator);
    ExtensionSystem::PluginManager::setSettings(
        new QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvel"), QStringLiteral("Kestrava")));
    pluginManager.setPluginPaths({options.pluginPath.isEmpty() ? appDir.absoluteFilePath(QStringLiteral("plugins"))
                                                               : options.pluginPath});
    pluginManager.setArguments(options.pluginArguments.join(QLatin1Char(' ')));

    installTerminationHandler(app);
    ExtensionSystem::PluginManager::markStartup(QStringLiteral("settings and translations"));
    pluginManager.loadPlugins();

    const QList<ExtensionSystem::PluginSpec> specs = pluginManager.plugins();
    const bool anyRunning = std::any_of(specs.cbegin(), specs.cend(), [](const ExtensionSystem::PluginSpec &spec) {
        return spec.state == ExtensionSystem::PluginSpec::Running;
    });
    if (!anyRunning) {
        std::fprintf(stderr, "kestrava: no plugin could be started from %s\n",
                     qPrintable(pluginManager.pluginPaths().join(QLatin1String(", "))));
        pluginManager.shutdown();
        return 1;
    }

    const int status = app.exec();
    pluginManager.shutdown();
    ExtensionSystem::PluginManager::setSettings(nullptr);
    ExtensionSystem::PluginManager::setGlobalSettings(nullptr);
    return status;
}

// The threads of this process other than the calling one, by name. Every thread the
// program started is joined before main returns: the leak checker that runs at exit
// stops every thread there is, and one still running can make it fail. Qt's D-Bus
// thread (its accessibility bridge on X11 starts it) is not counted: Qt joins it as
// its library ends, before the leak checker runs.
QStringList otherThreads()
{
    QStringList names;
    const QString self = QString::number(::gettid());
    const QDir tasks(QStringLiteral("/proc/self/task"));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (id == self || !comm.open(QIODevice::ReadOnly)) // gone meanwhile
            continue;
        const QString name = QString::fromUtf8(comm.readAll().trimmed());
        if (name != QLatin1String("QDBusConnection"))
            names << name;
    }
    return names;
}

// A thread just joined may still be listed for a moment while the system removes it:
// only one still there after a second counts.
QStringList threadsLeftRunning()
{
    QElapsedTimer clock;
    clock.start();
    QStringList others = otherThreads();
    while (!others.isEmpty() && clock.elapsed() < 1000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        others = otherThreads();
    }
    return others;
}

} // namespace

int main(int argc, char *argv[])
{
    ExtensionSystem::PluginManager::markStartup(QStringLiteral("main"));
    // As given, before Qt takes its own options out: a restart passes them all again.
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);

    QString program;
    int status = runApplication(argc, argv, &program);
    // Set by the tests that end the program as a user does: a thread left running
    // fails them, whatever else the run did.
    if (qEnvironmentVariableIsSet("KESTRAVA_FAIL_ON_THREADS_AT_EXIT")) {
        const QStringList others = threadsLeftRunning();
        if (!others.isEmpty()) {
            std::fprintf(stderr, "kestrava: %d threads still running at exit: %s\n", int(others.size()),
                         qPrintable(others.join(QLatin1String(", "))));
            if (status == 0)
                status = 70;
        }
    }
    // A restart the application asked for (a language or theme change): the program
    // runs again in this process, once; any other end stays an end.
    if (status == 0 && ProcessControl::restartRequested() && !program.isEmpty()) {
        ProcessControl::cancelRestartRequest();
        std::fflush(stdout);
        std::fflush(stderr);
        QString error;
        if (!ProcessControl::replaceProcess(program, arguments, &error)) {
            std::fprintf(stderr, "kestrava: the restart failed: %s\n", qPrintable(error));
            return 1;
        }
    }
    return status;
}
