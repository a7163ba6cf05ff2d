#include "buildfolders.h"
#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <core/devicemanager/devicemanager.h>
#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <extensionsystem/pluginmanager.h>
#include <utils/instancestateregistry.h>

#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Core;
using CoreTest::userSets;
using Utils::InstanceStateRegistry;

namespace {

// What a start or an end of the program may take on a loaded machine running the sanitizer build.
constexpr int kProgramWaitMs = 60000;

// Output records with RF off among those the instrument received from index `from` on.
long outputOffRecords(const emulator::InstrumentCore &core, size_t from)
{
    const auto output = Records(core, kOutputCommand);
    return long(std::count_if(output.begin() + long(std::min(from, output.size())), output.end(),
                              [](const auto &record) { return record[42] == 0; }));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Two instances of the program on one machine, one instrument: the first (this process,
// the plugins loaded as the host loads them) transmits on it over Ethernet, the second
// (the program itself) starts with that instrument as its last connection.
class tst_SecondInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void leavesTheFirstInstrumentAlone()
    {
        EmulatedInstrument instrument;
        emulator::InstrumentCore &emulated = instrument.emu.core;
        const QString registry = InstanceStateRegistry::defaultFolder();
        QVERIFY(InstanceStateRegistry::join(registry));
        const auto leave = qScopeGuard([] { InstanceStateRegistry::leave(); });

        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
        ExtensionSystem::PluginManager pluginManager;
        pluginManager.setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
        pluginManager.loadPlugins();
        const auto shutdown = qScopeGuard([&] {
            userSets("RF", 0);
            pluginManager.shutdown();
        });
        IManualEthDeviceFactory *factory = DeviceManager::manualEthDeviceFactory();
        QVERIFY(factory);
        QString error;
        IDevice *device = factory->createManualEthDevice("127.0.0.1", instrument.emu.port, 2000, &error);
        QVERIFY2(device, qPrintable(error));
        QVERIFY(switchTo(device));
        userSets("RF", 1);
        QTRY_VERIFY_WITH_TIMEOUT(!Records(emulated, kOutputCommand).empty()
                                     && Records(emulated, kOutputCommand).back()[42] != 0,
                                 kProgramWaitMs);
        const int accepted = instrument.emu.server.connectionsAccepted();
        const size_t outputsBefore = Records(emulated, kOutputCommand).size();

        // The configuration folder is the installation's, shared by both: the first has
        // recorded the instrument there (in lower case, which a recording would not write).
        const QString deviceIni = QDir(qEnvironmentVariable("KESTRAVA_CONFIGURATION_DIR")).filePath("Device.ini");
        {
            QFile file(deviceIni);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QStringLiteral("[Device]\nInterface=eth\nAddress=127.0.0.1\nPort=%1\n")
                           .arg(instrument.emu.port)
                           .toUtf8());
        }
        const QByteArray recorded = fileBytes(deviceIni);

        QTemporaryDir userConfig; // the window's layout, saved as it closes
        QVERIFY(userConfig.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), userConfig.path());
        // The step "show" ends the start-up, the device choices included.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("*.debug=false;kestrava.startup.debug=true"));
        QProcess second;
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        connect(&second, &QProcess::readyRead, this, [&] { output += second.readAll(); });
        second.start(TestSupport::builtPath(QStringLiteral(KESTRAVA_HOST)), {"-platform", "offscreen"});
        const auto stopSecond = qScopeGuard([&] {
            if (second.state() != QProcess::NotRunning) {
                second.kill();
                second.waitForFinished(kProgramWaitMs);
            }
        });
        QVERIFY(second.waitForStarted(kProgramWaitMs));
        static const QRegularExpression shown(QStringLiteral("startup [0-9.]+ [0-9.]+ show\n"));
        QVERIFY2(QTest::qWaitFor([&] { return shown.match(QString::fromUtf8(output)).hasMatch()
                                              || second.state() == QProcess::NotRunning; },
                                 kProgramWaitMs),
                 output.constData());
        QVERIFY2(second.state() == QProcess::Running, output.constData());
        QVERIFY2(output.contains("Plugin: skip last ETH restore because another instance is active"),
                 output.constData());
        QCOMPARE(InstanceStateRegistry::otherInstanceCount(), 1);

        // The second has gone through its start and its end: the first's link and output
        // stay, and nothing is recorded as the last connection.
        second.terminate();
        QVERIFY(second.waitForFinished(kProgramWaitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == 0, output.constData());
        QCOMPARE(instrument.emu.server.connectionsAccepted(), accepted);
        QVERIFY(DeviceManager::currentDeviceIsOpen(device));
        QCOMPARE(outputOffRecords(emulated, outputsBefore), 0L);
        QCOMPARE(PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toInt(), 1);
        QCOMPARE(fileBytes(deviceIni), recorded);
        QCOMPARE(InstanceStateRegistry::otherInstanceCount(), 0); // it left as it ended
    }
};

QTEST_MAIN(tst_SecondInstance)
#include "tst_secondinstance.moc"
