#include "coreservicesfixture.h"
#include "minibarhelperfixture.h"
#include "runningclock.h"
#include "signalwait.h"
#include "vyrnrig.h"

#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <core/businesses/panel.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/deviceruntimeprofilecoordinator.h>
#include <core/minibar/minibarhelpercontroller.h>
#include <core/shell/deviceinfowidget.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowdevicecontroller.h>
#include <core/txpipeline/devicefeatureids.h>
#include <core/txpipeline/txapplytypes.h>
#include <core/txpipeline/txsessionservice.h>
#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/messagedialog.h>
#include <controls/switchbutton.h>
#include <extensionsystem/pluginmanager.h>
#include <vyrn/streaming/streamingbussiness.h>
#include <wavfixtures/wavfixtures.h>

#include <minibarclient.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <optional>

using namespace Core;
using Core::Internal::CommonDeviceProfile;
using Core::Internal::MainWindow;

namespace {

constexpr int kBusTimeoutMs = 200;
constexpr int kPollMs = 100;
// What a loaded two-core machine may add to a bound measured on the wall clock.
constexpr int kSlackMs = 1500;
// A time-out that leaves a stream's three undelivered blocks, its end, well apart from its first.
constexpr int kStreamBusTimeoutMs = 500;
// More than a stream's blocks the link can hold while the instrument is frozen: three.
constexpr quint64 kLinkHeldBytes = 3 * 8000000;
// The GUI thread's tests freeze calls this long: a GUI thread that waited for one would
// stall far longer than a loaded machine running the sanitizer build delays a timer.
constexpr int kStallingTimeoutMs = 2000;
constexpr int kGuiStallBoundMs = kStallingTimeoutMs / 2;
// Losses: the poll as the program runs it, and a bus time-out that leaves a call cut short
// well before the next poll, so what comes next (an edit, the poll) meets the link out of step.
constexpr int kLossBusTimeoutMs = 200;
constexpr int kLossPollMs = 500;
// Five connect attempts of 40 ms: a return 50 to 150 ms after the loss falls within them.
constexpr int kLoopBusTimeoutMs = 200;

// Connections the emulator's port holds, as `ss` lists them at the instrument: served,
// queued or closed by the client but not yet by the instrument. -1 without /proc.
int connectionsAt(quint16 port)
{
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The table is read in pieces: while other sockets come and go, one connection can be
    // listed more than once, so connections are told apart by their peer.
    QSet<QByteArray> peers;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 4)
            continue;
        const QByteArray local = fields.at(1);
        const quint16 localPort = local.mid(local.lastIndexOf(':') + 1).toUShort(nullptr, 16);
        const QByteArray state = fields.at(3);
        if (localPort == port && state != "0A" && state != "06") // not listening, not TIME_WAIT
            peers.insert(fields.at(2));
    }
    return peers.size();
}

// The output state of the latest output record the instrument received: RF and modulation.
// The blocks the current device counts as not delivered in its stream: past three in a row,
// a stream used to end.
quint32 underrunsOf()
{
    const DeviceLease device = DeviceManager::leaseCurrentDevice();
    if (!device)
        return 0;
    DeviceRealTimeStatus status;
    device->getRealTimeStatus(status);
    return status.underruns;
}

QPair<int, int> lastOutput(const emulator::InstrumentCore &core)
{
    const auto output = Records(core, kOutputCommand);
    if (output.empty())
        return {-1, -1};
    return {output.back()[42], output.back()[43]};
}

