#include "coreservicesfixture.h"
#include "signalwait.h"
#include "vyrnrig.h"

#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <core/businesses/panel.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/shell/deviceinfowidget.h>
#include <core/shell/mainwindow.h>
#include <core/txpipeline/txapplytypes.h>
#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/switchbutton.h>
#include <extensionsystem/pluginmanager.h>
#include <wavfixtures/wavfixtures.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace Core;
using Core::Internal::CommonDeviceProfile;
using Core::Internal::MainWindow;

namespace {

constexpr int kBusTimeoutMs = 200;
constexpr int kPollMs = 100;
// What a loaded two-core machine may add to a bound measured on the wall clock.
constexpr int kSlackMs = 1500;

// Connections the emulator's port holds, as `ss` lists them at the instrument: served,
// queued or closed by the client but not yet by the instrument. -1 without /proc.
int connectionsAt(quint16 port)
{
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 4)
            continue;
        const QByteArray local = fields.at(1);
        const quint16 localPort = local.mid(local.lastIndexOf(':') + 1).toUShort(nullptr, 16);
        const QByteArray state = fields.at(3);
        if (localPort == port && state != "0A" && state != "06") // not listening, not TIME_WAIT
            ++count;
    }
    return count;
}

// The output state of the latest output record the instrument received: RF and modulation.
QPair<int, int> lastOutput(const emulator::InstrumentCore &core)
{
    const auto output = Records(core, kOutputCommand);
    if (output.empty())
        return {-1, -1};
    return {output.back()[42], output.back()[43]};
}

// Records every message (and keeps the test's output quiet).
struct MessageLog
{
    MessageLog() { previous = qInstallMessageHandler(&MessageLog::handle); }
    ~MessageLog() { qInstallMessageHandler(previous); }
    static void handle(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        QMutexLocker locker(&mutex());
        lines().append(text);
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    bool contains(const QString &part) const
    {
        QMutexLocker locker(&mutex());
        for (const QString &line : lines())
            if (line.contains(part, Qt::CaseInsensitive))
                return true;
        return false;
    }
    QtMessageHandler previous = nullptr;
};

// How late a GUI-thread timer fires at worst, measured while it runs.
class TimerWatch : public QObject
{
public:
    TimerWatch()
    {
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            m_worstLateMs = qMax(m_worstLateMs, now - m_last - kTickMs);
            m_last = now;
            if (m_probe)
                m_probe();
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 worstLateMs() const { return m_worstLateMs; }
    std::function<void()> m_probe;

private:
    static constexpr int kTickMs = 20;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worstLateMs = 0;
};

// The application as the host runs it, with a short status poll and a short bus time-out,
// connected to the emulated instrument.
struct RunningApplication
{
    RunningApplication()
    {
        DeviceManager::Timing timing;
        timing.statusPollMs = kPollMs;
        manager = std::make_unique<DeviceManager>(nullptr, timing);
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
        plugins = std::make_unique<ExtensionSystem::PluginManager>();
        plugins->setPluginPaths({QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR)});
        plugins->loadPlugins();
    }
    ~RunningApplication() { shutDown(); }

    void shutDown()
    {
        if (plugins)
            plugins->shutdown();
        plugins.reset();
        manager.reset();
    }

    bool connect(quint16 port)
    {
        IManualEthDeviceFactory *factory = DeviceManager::manualEthDeviceFactory();
        QString error;
        IDevice *device = factory ? factory->createManualEthDevice("127.0.0.1", port, kBusTimeoutMs, &error) : nullptr;
        if (!device)
            return false;
        DeviceManager::registerDevice(device);
        QSignalSpy switched(manager.get(), &DeviceManager::deviceSwitchFinished);
        DeviceManager::setCurrentDevice(device);
        // A loaded machine running the sanitizer build takes its time to open.
        return TestSupport::waitForSignals(switched, 1, 30000) && switched.last().at(1).toBool();
    }

    QLabel *stateLabel() const
    {
        return MainWindow::instance()->deviceInfoWidget()->findChild<QLabel *>(QStringLiteral("deviceState"));
    }

    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<ExtensionSystem::PluginManager> plugins;
};

} // namespace

