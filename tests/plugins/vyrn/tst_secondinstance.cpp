#include "buildfolders.h"
#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <core/devicemanager/devicemanager.h>
#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <extensionsystem/pluginmanager.h>
#include <utils/instancestateregistry.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMap>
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

// The session state each running copy publishes in the instances folder, by process id:
// whether it holds an instrument open.
QMap<qint64, int> publishedStates()
{
    QMap<qint64, int> states;
    const QDir folder(InstanceStateRegistry::defaultFolder());
    for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        const QJsonObject record = QJsonDocument::fromJson(fileBytes(folder.filePath(name))).object();
        states.insert(record.value(QStringLiteral("pid")).toVariant().toLongLong(),
                      record.value(QStringLiteral("state")).toInt());
    }
    return states;
}

void recordLastConnection(const QString &deviceIni, quint16 port)
{
    QFile file(deviceIni);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QStringLiteral("[Device]\nInterface=eth\nAddress=127.0.0.1\nPort=%1\n").arg(port).toUtf8());
}

// The program in a process of its own, offscreen, with a user folder of its own (the
// window's layout is saved there as it closes), its output gathered.
class Program
{
public:
    Program()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_userConfig.path());
        // The step "show" ends the start-up, the device choices included.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("*.debug=false;kestrava.startup.debug=true"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { output += m_process.readAll(); });
    }

    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kProgramWaitMs);
        }
    }

    void start() { m_process.start(TestSupport::builtPath(QStringLiteral(KESTRAVA_HOST)), {"-platform", "offscreen"}); }

    bool started() { return m_userConfig.isValid() && m_process.waitForStarted(kProgramWaitMs); }

    bool shown() const
    {
        static const QRegularExpression step(QStringLiteral("startup [0-9.]+ [0-9.]+ show\n"));
        return step.match(QString::fromUtf8(output)).hasMatch();
    }

    bool running() const { return m_process.state() == QProcess::Running; }
    // Its session state as its record publishes it; 0 without a record.
    int publishedState() const { return publishedStates().value(m_process.processId()); }

    // Ends as on SIGTERM; true when it ended well.
    bool terminate()
    {
        m_process.terminate();
        return m_process.waitForFinished(kProgramWaitMs) && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == 0;
    }

    QByteArray output;

private:
    QTemporaryDir m_userConfig;
    QProcess m_process;
};

} // namespace

// Two instances of the program on one machine, one instrument over Ethernet, which each
// has as its last connection: one after the other (the first is this process, the plugins
// loaded as the host loads them), or both started at once.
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
        recordLastConnection(deviceIni, instrument.emu.port);
        const QByteArray recorded = fileBytes(deviceIni);
        QVERIFY(!recorded.isEmpty());

        Program second;
        second.start();
        QVERIFY(second.started());
        QVERIFY2(QTest::qWaitFor([&] { return second.shown() || !second.running(); }, kProgramWaitMs),
                 second.output.constData());
        QVERIFY2(second.running(), second.output.constData());
        QCOMPARE(second.publishedState(), int(InstanceStateRegistry::Idle));
        QCOMPARE(InstanceStateRegistry::otherInstanceCount(), 1);

        // The second has gone through its start and its end: the first's link and output
        // stay, and nothing is recorded as the last connection.
        QVERIFY2(second.terminate(), second.output.constData());
        QCOMPARE(instrument.emu.server.connectionsAccepted(), accepted);
        QVERIFY(DeviceManager::currentDeviceIsOpen(device));
        QCOMPARE(outputOffRecords(emulated, outputsBefore), 0L);
        QCOMPARE(PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toInt(), 1);
        QCOMPARE(fileBytes(deviceIni), recorded);
        QCOMPARE(InstanceStateRegistry::otherInstanceCount(), 0); // it left as it ended
    }

    // Two copies started at the same moment with the instrument as their last connection:
    // one restores it, the other leaves it to that one.
    void oneOfTwoStartedTogetherConnects()
    {
        EmulatedInstrument instrument;
        recordLastConnection(QDir(qEnvironmentVariable("KESTRAVA_CONFIGURATION_DIR")).filePath("Device.ini"),
                             instrument.emu.port);
        Program first, second;
        first.start();
        second.start();
        QVERIFY(first.started() && second.started());
        QVERIFY2(QTest::qWaitFor([&] { return (first.shown() || !first.running())
                                              && (second.shown() || !second.running()); },
                                 kProgramWaitMs),
                 first.output + second.output);
        QVERIFY2(first.running() && second.running(), first.output + second.output);

        // The one that restored has the instrument open; the other holds none.
        const int attached = InstanceStateRegistry::EthernetAttached;
        QVERIFY2(QTest::qWaitFor([&] { return first.publishedState() == attached || second.publishedState() == attached
                                              || !first.running() || !second.running(); },
                                 kProgramWaitMs),
                 first.output + second.output);
        Program &restorer = first.publishedState() == attached ? first : second;
        Program &other = &restorer == &first ? second : first;
        QCOMPARE(restorer.publishedState(), attached);
        QCOMPARE(other.publishedState(), int(InstanceStateRegistry::Idle));
        // Over the other's whole run one client reached the instrument: a second would have
        // replaced the first.
        QVERIFY2(other.terminate(), other.output.constData());
        QCOMPARE(instrument.emu.server.connectionsAccepted(), 1);
        QCOMPARE(restorer.publishedState(), attached);
        QVERIFY2(restorer.terminate(), restorer.output.constData());
    }
};

QTEST_MAIN(tst_SecondInstance)
#include "tst_secondinstance.moc"
