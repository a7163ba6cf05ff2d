/*
 * Loads real plugin libraries from prepared folders and checks the order, the errors and the
 * settings that the plugin manager gives back. Lifecycle calls are read from a list of
 * "event:name" entries kept as a property on the application object, and the tests take and empty
 * that list between phases. Warnings go to a second list through a message handler that is
 * installed around each test. Each test creates its own manager on the stack, loads a folder, then
 * compares the plugin specs, the error list and both logs with what that folder should give.
 */
#include "buildfolders.h"
#include "signalwait.h"

#include <extensionsystem/iplugin.h>
#include <extensionsystem/pluginmanager.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using ExtensionSystem::PluginManager;
using ExtensionSystem::PluginSpec;

namespace {

// Reads and empties in one step, so each call returns only the entries added since the previous
// one. It needs a live application object, because the list is a property on it.
QStringList takeLog()
{
    const QStringList log = QCoreApplication::instance()->property("pluginLog").toStringList();
    QCoreApplication::instance()->setProperty("pluginLog", QStringList());
    return log;
}

// Keeps the log's order. With event "initialize", the entry "initialize:Base" gives "Base": the
// colon is part of the match, so a longer event name with the same beginning is not picked up, and
// size() + 1 skips it.
QStringList eventsOf(const QStringList &log, const QString &event)
{
    QStringList names;
    for (const QString &entry : log) {
        if (entry.startsWith(event + QLatin1Char(':')))
            names << entry.mid(event.size() + 1);
    }
    return names;
}

// Global because a Qt message handler is a plain function without a context pointer. init()
// empties it before each test.
QStringList s_warnings;

// Messages of other types are dropped while this handler is installed, since nothing passes them
// on.
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        s_warnings.append(message);
}

// An unknown name gives a default-constructed spec, not an error, so a caller should compare the
// name before trusting the other fields.
PluginSpec specNamed(const PluginManager &manager, const QString &name)
{
    const QList<PluginSpec> specs = manager.plugins();
    for (const PluginSpec &spec : specs) {
        if (spec.name == name)
            return spec;
    }
    return {};
}

} // namespace

class tst_PluginManager : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Entries left by the previous test would otherwise be counted in this one.
        takeLog();
        s_warnings.clear();
        qInstallMessageHandler(captureWarnings);
    }
    // Runs after a failed test too; nullptr puts Qt's default handler back.
    void cleanup() { qInstallMessageHandler(nullptr); }
    void dependenciesComeFirst();
    void brokenPluginsAreIsolated_data();
    void brokenPluginsAreIsolated();
    void nonPluginFileIsReported();
    void settingsAreOwned();
};

void tst_PluginManager::dependenciesComeFirst()
{
    PluginManager manager;
    QCOMPARE(PluginManager::instance(), &manager);
    // Connected before loading, so the signal cannot be emitted unseen.
    QSignalSpy done(&manager, &PluginManager::initializationDone);
    manager.setPluginPaths({TestSupport::builtPath(QStringLiteral(TEST_PLUGIN_ROOT "/ordered"))});
    manager.setArguments(QStringLiteral("--UpdateCompleted"));
    manager.loadPlugins();
    QVERIFY(!manager.hasErrors());

    QStringList log = takeLog();
    // Initialisation runs from the dependencies upwards; the second phase runs the other way, so a
    // plugin's dependents have finished theirs before it starts.
    QCOMPARE(eventsOf(log, QStringLiteral("initialize")), QStringList({"Base", "Mid", "App"}));
    QCOMPARE(eventsOf(log, QStringLiteral("extensionsInitialized")), QStringList({"App", "Mid", "Base"}));
    QVERIFY(eventsOf(log, QStringLiteral("delayedInitialize")).isEmpty()); // waits for the event loop
    QVERIFY(TestSupport::waitForSignals(done));
    QCOMPARE(eventsOf(takeLog(), QStringLiteral("delayedInitialize")), QStringList({"App", "Mid", "Base"}));

    const PluginSpec app = specNamed(manager, QStringLiteral("App"));
    QCOMPARE(app.state, PluginSpec::Running);
    QCOMPARE(app.version, QStringLiteral("1.0.0"));
    QCOMPARE(app.category, QStringLiteral("Test"));
    QCOMPARE(app.dependencies, QStringList({"Base", "Mid"}));

    manager.shutdown();
    log = takeLog();
    QCOMPARE(eventsOf(log, QStringLiteral("aboutToShutdown")), QStringList({"App", "Mid", "Base"}));
    QCOMPARE(eventsOf(log, QStringLiteral("destroy")), QStringList({"App", "Mid", "Base"}));
    manager.shutdown(); // a second call does nothing
    QVERIFY(takeLog().isEmpty());
}