class tst_HungInstrument : public QObject
{
    Q_OBJECT

private slots:
    // A frozen instrument: each poll gives up after its first query times out, the
    // instrument reads as not responding, and it keeps a single connection; once it
    // answers again the next poll reads it again.
    void aPollOfAFrozenInstrumentIsBoundedAndKeepsOneConnection()
    {
        if (connectionsAt(0) < 0)
            QSKIP("needs /proc/net/tcp");
        Rig rig;
        QVERIFY(rig.device.configureManualEthTarget("127.0.0.1", rig.emu.port, kBusTimeoutMs));
        QString error;
        QVERIFY2(rig.device.open(&error), qPrintable(error));
        rig.device.updateRealTimeStatus();
        DeviceRealTimeStatus status;
        rig.device.getRealTimeStatus(status);
        QVERIFY(status.responding);
        QCOMPARE(connectionsAt(rig.emu.port), 1);

        rig.emu.server.setFrozen(true);
        for (int poll = 0; poll < 4; ++poll) {
            QElapsedTimer clock;
            clock.start();
            rig.device.updateRealTimeStatus();
            const qint64 took = clock.elapsed();
            // The bus time-out, plus a handshake where the link is rebuilt.
            QVERIFY2(took < 2 * kBusTimeoutMs + kSlackMs, qPrintable(QString::number(took)));
            status = DeviceRealTimeStatus();
            rig.device.getRealTimeStatus(status);
            QVERIFY(status.connected);
            QVERIFY(!status.responding);
            QCOMPARE(status.temperature, -100.0); // nothing read now
            if (poll == 0)
                QCOMPARE(status.warnningCode, 10);
            QVERIFY2(connectionsAt(rig.emu.port) <= 1, qPrintable(QString::number(connectionsAt(rig.emu.port))));
        }

        rig.emu.server.setFrozen(false);
        for (int poll = 0; poll < 5 && !status.responding; ++poll) {
            rig.device.updateRealTimeStatus();
            status = DeviceRealTimeStatus();
            rig.device.getRealTimeStatus(status);
        }
        QVERIFY(status.responding);
        QVERIFY(status.connected);
        QVERIFY(status.temperature > -100.0);
        QCOMPARE(connectionsAt(rig.emu.port), 1);
    }

    // A reference clock reading needs three answers; whichever of them never comes, the
    // reading fails and the one held before stays.
    void aQueryThatIsNotAnsweredFailsItsCaller_data()
    {
        QTest::addColumn<int>("answered");
        QTest::newRow("clock") << 0;
        QTest::newRow("clock monitor") << 1;
        QTest::newRow("lock flags") << 2;
    }
    void aQueryThatIsNotAnsweredFailsItsCaller()
    {
        QFETCH(int, answered);
        Rig rig;
        QVERIFY(rig.device.configureManualEthTarget("127.0.0.1", rig.emu.port, kBusTimeoutMs));
        QString error;
        QVERIFY2(rig.device.open(&error), qPrintable(error));
        IDevice::ReferenceClockState before;
        QVERIFY(rig.device.queryReferenceClock(&before));

        rig.emu.core.injectFault({Fault::Drop, emulator::kOpTransact, answered, 1, 0});
        IDevice::ReferenceClockState reading = before;
        reading.frequency = -1;
        QVERIFY(!rig.device.queryReferenceClock(&reading));
        QCOMPARE(reading.frequency, -1.0);

        IDevice::ReferenceClockState after;
        QVERIFY(rig.device.queryReferenceClock(&after));
        QCOMPARE(after.frequency, before.frequency);
    }