// The output records with RF on that the instrument received.
long outputOnRecords(const emulator::InstrumentCore &core)
{
    const auto output = Records(core, kOutputCommand);
    return long(std::count_if(output.begin(), output.end(), [](const auto &record) { return record[42] != 0; }));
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

// The boxes the user is shown, each closed at once and its text kept.
struct ToldBoxes
{
    ToldBoxes()
    {
        Controls::MessageDialog::setAnswerer([this](const Controls::MessageDialog &dialog) {
            texts << dialog.text();
            return QMessageBox::Close;
        });
    }
    ~ToldBoxes() { Controls::MessageDialog::setAnswerer({}); }
    QStringList texts;
};

// How late a GUI-thread timer fires at worst, measured while it runs.
class TimerWatch : public QObject
{
public:
    TimerWatch()
    {
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_worstLateMs = qMax(m_worstLateMs, m_clock.elapsed() - m_last - kTickMs);
            if (m_probe)
                m_probe();
            m_last = m_clock.elapsed(); // the probe's own time is not lateness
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
    explicit RunningApplication(int pollMs = kPollMs, int busTimeoutMs = kBusTimeoutMs)
        : busTimeoutMs(busTimeoutMs)
    {
        DeviceManager::Timing timing;
        timing.statusPollMs = pollMs;
        manager = std::make_unique<DeviceManager>(nullptr, timing);
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
        plugins = std::make_unique<ExtensionSystem::PluginManager>();
        plugins->setPluginPaths({QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR)});
        // The window finishes starting (its theme is applied) from the event loop: a GUI
        // thread still busy with that is not what the tests measure.
        QSignalSpy started(plugins.get(), &ExtensionSystem::PluginManager::initializationDone);
        plugins->loadPlugins();
        if (started.isEmpty())
            started.wait(TestSupport::kSetupWaitMs);
    }
    ~RunningApplication() { shutDown(); }

    // As the user closes it: the window goes (no question asked), then the plugins.
    void close()
    {
        if (MainWindow *window = MainWindow::instance()) {
            window->setShowExitDialog(false);
            window->close();
        }
        shutDown();
    }

    void shutDown()
    {
        if (plugins)
            plugins->shutdown();
        plugins.reset();
        manager.reset();
    }

    // Set-up opens with a generous time-out; the open of a device that does not answer is
    // the call under test, with the short one.
    bool connect(quint16 port, bool asSetUp = true)
    {
        std::optional<GenerousSetup> setup;
        if (asSetUp)
            setup.emplace();
        IManualEthDeviceFactory *factory = DeviceManager::manualEthDeviceFactory();
        QString error;
        IDevice *device = factory ? factory->createManualEthDevice("127.0.0.1", port, busTimeoutMs, &error) : nullptr;
        if (!device)
            return false;
        DeviceManager::registerDevice(device);
        QSignalSpy switched(manager.get(), &DeviceManager::deviceSwitchFinished);
        DeviceManager::setCurrentDevice(device);
        // A loaded machine running the sanitizer build takes its time to open.
        if (!TestSupport::waitForSignals(switched, 1, TestSupport::kSetupWaitMs) || !switched.last().at(1).toBool())
            return false;
        if (!setup)
            return true;
        // The calls begun with set-up's time-out have ended once two polls came after it.
        setup.reset();
        QSignalSpy polled(manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        return TestSupport::waitForSignals(polled, 2, TestSupport::kSetupWaitMs);
    }

    // The minibar in place of the window, as the window's button shows it; the minibar
    // service builds its snapshots from the device meanwhile.
    bool showMiniBar(CoreTest::FakeHelperProgram &helperProgram, MinibarClient &client)
    {
        MainWindow *window = MainWindow::instance();
        Core::Internal::MinibarHelperController *controller = window->minibarController();
        helperProgram.attach(controller);
        window->findChild<QPushButton *>(QStringLiteral("btnShowPanel"))->click();
        const MinibarHelperProtocol::HelperLaunchOptions options = helperProgram.takeLaunch();
        if (!options.isValid() || !client.connectToServer(options.serverName, CoreTest::FakeHelperProgram::WaitMs))
            return false;
        if (!client.sendAuth(options.token) || !client.sendReady())
            return false;
        return QTest::qWaitFor([&] { return controller->isMiniBarShown() && !window->isVisible(); },
                               CoreTest::FakeHelperProgram::WaitMs);
    }

    // The Streaming page as the user leaves it: a file of its own in the list, RF on.
    IBusiness *prepareStream()
    {
        IBusiness *streaming = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        if (!streaming || !folder.isValid())
            return nullptr;
        BusinessManager::setCurrentEntryBusiness(streaming);
        QVector<qint16> words(4000000);
        for (int i = 0; i < words.size(); ++i)
            words[i] = qint16((i * 13) % 30000 - 15000);
        const QString path = folder.filePath(QStringLiteral("stream.wav"));
        WavFixtures::writeFile(path, WavFixtures::plainIqWav(1000000, words));
        CoreTest::userSets("Streaming_SampleRate", 1e6);
        CoreTest::userSets("Streaming_FileList", QStringList{path});
        CoreTest::userSets("RF", 1);
        return streaming;
    }

    // The page's switch, as the user turns it.
    static void switchStream(IBusiness *streaming, bool on)
    {
        streaming->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(on);
    }

    // The stream switched on; true once samples reach the instrument.
    bool startStream(const EmulatedInstrument &instrument)
    {
        IBusiness *streaming = prepareStream();
        if (!streaming)
            return false;
        const quint64 before = instrument.emu.core.streamedSampleBytes();
        switchStream(streaming, true);
        return QTest::qWaitFor([&] { return instrument.emu.core.streamedSampleBytes() > before + 8000000; },
                               TestSupport::kSetupWaitMs);
    }

    // Connected again as the user does, through the window's switch; true once open and
    // its settings restored.
    static bool reconnect(quint16 port)
    {
        MainWindow *window = MainWindow::instance();
        Core::Internal::DeviceRuntimeProfileCoordinator *coordinator = window->deviceRuntimeProfileCoordinator();
        GenerousSetup setup;
        QString error;
        IDevice *device = DeviceManager::manualEthDeviceFactory()->createManualEthDevice(
            QStringLiteral("127.0.0.1"), port, kLossBusTimeoutMs, &error);
        if (!device)
            return false;
        DeviceManager::registerDevice(device);
        window->deviceController()->requestDeviceSwitch(device);
        return QTest::qWaitFor([&] { return DeviceManager::currentDeviceIsOpen(device) && !coordinator->isBusy(); },
                               30000);
    }

    const int busTimeoutMs;
    QTemporaryDir folder;

    QLabel *stateLabel() const
    {
        return MainWindow::instance()->deviceInfoWidget()->findChild<QLabel *>(QStringLiteral("deviceState"));
    }

    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<ExtensionSystem::PluginManager> plugins;
};

// The Streaming page chosen, with one file of two seconds at 1 MHz in folder.
IBusiness *chooseStreaming(const QTemporaryDir &folder)
{
    IBusiness *business = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
    if (!business)
        return nullptr;
    BusinessManager::setCurrentEntryBusiness(business);
    QVector<qint16> words(4000000);
    for (int i = 0; i < words.size(); ++i)
        words[i] = qint16((i * 13) % 30000 - 15000);
    const QString file = folder.filePath(QStringLiteral("a.wav"));
    WavFixtures::writeFile(file, WavFixtures::plainIqWav(1000000, words));
    CoreTest::userSets("Streaming_SampleRate", 1e6);
    CoreTest::userSets("Streaming_FileList", QStringList{file});
    return business;
}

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

        rig.emu.core.injectFault({emulator::Fault::Drop, emulator::kOpTransact, answered, 1, 0});
        IDevice::ReferenceClockState reading = before;
        reading.frequency = -1;
        QVERIFY(!rig.device.queryReferenceClock(&reading));
        QCOMPARE(reading.frequency, -1.0);

        IDevice::ReferenceClockState after;
        QVERIFY(rig.device.queryReferenceClock(&after));
        QCOMPARE(after.frequency, before.frequency);
    }

    // Each poll of an instrument that answers nothing ends at its first unanswered call,
    // as the instrument counts them (the clock alone would let several time-outs pass).
    void aPollEndsAtItsFirstUnansweredCall()
    {
        Rig rig;
        QVERIFY(rig.device.configureManualEthTarget("127.0.0.1", rig.emu.port, kBusTimeoutMs));
        QString error;
        QVERIFY2(rig.device.open(&error), qPrintable(error));
        rig.emu.core.clearLog();
        rig.device.updateRealTimeStatus();
        const size_t answeredPoll = rig.emu.core.log().size();
        QVERIFY2(answeredPoll > 1, qPrintable(QString::number(answeredPoll))); // a poll asks several things

        rig.emu.core.injectFault({emulator::Fault::Drop, 0, 0, -1, 0});
        for (int poll = 0; poll < 3; ++poll) {
            rig.emu.core.clearLog();
            rig.device.updateRealTimeStatus();
            const size_t calls = rig.emu.core.log().size();
            QVERIFY2(calls <= 1, qPrintable(QStringLiteral("poll %1: %2 calls").arg(poll).arg(calls)));
        }
        rig.emu.core.clearFaults();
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
            if (clock.elapsed() > kSlackMs) // one that waited would wait for the release, 10 s on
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
        RunningApplication app(kPollMs, kStallingTimeoutMs);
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
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), notResponding, 20000);
        // One poll interval and one time-out, on a loaded machine.
        QVERIFY2(clock.elapsed() < kPollMs + 2 * kStallingTimeoutMs + kSlackMs,
                 qPrintable(QString::number(clock.elapsed())));
        // Polls go on while it stays frozen; each ends at its first time-out.
        polled.clear();
        QVERIFY(TestSupport::waitForSignals(polled, 8, 60000));
        QCOMPARE(state->text(), notResponding);
        QVERIFY2(watch.worstLateMs() < kGuiStallBoundMs, qPrintable(QString::number(watch.worstLateMs())));
        QVERIFY2(worstConnections <= 1, qPrintable(QString::number(worstConnections)));

        instrument.emu.server.setFrozen(false);
        QTRY_COMPARE_WITH_TIMEOUT(state->property("deviceConnectionState").toString(), QStringLiteral("connected"), 10000);
        QVERIFY(DeviceManager::currentDeviceIsOpen());
        QCOMPARE(connectionsAt(instrument.emu.port), 1);
        QVERIFY2(watch.worstLateMs() < kGuiStallBoundMs, qPrintable(QString::number(watch.worstLateMs())));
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
            business = chooseStreaming(folder);
            QVERIFY(business);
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
        // The stream goes on with the edit; the carrier's output goes off.
        if (!streaming)
            CoreTest::userSets("RF", 0);
        const QPair<int, int> output = streaming ? qMakePair(1, 1) : qMakePair(0, 0);
        // The apply of the window's state fails while it hangs, and the bar says it hangs.
        QTRY_VERIFY_WITH_TIMEOUT(!applied.isEmpty() && !applied.last().at(0).toString().isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(state->text().startsWith(QStringLiteral("Not responding")), 10000);
        QCOMPARE(instrument.lastCarrier().first, 1.5e9);

        const quint64 streamedBeforeThaw = instrument.emu.core.streamedSampleBytes();
        instrument.emu.server.setFrozen(false);
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(instrument.lastCarrier().first == 2e9 && lastOutput(instrument.emu.core) == output,
                                 10000);
        // Answered within a poll interval and a time-out, on a loaded machine.
        QVERIFY2(clock.elapsed() < kPollMs + 2 * kBusTimeoutMs + kSlackMs, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));
        // Past what the link held while it hung: the stream runs again.
        if (streaming)
            QTRY_VERIFY_WITH_TIMEOUT(instrument.emu.core.streamedSampleBytes() > streamedBeforeThaw + kLinkHeldBytes,
                                     30000);
        if (business)
            BusinessManager::setEntryBusinessSelected(business, false);
    }

    // The instrument carries every call out and drops its answer for a spell (3, 10 and
    // 30 polls), RF off or on, the frequency edited during it: a hang, not a loss. Once it
    // answers, the bar says so within seconds, it gets the edit, and no output the user
    // did not turn on.
    void aSpellOfDroppedAnswersEndsWithTheInstrumentFoundAgain_data()
    {
        QTest::addColumn<int>("polls");
        QTest::addColumn<int>("rf");
        for (const int polls : {3, 10, 30})
            for (const int rf : {0, 1})
                QTest::newRow(qPrintable(QStringLiteral("%1 polls, RF %2").arg(polls).arg(rf ? "on" : "off")))
                    << polls << rf;
    }
    void aSpellOfDroppedAnswersEndsWithTheInstrumentFoundAgain()
    {
        QFETCH(int, polls);
        QFETCH(int, rf);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        RunningApplication app;
        QVERIFY(app.connect(instrument.emu.port));
        QLabel *state = app.stateLabel();
        QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));
        CoreTest::userSets("Center", 1.5e9);
        CoreTest::userSets("RF", rf);
        QTRY_VERIFY_WITH_TIMEOUT(instrument.lastCarrier().first == 1.5e9 && lastOutput(core).first == rf, 10000);
        const long outputOn = outputOnRecords(core);

        QElapsedTimer clock;
        clock.start();
        core.injectFault({emulator::Fault::Drop, 0, 0, -1, 0});
        QTRY_VERIFY_WITH_TIMEOUT(state->text().startsWith(QStringLiteral("Not responding")), 10000);
        CoreTest::userSets("Center", 2e9);
        QVERIFY(QTest::qWaitFor([&] { return clock.elapsed() >= polls * kPollMs; }, 60000));
        core.clearFaults();
        clock.restart();
        QTRY_VERIFY_WITH_TIMEOUT(!state->text().startsWith(QStringLiteral("Not responding"))
                                     && state->property("deviceConnectionState").toString() == "connected",
                                 10000);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(instrument.lastCarrier().first == 2e9, 10000);
        QTRY_COMPARE(lastOutput(core).first, rf);
        if (!rf)
            QCOMPARE(outputOnRecords(core), outputOn);
        QVERIFY(DeviceManager::currentDeviceIsOpen());
    }

    // What the user does while the instrument is frozen: the GUI thread keeps turning
    // through each action and what the I/O side then does with it.
    void theGuiThreadNeverWaitsForAFrozenInstrument_data()
    {
        QTest::addColumn<QString>("action");
        for (const char *action : {"device open", "CW start", "Mute start", "CW stop", "stream start", "stream stop",
                                   "page switch", "RF on", "MOD on"})
            QTest::newRow(action) << QString::fromLatin1(action);
    }
    void theGuiThreadNeverWaitsForAFrozenInstrument()
    {
        QFETCH(QString, action);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument instrument;
        RunningApplication app(kPollMs, kStallingTimeoutMs);
        IBusiness *cw = BusinessManager::continuesWaveBusiness();
        IBusiness *streaming = BusinessManager::getBusinessByName("Streaming");
        QVERIFY(cw && streaming);
        if (action != "device open") {
            QVERIFY(app.connect(instrument.emu.port));
            if (action == "Mute start" || action == "CW stop")
                cw->setActive(true);
            if (action == "stream stop")
                QVERIFY(app.startStream(instrument));
            else if (action == "stream start")
                QVERIFY(app.prepareStream());
        }
        QSignalSpy polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QSignalSpy switched(app.manager.get(), &DeviceManager::deviceSwitchFinished);
        const int heldBefore = instrument.emu.server.callsHeld();
        instrument.emu.server.setFrozen(true);
        // The action comes as a call begins to hang: a GUI thread that waited for the end
        // of that call, or of one after it, would stall for most of a time-out, well past
        // the bound. (A device open is the hanging call itself.)
        if (action != "device open")
            QVERIFY(QTest::qWaitFor([&] { return instrument.emu.server.callsHeld() > heldBefore; }, 30000));
        TimerWatch watch;
        if (action == "device open") {
            QVERIFY(!app.connect(instrument.emu.port, false)); // it fails after its time-out
        } else {
            if (action == "CW start")
                cw->setActive(true);
            else if (action == "Mute start")
                BusinessManager::muteBusiness()->setActive(true);
            else if (action == "CW stop")
                cw->setActive(false);
            else if (action == "stream start")
                RunningApplication::switchStream(streaming, true);
            else if (action == "stream stop") {
                QSignalSpy stopped(qobject_cast<StreamingBussiness *>(streaming), &StreamingBussiness::stopFinished);
                RunningApplication::switchStream(streaming, false);
                QVERIFY(stopped.wait(20000));
            } else if (action == "page switch")
                BusinessManager::requestSelectBusiness(QStringLiteral("Streaming"));
            else
                CoreTest::userSets(action == "RF on" ? "RF" : "Mod", 1);
            // Whatever the action queued on the I/O thread has run behind these polls.
            QVERIFY(TestSupport::waitForSignals(polled, 3, 60000));
        }
        qInfo().noquote() << QStringLiteral("longest GUI-thread stall, %1: %2 ms").arg(action).arg(watch.worstLateMs());
        QVERIFY2(watch.worstLateMs() < kGuiStallBoundMs, qPrintable(QString::number(watch.worstLateMs())));
        instrument.emu.server.setFrozen(false);
    }

    // Closing while the instrument is frozen, at moments spread over a poll, on the CW and
    // Streaming pages (a stream running): the program is gone within a second. Poll and
    // bus time-out keep the defaults' ratio (one to two). Closing in the middle of a
    // frozen call that outlasts the bound ends in time only when the call is cut short.
    void closingEndsWithinASecondAtAnyMomentOfAHang_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("phase"); // -1: in a frozen call of 5 s
        for (const char *page : {"CW", "minibar", "Streaming"}) {
            for (int phase = 0; phase < 5; ++phase)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2/5 of a poll").arg(QLatin1String(page)).arg(phase)))
                    << QString::fromLatin1(page) << phase;
            QTest::newRow(qPrintable(QStringLiteral("%1, in a long call").arg(QLatin1String(page))))
                << QString::fromLatin1(page) << -1;
        }
    }
    void closingEndsWithinASecondAtAnyMomentOfAHang()
    {
        QFETCH(QString, page);
        QFETCH(int, phase);
        constexpr int kPoll = 250;
        const int timeout = phase < 0 ? 5000 : 2 * kPoll;
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument instrument;
        qint64 took = 0;
        qint64 wallTook = 0;
        {
            // The helper's stand-in and its client outlive the application they talk to.
            CoreTest::FakeHelperProgram helperProgram;
            MinibarClient client;
            RunningApplication app(kPoll, timeout);
            QVERIFY(app.connect(instrument.emu.port));
            if (page == "Streaming")
                QVERIFY(app.startStream(instrument));
            else
                BusinessManager::continuesWaveBusiness()->setActive(true);
            if (page == "minibar")
                QVERIFY(app.showMiniBar(helperProgram, client));
            QSignalSpy polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
            instrument.emu.server.setFrozen(true);
            if (phase < 0) {
                QTRY_VERIFY(!instrument.emu.server.idle()); // a call waits at the instrument
            } else {
                QVERIFY(TestSupport::waitForSignals(polled, 2, 20000)); // a poll that found it frozen has ended
                // The moment in the poll period is what this row is about.
                QTest::qWait(phase * kPoll / 5);
            }
            // A second of the process running: a loaded machine that holds the process
            // back does not count, a wait for a frozen call does.
            TestSupport::RunningClock clock;
            app.close();
            took = clock.elapsed();
            wallTook = clock.wallElapsed();
        }
        qInfo().noquote() << QStringLiteral("exit, %1 page, phase %2/5: %3 ms running, %4 ms on the wall clock")
                                     .arg(page)
                                     .arg(phase)
                                     .arg(took)
                                     .arg(wallTook);
        QVERIFY2(took < 1000 + TestSupport::kRunningSlackMs, qPrintable(QString::number(took)));
        instrument.emu.server.setFrozen(false);
    }

    // The user closes with RF on while a call hangs at the instrument, from 0.1 s into the
    // hang (before the bar says so) to 5 s (long after): the question warns that RF may stay
    // on, and the program, told to exit, is gone within a second. An instrument that answers
    // again during that second gets its switch-off. Poll and bus time-out keep the defaults'
    // ratio.
    void theExitQuestionWarnsWhileACallGoesUnanswered_data()
    {
        QTest::addColumn<int>("hangMs");
        QTest::addColumn<bool>("answersAgain");
        for (const int hangMs : {100, 300, 1000})
            QTest::newRow(qPrintable(QStringLiteral("hang of %1 ms").arg(hangMs))) << hangMs << false;
        for (const int hangMs : {2500, 5000})
            QTest::newRow(qPrintable(QStringLiteral("hang of %1 ms, answers again during the exit").arg(hangMs)))
                << hangMs << true;
    }
    void theExitQuestionWarnsWhileACallGoesUnanswered()
    {
        QFETCH(int, hangMs);
        QFETCH(bool, answersAgain);
        constexpr int kPoll = 250;
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        EmulatedInstrument instrument;
        qint64 took = 0;
        {
            RunningApplication app(kPoll, 2 * kPoll);
            QVERIFY(app.connect(instrument.emu.port));
            CoreTest::userSets("RF", 1);
            QTRY_COMPARE_WITH_TIMEOUT(lastOutput(instrument.emu.core).first, 1, 10000);
            // Answered, the question is the plain one.
            MainWindow *window = MainWindow::instance();
            window->setShowExitDialog(true);
            window->close();
            QTRY_COMPARE(told.texts.size(), 1);
            QVERIFY2(!told.texts.last().contains(QStringLiteral("may stay on")), qPrintable(told.texts.last()));

            const int held = instrument.emu.server.callsHeld();
            instrument.emu.server.setFrozen(true);
            QVERIFY(QTest::qWaitFor([&] { return instrument.emu.server.callsHeld() > held; }, 20000));
            QElapsedTimer clock;
            clock.start();
            QVERIFY(QTest::qWaitFor([&] { return clock.elapsed() >= hangMs; }, 60000));
            window->close();
            QTRY_COMPARE(told.texts.size(), 2);
            QVERIFY2(told.texts.last().contains(QStringLiteral("may stay on")), qPrintable(told.texts.last()));
            QVERIFY(window->isVisible());

            // The instrument comes back a moment into the exit, which is what this row is about.
            std::thread answering;
            if (answersAgain)
                answering = std::thread([&instrument] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    instrument.emu.server.setFrozen(false);
                });
            TestSupport::RunningClock exit;
            app.close();
            took = exit.elapsed();
            if (answering.joinable())
                answering.join();
        }
        QVERIFY2(took < 1000 + TestSupport::kRunningSlackMs, qPrintable(QString::number(took)));
        if (answersAgain)
            QCOMPARE(lastOutput(instrument.emu.core).first, 0);
        instrument.emu.server.setFrozen(false);
    }

    // An instrument that answers leaves no call unanswered, between calls as during a
    // stream it takes at its pace: the question asked at any moment is the plain one.
    void theExitQuestionIsPlainWhileTheInstrumentAnswers_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::newRow("carrier, RF on") << false;
        QTest::newRow("streaming") << true;
    }
    void theExitQuestionIsPlainWhileTheInstrumentAnswers()
    {
        QFETCH(bool, streaming);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        EmulatedInstrument instrument;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        if (streaming) {
            QVERIFY(app.startStream(instrument));
        } else {
            CoreTest::userSets("RF", 1);
            QTRY_COMPARE_WITH_TIMEOUT(lastOutput(instrument.emu.core).first, 1, 10000);
        }
        MainWindow *window = MainWindow::instance();
        window->setShowExitDialog(true);
        QSignalSpy polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        for (int asked = 1; asked <= 10; ++asked) {
            // At moments spread over the poll period.
            QVERIFY(TestSupport::waitForSignals(polled, polled.count() + 1, 10000));
            QTest::qWait(asked * kPollMs / 10);
            window->close();
            QTRY_COMPARE(told.texts.size(), asked);
            QVERIFY2(!told.texts.last().contains(QStringLiteral("may stay on")), qPrintable(told.texts.last()));
        }
        if (streaming)
            BusinessManager::setEntryBusinessSelected(BusinessManager::getBusinessByName(QStringLiteral("Streaming")),
                                                      false);
    }

    // A hang while streaming: the bar says so within a poll, as on every page, and shows
    // the blocks it cost; however long, it does not end the stream, which runs again once
    // the instrument answers, and the bar shows it back.
    void aHangWhileStreamingIsShownAtOnceAndToldOnce()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        const QStringList &boxes = told.texts;
        EmulatedInstrument instrument;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        QLabel *state = app.stateLabel();
        QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));
        QTemporaryDir folder;
        IBusiness *business = chooseStreaming(folder);
        QVERIFY(business);
        CoreTest::userSets("RF", 1);
        auto *enabled = business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        enabled->trigger(true);
        QTRY_VERIFY_WITH_TIMEOUT(instrument.emu.core.streamedSampleBytes() > 100000, 10000);
        const QString notResponding = QStringLiteral("Not responding ETH 127.0.0.1:%1").arg(instrument.emu.port);
        auto *bandwidth = MainWindow::instance()->deviceInfoWidget()->findChild<QLabel *>(QStringLiteral("bandwidth"));
        QVERIFY(bandwidth);

        instrument.emu.server.setFrozen(true);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), notResponding, 10000);
        QVERIFY2(clock.elapsed() < kPollMs + 2 * kStreamBusTimeoutMs + kSlackMs,
                 qPrintable(QString::number(clock.elapsed())));
        // Told by the stream's own sends, while it goes on.
        QVERIFY(enabled->status());
        QVERIFY(boxes.isEmpty());
        QTRY_VERIFY(bandwidth->text().contains(QStringLiteral("Underruns: ")));
        // A hang never ends the stream: frozen for many polls, well past three undelivered
        // blocks, it stays on and untold.
        QSignalSpy polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 10, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(underrunsOf() >= 4, 20000);
        QCOMPARE(state->text(), notResponding);
        QVERIFY(enabled->status());
        QVERIFY(boxes.isEmpty());

        const quint64 streamedBeforeThaw = instrument.emu.core.streamedSampleBytes();
        instrument.emu.server.setFrozen(false);
        QTRY_COMPARE_WITH_TIMEOUT(state->property("deviceConnectionState").toString(), QStringLiteral("connected"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(instrument.emu.core.streamedSampleBytes() > streamedBeforeThaw + kLinkHeldBytes, 30000);
        QVERIFY(enabled->status());
        QCOMPARE(boxes, QStringList());
        BusinessManager::setEntryBusinessSelected(business, false);
    }

    // A setting changed while the instrument hangs during a stream, early in the hang or
    // late (past three undelivered blocks): one rule, the stream resumes by itself with the
    // edit, untold, once the instrument answers, which then holds the edit, and the bar
    // says so. Closing then leaves its output off.
    void aStreamingEditMadeDuringAHangReachesTheInstrument_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<double>("edited");
        QTest::addColumn<bool>("late");
        for (const bool after : {false, true}) {
            const QString when = after ? QStringLiteral("late in the hang") : QStringLiteral("early in the hang");
            QTest::newRow(qPrintable(QStringLiteral("frequency, %1").arg(when))) << QStringLiteral("Center") << 1.3e9
                                                                                 << after;
            QTest::newRow(qPrintable(QStringLiteral("level, %1").arg(when))) << QStringLiteral("Level") << -30.0 << after;
        }
    }
    void aStreamingEditMadeDuringAHangReachesTheInstrument()
    {
        QFETCH(QString, setting);
        QFETCH(double, edited);
        QFETCH(bool, late);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        const QStringList &boxes = told.texts;
        EmulatedInstrument instrument;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        QLabel *state = app.stateLabel();
        QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));
        CoreTest::userSets("Center", 1.5e9);
        CoreTest::userSets("Level", 0.0);
        const auto held = [&] {
            const QPair<double, double> carrier = instrument.lastCarrier();
            return setting == QLatin1String("Center") ? carrier.first : carrier.second;
        };
        QVERIFY(app.startStream(instrument));
        IBusiness *streaming = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        auto *enabled = streaming->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        QVERIFY(held() != edited);

        instrument.emu.server.setFrozen(true);
        QTRY_VERIFY_WITH_TIMEOUT(state->text().startsWith(QStringLiteral("Not responding")), 10000);
        if (late)
            QTRY_VERIFY_WITH_TIMEOUT(underrunsOf() >= 4, 20000);
        QVERIFY(enabled->status());
        QSignalSpy applied(CommonDeviceProfile::instance(), &CommonDeviceProfile::deviceConfigurationDone);
        CoreTest::userSets(qPrintable(setting), edited);
        // Frozen for polls past the edit's failed applies.
        const auto failed = [&applied] {
            int count = 0;
            for (const QList<QVariant> &done : qAsConst(applied))
                count += done.at(0).toString().isEmpty() ? 0 : 1;
            return count;
        };
        QTRY_VERIFY_WITH_TIMEOUT(failed() > 0, 10000);
        QSignalSpy polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 5, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(failed() == applied.size(), 10000); // none in flight succeeds later
        QVERIFY(state->text().startsWith(QStringLiteral("Not responding")));
        QVERIFY(held() != edited);

        const quint64 streamedBeforeThaw = instrument.emu.core.streamedSampleBytes();
        instrument.emu.server.setFrozen(false);
        QTRY_COMPARE_WITH_TIMEOUT(held(), edited, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(state->property("deviceConnectionState").toString(), QStringLiteral("connected"),
                                  10000);
        QVERIFY(!state->text().startsWith(QStringLiteral("Not responding")));
        QVERIFY(enabled->status());
        QCOMPARE(boxes, QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(instrument.emu.core.streamedSampleBytes() > streamedBeforeThaw + kLinkHeldBytes, 30000);
        QVERIFY(enabled->status());
        QCOMPARE(held(), edited);
        QCOMPARE(lastOutput(instrument.emu.core), qMakePair(1, 1));
        QCOMPARE(boxes, QStringList());

        app.close();
        QCOMPARE(lastOutput(instrument.emu.core), qMakePair(0, 0));
    }

    // The instrument goes away and is back 0.3, 1 or 3 s later, at either end of the poll's
    // interval, answering until then or with a reply cut short just before (the link out of
    // step, as when an instrument stops mid-reply), with RF on or streaming. However soon it
    // is back: the bar shows the loss, an edit made meanwhile turns nothing on, the user
    // connects it again and is told once that its output is off, and its output comes on
    // only at the user's own click. A stream ends saying the connection was lost.
    void aLostInstrumentIsLostHoweverSoonItIsBack_data()
    {
        QTest::addColumn<QString>("before"); // answering, frozen, or a reply cut short
        QTest::addColumn<int>("phaseMs");    // when it goes, after the poll that last read it
        QTest::addColumn<int>("backAfterMs");
        QTest::addColumn<bool>("streaming");
        const QString answering = QStringLiteral("answering");
        const QString cutShort = QStringLiteral("reply cut short");
        const QString frozen = QStringLiteral("frozen");
        const int late = kLossPollMs - 100;
        QTest::addRow("answering, 20 ms into the poll, back 300 ms later") << answering << 20 << 300 << false;
        QTest::addRow("answering, %d ms into the poll, back 1000 ms later", late) << answering << late << 1000 << false;
        QTest::addRow("answering, 20 ms into the poll, back 3000 ms later") << answering << 20 << 3000 << false;
        QTest::addRow("reply cut short, back 300 ms later") << cutShort << 0 << 300 << false;
        QTest::addRow("reply cut short, back 1000 ms later") << cutShort << 0 << 1000 << false;
        QTest::addRow("frozen, back 300 ms later") << frozen << 0 << 300 << false;
        QTest::addRow("streaming, back 1000 ms later") << answering << 20 << 1000 << true;
        QTest::addRow("streaming, frozen, back 300 ms later") << frozen << 0 << 300 << true;
    }
    void aLostInstrumentIsLostHoweverSoonItIsBack()
    {
        QFETCH(QString, before);
        QFETCH(int, phaseMs);
        QFETCH(int, backAfterMs);
        QFETCH(bool, streaming);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes boxes;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &emulated = instrument.emu.core;
        const quint16 port = instrument.emu.port;
        RunningApplication app(kLossPollMs, kLossBusTimeoutMs);
        QVERIFY(app.connect(port));
        QLabel *state = app.stateLabel();
        IBusiness *business = nullptr;
        if (streaming) {
            QVERIFY(app.startStream(instrument));
            business = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        } else {
            CoreTest::userSets("Center", 1.5e9);
            CoreTest::userSets("RF", 1);
            QTRY_VERIFY_WITH_TIMEOUT(instrument.lastCarrier().first == 1.5e9 && lastOutput(emulated).first == 1,
                                     10000);
        }
        std::unique_ptr<QSignalSpy> errors;
        if (business)
            errors = std::make_unique<QSignalSpy>(business, &IBusiness::errorOccored);

        QSignalSpy polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        if (before != QLatin1String("answering")) {
            // The next query's reply stops after its first bytes, or never comes.
            QVERIFY(TestSupport::waitForSignals(polled, polled.count() + 1, 10000)); // just polled
            if (before == QLatin1String("frozen"))
                instrument.emu.server.setFrozen(true);
            else
                emulated.injectFault({Fault::Split, emulator::kOpTransact, 0, 1, 600000});
            QVERIFY(TestSupport::waitForSignals(polled, polled.count() + 1, 10000));
            QTRY_VERIFY_WITH_TIMEOUT(state->text().startsWith(QStringLiteral("Not responding")), 10000);
        } else {
            QVERIFY(TestSupport::waitForSignals(polled, polled.count() + 1, 10000));
        }
        bool gone = false;
        QTimer going; // at the row's phase of the poll
        going.setSingleShot(true);
        connect(&going, &QTimer::timeout, this, [&instrument, &emulated, &gone] {
            instrument.emu.server.stop();
            instrument.emu.server.setFrozen(false); // it comes back answering
            emulated.clearLog();
            gone = true;
        });
        going.start(phaseMs);
        QTRY_VERIFY_WITH_TIMEOUT(gone, phaseMs + 10000);
        bool back = false;
        QTimer returning;
        returning.setSingleShot(true);
        connect(&returning, &QTimer::timeout, this,
                [&instrument, &back, port] { back = instrument.emu.server.start(port) == port; });
        returning.start(backAfterMs);
        QTRY_VERIFY_WITH_TIMEOUT(back, backAfterMs + 10000);
        // The user changes the frequency: with RF on, an instrument reached would transmit.
        CoreTest::userSets("Center", 2.5e9);

        const QString disconnected = QStringLiteral("Disconnected ETH 127.0.0.1:%1").arg(port);
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), disconnected, 10000);
        QVERIFY(!DeviceManager::currentDevice());
        QCOMPARE(outputOnRecords(emulated), 0L);
        if (streaming) {
            QTRY_COMPARE(errors->count(), 1);
            QCOMPARE(errors->first().at(0).toString(),
                     QStringLiteral("Streaming stopped: the connection to the device was lost."));
        }

        QVERIFY(RunningApplication::reconnect(port));
        Core::Internal::TxSessionService *session = Core::Internal::TxSessionService::instance();
        QTRY_VERIFY_WITH_TIMEOUT(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute,
                                 10000);
        const QString reconnected = QStringLiteral("Instrument reconnected: settings restored, RF output is off.");
        QTRY_COMPARE(boxes.texts.count(reconnected), 1);
        QCOMPARE(PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toInt(), 0);
        QCOMPARE(outputOnRecords(emulated), 0L);
        if (streaming) {
            auto *enabled = business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
            QVERIFY(!enabled->status());
            QCOMPARE(errors->count(), 1);
        }

        // The user's own click turns it on.
        CoreTest::userSets("RF", 1);
        QTRY_VERIFY_WITH_TIMEOUT(outputOnRecords(emulated) > 0, 10000);
        if (streaming) {
            const quint64 before = emulated.streamedSampleBytes();
            RunningApplication::switchStream(business, true);
            QTRY_VERIFY_WITH_TIMEOUT(emulated.streamedSampleBytes() > before + 8000000, 20000);
            BusinessManager::setEntryBusinessSelected(business, false);
        }
        QCOMPARE(boxes.texts.count(reconnected), 1);
        CoreTest::userSets("RF", 0);
    }

    // A loss while streaming, the stream's own exit (its output leaving) coming before the
    // loss is handled, during it, or after the device is dropped: the switch reads Off with
    // one message, a reconnect leaves it Off, and the user's On streams again.
    void theStreamSwitchReadsOffAfterALossWhateverTheOrderOfItsExit_data()
    {
        QTest::addColumn<QString>("exit");
        for (const char *exit : {"before the loss", "racing the loss", "after the device is dropped"})
            QTest::newRow(exit) << QString::fromLatin1(exit);
    }
    void theStreamSwitchReadsOffAfterALossWhateverTheOrderOfItsExit()
    {
        QFETCH(QString, exit);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes boxes;
        EmulatedInstrument instrument;
        const quint16 port = instrument.emu.port;
        RunningApplication app(kLossPollMs, kLossBusTimeoutMs);
        QVERIFY(app.connect(port));
        QVERIFY(app.startStream(instrument));
        IBusiness *business = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        auto *enabled = business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        QSignalSpy errors(business, &IBusiness::errorOccored);
        // The stream's exit as the TX session makes it, its page still switched on.
        const auto leave = [business] { business->setActive(false); };
        QMetaObject::Connection racing;
        if (exit == QLatin1String("before the loss")) {
            // Another output took over: the instrument has left the stream too.
            BusinessManager::muteBusiness()->setActive(true);
            QTRY_VERIFY(!business->isActive());
            QVERIFY(enabled->status());
        } else if (exit == QLatin1String("racing the loss"))
            racing = connect(app.manager.get(), &DeviceManager::currentDeviceLost, business, leave);
        else
            connect(
                app.manager.get(), &DeviceManager::currentDeviceOpenStateChanged, business,
                [leave](bool open) {
                    if (!open)
                        leave();
                },
                Qt::QueuedConnection);
        instrument.emu.server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDevice(), 10000);
        QVERIFY(instrument.emu.server.start(port) == port);
        QTRY_VERIFY_WITH_TIMEOUT(!enabled->status(), 10000);
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Streaming stopped: the connection to the device was lost."));
        disconnect(racing);

        QVERIFY(RunningApplication::reconnect(port));
        QSignalSpy polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 2, 20000));
        QVERIFY(!enabled->status());
        QCOMPARE(errors.count(), 1);

        CoreTest::userSets("RF", 1);
        const quint64 before = instrument.emu.core.streamedSampleBytes();
        RunningApplication::switchStream(business, true);
        QTRY_VERIFY_WITH_TIMEOUT(instrument.emu.core.streamedSampleBytes() > before + 8000000, 20000);
        QVERIFY(enabled->status());
        BusinessManager::setEntryBusinessSelected(business, false);
    }

    // Sixty quick losses in a row through the driver: each instrument goes away after an
    // answered, a frozen or a cut-short call and is back 0 to 150 ms later, before the poll
    // and an edit with RF on reach it. Each is reported lost, and no returned instrument gets
    // a connection the driver made by itself or an output-on record.
    void quickLossesInARowNeverTurnTheOutputOn()
    {
        Rig rig;
        const quint16 port = rig.emu.port;
        QVERIFY(rig.device.configureManualEthTarget("127.0.0.1", port, kLoopBusTimeoutMs));
        const auto carrier = [](double center) {
            IDevice::Profile profile;
            profile.mode = FeatureIds::ModeContinuesWave; // RF on
            profile.center = center;
            return profile;
        };
        for (int cycle = 0; cycle < 60; ++cycle) {
            QString error;
            QVERIFY2(rig.device.open(&error), qPrintable(error));
            {
                GenerousSetup setup;
                QVERIFY2(rig.device.configuration(carrier(1e9), nullptr, &error), qPrintable(error));
            }
            QCOMPARE(lastOutput(rig.emu.core).first, 1);
            const int before = cycle % 3;
            if (before == 1)
                rig.emu.core.injectFault({Fault::Split, emulator::kOpTransact, 0, 1, 600000});
            else if (before == 2)
                rig.emu.server.setFrozen(true);
            if (before != 0) {
                rig.device.updateRealTimeStatus(); // its first query times out
                DeviceRealTimeStatus status;
                rig.device.getRealTimeStatus(status);
                QVERIFY(status.connected && !status.responding);
            }
            const int accepted = rig.emu.server.connectionsAccepted();
            rig.emu.server.stop();
            rig.emu.server.setFrozen(false);
            rig.emu.core.clearLog();
            const int backAfterMs = (cycle / 3) % 4 * 50;
            std::atomic<bool> back{false};
            std::thread returning([&rig, &back, port, backAfterMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(backAfterMs));
                back = rig.emu.server.start(port) == port;
            });
            if (backAfterMs == 0) {
                returning.join(); // back before anything reaches for it
                QVERIFY(back);
            }
            rig.device.updateRealTimeStatus();
            rig.device.configuration(carrier(2e9), nullptr, &error);
            if (returning.joinable())
                returning.join();
            QVERIFY(back);
            rig.device.updateRealTimeStatus();
            rig.device.configuration(carrier(3e9), nullptr, &error);
            DeviceRealTimeStatus status;
            rig.device.getRealTimeStatus(status);
            QVERIFY2(!status.connected && !rig.device.isOpen(), qPrintable(QStringLiteral("cycle %1").arg(cycle)));
            QCOMPARE(rig.emu.server.connectionsAccepted(), accepted);
            QCOMPARE(outputOnRecords(rig.emu.core), 0L);
            rig.device.close(nullptr);
        }
    }

    // Edits of the carrier while streaming with RF on, the instrument pausing as the first
    // edit's configuration reaches it (in some rows as the second's too, long enough to fail
    // it), and the bar's polls seeing none of it (stopped meanwhile): once it answers, the
    // window shows the last edit, the instrument holds exactly that, samples flow and
    // nothing was told. Pauses in parts of the bus time-out (500 ms here).
    void editsDuringAPauseEndWithTheWindowAndTheInstrumentAgreeing_data()
    {
        QTest::addColumn<int>("firstPauseMs");
        QTest::addColumn<int>("gapMs"); // before the second edit; negative for none
        QTest::addColumn<int>("secondPauseMs");
        QTest::addColumn<bool>("levelSecond");
        QTest::newRow("one edit, pause 0.75") << 375 << -1 << 0 << false;
        QTest::newRow("one edit, pause 1.25") << 625 << -1 << 0 << false;
        QTest::newRow("one edit, pause 1.75") << 875 << -1 << 0 << false;
        QTest::newRow("one edit, pause 2.5") << 1250 << -1 << 0 << false;
        QTest::newRow("two, 100 ms apart, first pause 0.75") << 375 << 100 << 0 << false;
        QTest::newRow("two, 300 ms apart, first pause 1.25") << 625 << 300 << 0 << false;
        QTest::newRow("two, 200 ms apart, both pause, level second") << 375 << 200 << 700 << true;
        QTest::newRow("two, 500 ms apart, both fail") << 625 << 500 << 700 << false;
    }
    void editsDuringAPauseEndWithTheWindowAndTheInstrumentAgreeing()
    {
        QFETCH(int, firstPauseMs);
        QFETCH(int, gapMs);
        QFETCH(int, secondPauseMs);
        QFETCH(bool, levelSecond);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        CoreTest::userSets("Center", 1.5e9);
        CoreTest::userSets("Level", 0.0);
        QVERIFY(app.startStream(instrument));
        IBusiness *streaming = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        auto *enabled = streaming->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        QTRY_COMPARE(instrument.lastCarrier(), qMakePair(1.5e9, 0.0));

        DeviceManager::stopStatusUpdates();
        double center = 1.600011e9;
        double level = 0.0;
        QElapsedTimer clock;
        clock.start();
        core.injectFault({emulator::Fault::Delay, emulator::kOpWriteCommand, 0, 1, firstPauseMs});
        CoreTest::userSets("Center", center);
        if (gapMs >= 0) {
            // The user's own pace: the second edit this long after the first.
            QVERIFY(QTest::qWaitFor([&] { return clock.elapsed() >= gapMs; }, 10000));
            if (secondPauseMs > 0)
                core.injectFault({emulator::Fault::Delay, emulator::kOpWriteCommand, 0, 1, secondPauseMs});
            if (levelSecond) {
                level = -33.75;
                CoreTest::userSets("Level", level);
            } else {
                center = 2.100748e9;
                CoreTest::userSets("Center", center);
            }
        }
        // Past the pauses and the time-outs they cost, the bar's polls run again.
        const int pausedMs = firstPauseMs + qMax(gapMs, 0) + secondPauseMs + 2 * kStreamBusTimeoutMs;
        QVERIFY(QTest::qWaitFor([&] { return clock.elapsed() >= pausedMs; }, 20000));
        DeviceManager::startStatusUpdates();

        QTRY_COMPARE_WITH_TIMEOUT(instrument.lastCarrier(), qMakePair(center, level), 10000);
        const quint64 streamed = core.streamedSampleBytes();
        QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > streamed + kLinkHeldBytes, 30000);
        QCOMPARE(instrument.lastCarrier(), qMakePair(center, level));
        QCOMPARE(CommonDeviceProfile::center(), center);
        QCOMPARE(CommonDeviceProfile::level(), level);
        QVERIFY(enabled->status());
        QCOMPARE(told.texts, QStringList());
    }

    // Pauses of the instrument during a stream's configuration are not refusals, however
    // many in a row: each configuration not answered is handed again once the instrument
    // answers, and the stream flows on with the edit, untold. A page-only edit (the
    // business's own reconfiguration) is owed the same way as a carrier edit.
    void pausesDuringAStreamConfigurationEndNothing_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("pauses");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("carrier edit, two 750 ms pauses") << "carrier" << 2 << 750;
        QTest::newRow("sample rate edit, 1 s pause") << "rate" << 1 << 1000;
        QTest::newRow("sample rate edit, two 750 ms pauses") << "rate" << 2 << 750;
    }
    void pausesDuringAStreamConfigurationEndNothing()
    {
        QFETCH(QString, edit);
        QFETCH(int, pauses);
        QFETCH(int, pauseMs);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(app.startStream(instrument));
        IBusiness *streaming = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        auto *enabled = streaming->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        const auto streamRate = [&core] {
            const auto records = Records(core, kRealtimeStreamCommand);
            return records.empty() ? 0.0 : dorvik::LoadLe<double>(records.back().data() + 16);
        };

        // The edited record of the configuration, and of each one handed again after it,
        // answered past the bus time-out.
        emulator::Fault pause{emulator::Fault::Delay, emulator::kOpWriteCommand, 0, pauses, pauseMs};
        pause.record = edit == "carrier" ? kFixedCarrierCommand : kRealtimeStreamCommand;
        core.injectFault(pause);
        if (edit == "carrier") {
            CoreTest::userSets("Center", 1.7e9);
        } else {
            PropertySystem::IProperty *rate =
                    PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Streaming_SampleRate"));
            QVERIFY(rate);
            rate->setValue(2e6);
            emit rate->editingFinished();
        }
        // Every pause taken, and the configuration made after them.
        QTRY_VERIFY_WITH_TIMEOUT(core.faultsPending() == 0, 20000);
        if (edit == "carrier")
            QTRY_COMPARE_WITH_TIMEOUT(instrument.lastCarrier().first, 1.7e9, 20000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(streamRate(), 2e6, 20000);
        const quint64 streamed = core.streamedSampleBytes();
        QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > streamed + kLinkHeldBytes, 30000);
        QVERIFY(enabled->status());
        QCOMPARE(told.texts, QStringList());
    }

    // A stream configuration the instrument refuses while it answers: the page does not
    // stay on with nothing streaming; it goes off with one message naming the refusal.
    void aStreamConfigurationTheInstrumentRefusesEndsTheStreamOnce()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(app.startStream(instrument));
        IBusiness *streaming = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        auto *enabled = streaming->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));

        core.injectFault({emulator::Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67});
        CoreTest::userSets("Center", 1.7e9);
        QTRY_VERIFY_WITH_TIMEOUT(!enabled->status(), 10000);
        const QStringList refused{QStringLiteral(
                "Streaming stopped: the instrument refused the stream's configuration. RF stays on, unmodulated.")};
        QTRY_COMPARE(told.texts, refused);
        core.clearFaults();
        QSignalSpy polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 5, 20000));
        QCOMPARE(told.texts, refused);
        QVERIFY(!enabled->status());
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