// Each row loads the same folder and looks at one plugin in it. The cause is matched as a part of
// the message, not as the whole text.
void tst_PluginManager::brokenPluginsAreIsolated_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cause"); // empty: the plugin runs
    QTest::newRow("healthy") << "Good" << QString();
    QTest::newRow("healthy dependent") << "UsesGood" << QString();
    QTest::newRow("missing dependency") << "NeedsMissing" << "missing dependency \"Nowhere\"";
    QTest::newRow("cycle one") << "CycleOne" << "dependency cycle";
    QTest::newRow("cycle two") << "CycleTwo" << "dependency cycle";
    QTest::newRow("depends on cycle") << "OnCycle" << "dependency \"CycleOne\" failed";
    QTest::newRow("initialize fails") << "Refuses" << "initialization failed: refused on purpose";
    QTest::newRow("depends on failure") << "AfterRefuses" << "dependency \"Refuses\" failed";
}

void tst_PluginManager::brokenPluginsAreIsolated()
{
    QFETCH(QString, name);
    QFETCH(QString, cause);

    PluginManager manager;
    manager.setPluginPaths({TestSupport::builtPath(QStringLiteral(TEST_PLUGIN_ROOT "/broken"))});
    manager.loadPlugins();
    // Holds for the healthy rows too, since the folder also contains the broken plugins.
    QVERIFY(manager.hasErrors());

    const PluginSpec spec = specNamed(manager, name);
    // Rules out the default spec that specNamed() returns for an unknown name.
    QCOMPARE(spec.name, name);
    const QStringList log = takeLog();
    if (cause.isEmpty()) {
        QCOMPARE(spec.state, PluginSpec::Running);
        QVERIFY(!spec.hasError());
        QVERIFY(eventsOf(log, QStringLiteral("extensionsInitialized")).contains(name));
    } else {
        QVERIFY2(spec.errorString.contains(cause), qPrintable(spec.errorString));
        QVERIFY(spec.state != PluginSpec::Running);
        QVERIFY(!eventsOf(log, QStringLiteral("extensionsInitialized")).contains(name));
        const QString prefix = QStringLiteral("Plugin \"%1\"").arg(name);
        // value(0) gives an empty string when no error matches, and the check for the cause then
        // fails with the full list printed.
        const QString error = manager.errors().filter(prefix + QLatin1Char(':')).value(0);
        QVERIFY2(error.contains(cause), qPrintable(manager.errors().join('\n')));
        // The log names the plugin, its file and the cause.
        const QString warning = s_warnings.filter(prefix + QLatin1String(" (")).value(0);
        QVERIFY2(warning.contains(cause) && warning.contains(QLatin1String(".so")), qPrintable(s_warnings.join('\n')));
    }
    // Dependents of a failed plugin are never initialised.
    QVERIFY(!eventsOf(log, QStringLiteral("initialize")).contains(QStringLiteral("AfterRefuses")));
    QVERIFY(!eventsOf(log, QStringLiteral("initialize")).contains(QStringLiteral("OnCycle")));
    manager.shutdown();
}

void tst_PluginManager::nonPluginFileIsReported()
{
    PluginManager manager;
    manager.setPluginPaths({TestSupport::builtPath(QStringLiteral(TEST_PLUGIN_ROOT "/broken"))});
    manager.loadPlugins();
    const QStringList errors = manager.errors();
    // The two filters are chained, so one single entry has to name both the file and the reason.
    QVERIFY2(!errors.filter(QStringLiteral("libgarbage.so")).filter(QStringLiteral("not a plugin library")).isEmpty(),
             qPrintable(errors.join('\n')));
    const QStringList foreign = errors.filter(QStringLiteral("\"Foreign\""));
    QCOMPARE(foreign.size(), 1);
    QVERIFY(foreign.first().contains(QStringLiteral("org.example.other")));
    manager.shutdown();
}

void tst_PluginManager::settingsAreOwned()
{
    // Declared before the manager and therefore destroyed after it.
    QTemporaryDir dir;
    PluginManager manager;
    // The test keeps no pointer to this object and does not delete it.
    PluginManager::setGlobalSettings(new QSettings(dir.filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat));
    PluginManager::globalSettings()->setValue(QStringLiteral("APP/Theme"), QStringLiteral("Dark"));
    PluginManager::globalSettings()->sync();
    QCOMPARE(QSettings(dir.filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat).value(QStringLiteral("APP/Theme")).toString(),
             QStringLiteral("Dark"));
    PluginManager::setGlobalSettings(nullptr);
    QCOMPARE(PluginManager::globalSettings(), nullptr);
}

// Creates a QCoreApplication without a GUI; the log property and the wait for the delayed phase
// both depend on it.
QTEST_GUILESS_MAIN(tst_PluginManager)
#include "tst_pluginmanager.moc"