    // What the GUI thread reads from the driver comes from snapshots: none of it waits
    // for the device mutex, which a poll or a send holds across instrument I/O.
    void guiReadsNeverWaitForTheDeviceMutex()
    {
        Rig rig;
        QString error;
        QVERIFY2(rig.device.open(&error), qPrintable(error));
        rig.device.updateRealTimeStatus();

        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        std::thread holder([&] {
            QMutexLocker locker(&rig.device.deviceMutex());
            held = true;
            QElapsedTimer clock;
            clock.start();
            while (!release && clock.elapsed() < 10000)
                std::this_thread::yield();
        });
        while (!held)
            std::this_thread::yield();

        TestDevice &d = rig.device;
        IDevice::Level level = IDevice::Error;
        const QList<QPair<const char *, std::function<void()>>> reads = {
            {"name", [&] { d.name(); }},
            {"deviceInfo", [&] { d.deviceInfo(); }},
            {"capabilities", [&] { d.capabilities(); }},
            {"isOpen", [&] { d.isOpen(); }},
            {"ethEndpoint", [&] { d.ethEndpoint(nullptr, nullptr); }},
            {"getRealTimeStatus", [&] { DeviceRealTimeStatus s; d.getRealTimeStatus(s); }},
            {"refClockSourceSpecs", [&] { d.refClockSourceSpecs(); }},
            {"loModeSpecs", [&] { d.loModeSpecs(); }},
            {"rfPortSpecs", [&] { d.rfPortSpecs(); }},
            {"triggerSourceSpecs", [&] { d.triggerSourceSpecs(); }},
            {"sysClockOutSpecs", [&] { d.sysClockOutSpecs(); }},
            {"queryFanMode", [&] { FanMode m; d.queryFanMode(&m); }},
            {"queryFanAutoThresholdCelsius", [&] { float c; d.queryFanAutoThresholdCelsius(&c); }},
            {"queryLowPowerEnabled", [&] { bool on; d.queryLowPowerEnabled(&on); }},
            {"queryGpioState", [&] { quint16 bits; int lines; d.queryGpioState(&bits, &lines); }},
            {"txLevelUnlevelActive", [&] { d.txLevelUnlevelActive(); }},
            {"translateErrorCode", [&] { d.translateErrorCode(-8, level); }},
            {"translateShortStrOfWarningCode", [&] { d.translateShortStrOfWarningCode(10); }},
            {"warningCategory", [&] { d.warningCategory(10); }},
            {"previewCarrierPlan",
             [&] {
                 TxCarrierPlanContext carrier;
                 carrier.kind = CarrierPlanKind::FScan;
                 TxCommonSettings settings;
                 d.previewCarrierPlan(&carrier, &settings, nullptr);
             }},
        };
        QStringList waited;
        for (const auto &read : reads) {
            QElapsedTimer clock;
            clock.start();
            read.second();
            if (clock.elapsed() > 50)
                waited << QStringLiteral("%1 (%2 ms)").arg(QLatin1String(read.first)).arg(clock.elapsed());
        }
        release = true;
        holder.join();
        QVERIFY2(waited.isEmpty(), qPrintable(waited.join(QStringLiteral(", "))));
    }

    // The application with the instrument frozen: the GUI thread keeps turning, the bar
    // says so within one poll, the instrument holds one connection, and all comes back
    // by itself when it answers again.
    void theWindowKeepsAnsweringWhileTheInstrumentIsFrozen()
    {
        if (connectionsAt(0) < 0)
            QSKIP("needs /proc/net/tcp");
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument instrument;
        RunningApplication app;
        QVERIFY(MainWindow::instance());
        QVERIFY(app.connect(instrument.emu.port));
        QLabel *state = app.stateLabel();
        QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));
        const QString notResponding = QStringLiteral("Not responding ETH 127.0.0.1:%1").arg(instrument.emu.port);

        TimerWatch watch;
        int worstConnections = 0;
        watch.m_probe = [&] { worstConnections = qMax(worstConnections, connectionsAt(instrument.emu.port)); };
        QSignalSpy polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);

        instrument.emu.server.setFrozen(true);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), notResponding, 10000);
        // One poll interval and one time-out, on a loaded machine.
        QVERIFY2(clock.elapsed() < kPollMs + 2 * kBusTimeoutMs + kSlackMs, qPrintable(QString::number(clock.elapsed())));
        // Polls go on while it stays frozen; each ends at its first time-out.
        polled.clear();
        QVERIFY(TestSupport::waitForSignals(polled, 8, 20000));
        QCOMPARE(state->text(), notResponding);
        QVERIFY2(watch.worstLateMs() <= 200, qPrintable(QString::number(watch.worstLateMs())));
        QVERIFY2(worstConnections <= 1, qPrintable(QString::number(worstConnections)));

        instrument.emu.server.setFrozen(false);
        QTRY_COMPARE_WITH_TIMEOUT(state->property("deviceConnectionState").toString(), QStringLiteral("connected"), 10000);
        QVERIFY(DeviceManager::currentDeviceIsOpen());
        QCOMPARE(connectionsAt(instrument.emu.port), 1);
        QVERIFY2(watch.worstLateMs() <= 200, qPrintable(QString::number(watch.worstLateMs())));
    }

    // Edits made while the instrument hangs fail; once it answers again it gets what the
    // window shows, within a poll, with no further edit. The same while streaming.
    void editsMadeWhileFrozenReachTheInstrumentOnceItAnswers_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::newRow("carrier") << false;
        QTest::newRow("streaming") << true;
    }
    void editsMadeWhileFrozenReachTheInstrumentOnceItAnswers()
    {
        QFETCH(bool, streaming);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument instrument;
        RunningApplication app;
        QVERIFY(app.connect(instrument.emu.port));
        QLabel *state = app.stateLabel();
        QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));

        CoreTest::userSets("Center", 1.5e9);
        QTemporaryDir folder;
        IBusiness *business = nullptr;
        if (streaming) {
            business = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
            QVERIFY(business);
            BusinessManager::setCurrentEntryBusiness(business);
            QVector<qint16> words(2000000);
            for (int i = 0; i < words.size(); ++i)
                words[i] = qint16((i * 13) % 30000 - 15000);
            const QString file = folder.filePath(QStringLiteral("a.wav"));
            WavFixtures::writeFile(file, WavFixtures::plainIqWav(1000000, words));
            CoreTest::userSets("Streaming_SampleRate", 1e6);
            CoreTest::userSets("Streaming_FileList", QStringList{file});
        }
        CoreTest::userSets("RF", 1);
        if (streaming) {
            business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
            QTRY_VERIFY_WITH_TIMEOUT(instrument.emu.core.streamedSampleBytes() > 100000, 10000);
        } else {
            QTRY_VERIFY(instrument.lastCarrier().first == 1.5e9 && lastOutput(instrument.emu.core).first == 1);
        }

        instrument.emu.server.setFrozen(true);
        QSignalSpy applied(CommonDeviceProfile::instance(), &CommonDeviceProfile::deviceConfigurationDone);
        CoreTest::userSets("Center", 2e9);
        CoreTest::userSets("RF", 0);
        // The apply of the window's state fails while it hangs, and the bar says it hangs.
        QTRY_VERIFY_WITH_TIMEOUT(!applied.isEmpty() && !applied.last().at(0).toString().isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(state->text().startsWith(QStringLiteral("Not responding")), 10000);
        QCOMPARE(instrument.lastCarrier().first, 1.5e9);

        instrument.emu.server.setFrozen(false);
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(
            instrument.lastCarrier().first == 2e9 && lastOutput(instrument.emu.core) == qMakePair(0, 0), 10000);
        // Answered within a poll interval and a time-out, on a loaded machine.
        QVERIFY2(clock.elapsed() < kPollMs + 2 * kBusTimeoutMs + kSlackMs, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));
        if (business)
            BusinessManager::setEntryBusinessSelected(business, false);
    }

    // Closing while the instrument is frozen ends within seconds, the I/O thread by
    // itself: a bus call blocked on it is cut short, nothing is terminated.
    void closingWhileFrozenEndsWithinSeconds_data()
    {
        QTest::addColumn<bool>("waitForTheBar");
        QTest::newRow("during the first poll") << false;
        QTest::newRow("once not responding") << true;
    }
    void closingWhileFrozenEndsWithinSeconds()
    {
        QFETCH(bool, waitForTheBar);
        EmulatedInstrument instrument;
        MessageLog log;
        QElapsedTimer clock;
        {
            RunningApplication app;
            QVERIFY(app.connect(instrument.emu.port));
            instrument.emu.server.setFrozen(true);
            if (waitForTheBar)
                QTRY_VERIFY_WITH_TIMEOUT(app.stateLabel()->text().startsWith(QStringLiteral("Not responding")), 10000);
            clock.start();
            app.shutDown();
        }
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!log.contains(QStringLiteral("terminat")));
        instrument.emu.server.setFrozen(false);
    }
};

QTEST_MAIN(tst_HungInstrument)
#include "tst_hunginstrument.moc"
