#include "buildfolders.h"
#include "coreservicesfixture.h"
#include "deviceioturn.h"
#include "minibarhelperfixture.h"
#include "vyrnrig.h"

#include <core/actionmanager/actioncontainer.h>
#include <core/actionmanager/actionmanager.h>
#include <core/businesses/businessmanager.h>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/deviceruntimeprofilecoordinator.h>
#include <core/devicemanager/runtimeprofile.h>
#include <core/devicemanager/sessionwriter.h>
#include <core/minibar/minibarhelpercontroller.h>
#include <core/minibar/remoteminibarservice.h>
#include <core/panels/commonpanel.h>
#include <core/shell/deviceinfowidget.h>
#include <core/shell/ethconnectdialog.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowdevicecontroller.h>
#include <core/sweep/stepsweeppanel.h>
#include <core/txpipeline/txsessionservice.h>
#include <vyrn/streaming/streamingbussiness.h>
#include <vyrn/streaming/streamingpanel.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/messagedialog.h>
#include <controls/switchbutton.h>
#include <wavfixtures/wavfixtures.h>
#include <extensionsystem/pluginmanager.h>
#include <tcpserver.h>

#include <minibarclient.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Core;
using namespace Core::Internal;
using namespace VyrnTest;

namespace {

// An emulated instrument on the instrument's own fixed port. Each test takes a loopback
// address of its own, so the port is free whoever else runs an instrument here.
struct LoopbackInstrument
{
    LoopbackInstrument(const QString &address, quint16 port, quint64 uid)
        : address(address)
        , port(port)
        , server(core)
    {
        core.setIdentity(132, uid, 0xCAFE);
    }
    // Port 0 takes any free one.
    bool start()
    {
        const quint16 listening = server.start(port, address.toStdString());
        return port ? listening == port : listening != 0;
    }
    QString connection() const { return QStringLiteral("%1:%2").arg(address).arg(server.port()); }

    QString address;
    quint16 port;
    emulator::InstrumentCore core;
    emulator::TcpServer server;
};

QString freshLoopbackAddress()
{
    QRandomGenerator *random = QRandomGenerator::global();
    return QStringLiteral("127.%1.%2.%3")
        .arg(random->bounded(1, 255))
        .arg(random->bounded(0, 256))
        .arg(random->bounded(2, 255));
}

QVariant propertyValue(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->value();
}

const char kReconnected[] = "Instrument reconnected: settings restored, RF output is off.";
const char kLostWhileOn[] = "The connection to the instrument was lost while its RF output was on: it may still transmit, "
                            "and the program cannot switch it off.";

// The output records with RF on the instrument received.
long outputOnRecords(const emulator::InstrumentCore &core)
{
    const auto output = Records(core, kOutputCommand);
    return long(std::count_if(output.begin(), output.end(), [](const auto &record) { return record[42] != 0; }));
}

// A plain I/Q WAV file of 1 MS/s: two seconds of a ramp.
QString writeWav(const QString &path)
{
    QVector<qint16> words(4000000);
    for (int i = 0; i < words.size(); ++i)
        words[i] = qint16((i * 13) % 30000 - 15000);
    WavFixtures::writeFile(path, WavFixtures::plainIqWav(1000000, words));
    return path;
}

} // namespace

// The application as the host runs it (the plugin manager loads every plugin), with the
// emulated instrument on loopback: the shell's state at start, while an Ethernet connect
// batch runs, when the instrument goes away, and with the minibar shown.
class tst_VyrnShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void startWithoutAModeKeepsModOff();
    void quickSwitchButtonsWaitForAConnectBatch();
    void lostInstrumentShowsDisconnectedAndConnectsAgain();
    void lostAndFoundAgainKeepsTheSession_data();
    void lostAndFoundAgainKeepsTheSession();
    void minibarGivesTheWindowBackWhenTheInstrumentIsLost();
    void usbInstrumentPulledWhileStreamingKeepsTheSession();
    void eachGeneratedKindPlaysAgainAfterAReconnect_data();
    void eachGeneratedKindPlaysAgainAfterAReconnect();

private:
    // The user's way: Device > ETH Connect, the address, the ports, Connect; true when
    // the batch ended with the dialog accepted.
    bool connectFromDeviceMenu(const QString &address, const QList<quint16> &ports);
    QLabel *stateLabel() const;
    void forgetDevices();
    // The RF and MOD switches of the window and their properties all read off.
    bool outputShownOff() const;
    // Message boxes are answered at once and their texts kept here.
    void captureMessages();
    QStringList m_messages;

    VirtualClock m_clock;
    std::unique_ptr<CalFileFixture> m_calFiles;
    std::unique_ptr<ExtensionSystem::PluginManager> m_plugins;
    MainWindow *m_window = nullptr;
    std::unique_ptr<QSignalSpy> m_initialized;
    std::unique_ptr<QSignalSpy> m_availability;
    // The in-process USB bus and its instrument, once a test plugs one in; they stay until
    // the plugins are gone, as the scanner lists the bus until then.
    std::unique_ptr<emulator::InstrumentCore> m_usbInstrument;
    std::unique_ptr<emulator::UsbFrontEnd> m_usb;
};

void tst_VyrnShell::initTestCase()
{
    QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
    m_calFiles = std::make_unique<CalFileFixture>(132, kModelLimits);
    qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
    m_plugins = std::make_unique<ExtensionSystem::PluginManager>();
    m_plugins->setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
    m_plugins->loadPlugins();
    m_window = MainWindow::instance();
    QVERIFY(m_window && m_window->deviceController() && m_window->commonPanel());
    // The end of the plugins' initialisation is reported from the event loop.
    m_initialized = std::make_unique<QSignalSpy>(m_plugins.get(), &ExtensionSystem::PluginManager::initializationDone);
    m_availability = std::make_unique<QSignalSpy>(m_window, &MainWindow::sweepAvailabilityChanged);
}

void tst_VyrnShell::cleanup()
{
    Controls::MessageDialog::setAnswerer({});
    m_messages.clear();
    // A test that failed half-way leaves no page selected and no output switched on.
    if (IBusiness *selected = BusinessManager::selectedEntryBusiness())
        BusinessManager::setEntryBusinessSelected(selected, false);
    CoreTest::userSets("Mod", 0);
    CoreTest::userSets("RF", 0);
    // The USB instrument unplugged even when its test failed half-way: no later test finds it.
    const bool usb = m_usb && m_usbInstrument;
    if (usb) {
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        m_usb->detach(*m_usbInstrument);
    }
    forgetDevices();
    if (usb) {
        QTRY_VERIFY_WITH_TIMEOUT(DeviceManager::allDevices().isEmpty(), 5000);
        DeviceManager::setStartupAutoSelectSuppressed(false, false);
    }
}

void tst_VyrnShell::captureMessages()
{
    Controls::MessageDialog::setAnswerer([this](const Controls::MessageDialog &dialog) {
        m_messages << dialog.text();
        return QMessageBox::Close;
    });
}

bool tst_VyrnShell::outputShownOff() const
{
    CommonPanel *panel = m_window->commonPanel();
    const auto *rf = panel->findChild<QAbstractButton *>(QStringLiteral("btnRf"));
    const auto *mod = panel->findChild<QAbstractButton *>(QStringLiteral("btnMod"));
    return rf && mod && !rf->isChecked() && !mod->isChecked() && propertyValue("RF").toInt() == 0
           && propertyValue("Mod").toInt() == 0;
}

// Called while the test's instruments still run, so that none is lost on the way out.
void tst_VyrnShell::forgetDevices()
{
    const QList<IDevice *> devices = DeviceManager::allDevices();
    for (IDevice *device : devices)
        DeviceManager::unregisterDevice(device);
    QTRY_VERIFY(!DeviceManager::currentDevice());
}

void tst_VyrnShell::cleanupTestCase()
{
    m_availability.reset();
    m_initialized.reset();
    if (m_plugins)
        m_plugins->shutdown();
    m_plugins.reset();
    m_usb.reset();
    m_usbInstrument.reset();
    m_calFiles.reset();
}

bool tst_VyrnShell::connectFromDeviceMenu(const QString &address, const QList<quint16> &ports)
{
    ActionContainer *menu = ActionManager::actionContainer(Utils::Id("Kestrava.Menu.Device"));
    if (!menu || !menu->menu())
        return false;
    QAction *ethConnect = nullptr;
    for (QAction *action : menu->menu()->actions())
        if (action->text() == QStringLiteral("ETH Connect"))
            ethConnect = action;
    if (!ethConnect)
        return false;
    ethConnect->trigger();
    MainWindowDeviceController *controller = m_window->deviceController();
    QPointer<EthConnectDialog> dialog = controller->connectDialog();
    if (!dialog)
        return false;
    dialog->addressEdit()->setText(address);
    for (quint16 port : {quint16(5000), quint16(5001)})
        dialog->findChild<QCheckBox *>(QStringLiteral("port%1CheckBox").arg(port))->setChecked(ports.contains(port));
    dialog->connectButton()->click();
    return QTest::qWaitFor([&] { return !controller->isEthConnectBatchActive(); }, 20000)
           && QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }, 1000);
}

QLabel *tst_VyrnShell::stateLabel() const
{
    return m_window->deviceInfoWidget()->findChild<QLabel *>(QStringLiteral("deviceState"));
}

void tst_VyrnShell::startWithoutAModeKeepsModOff()
{
    QTRY_VERIFY(!m_initialized->isEmpty());
    QVERIFY(!m_availability->isEmpty());
    QVERIFY(!BusinessManager::selectedEntryBusiness());
    CommonPanel *panel = m_window->commonPanel();
    QVERIFY(!panel->findChild<QWidget *>(QStringLiteral("btnMod"))->isEnabled());
    QVERIFY(panel->findChild<QWidget *>(QStringLiteral("sweep"))->isEnabled());
    QVERIFY(m_window->sweepAvailableForCurrentSelection());

    // With the instrument: MOD cannot be switched on, and RF on gives the carrier.
    LoopbackInstrument instrument(QStringLiteral("127.0.0.1"), 0, kUid);
    QVERIFY(instrument.start());
    QString error;
    IDevice *device = DeviceManager::manualEthDeviceFactory()->createManualEthDevice(
        QStringLiteral("127.0.0.1"), instrument.server.port(), 500, &error);
    QVERIFY2(device, qPrintable(error));
    QVERIFY(switchTo(device));
    QVERIFY(!panel->triggerModButton());
    QCOMPARE(propertyValue("Mod").toBool(), false);
    CoreTest::userSets("RF", 1);
    TxSessionService *session = TxSessionService::instance();
    QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
    CoreTest::userSets("RF", 0);
    forgetDevices();
}

void tst_VyrnShell::quickSwitchButtonsWaitForAConnectBatch()
{
    const QString address = freshLoopbackAddress();
    LoopbackInstrument first(address, 5000, 0x1111000000000001ull);
    LoopbackInstrument second(address, 5001, 0x2222000000000002ull);
    if (!first.start() || !second.start())
        QSKIP("No loopback address with the instrument's ports free.");
    auto *buttonA = m_window->findChild<QPushButton *>(QStringLiteral("btnEthQuickA"));
    auto *buttonB = m_window->findChild<QPushButton *>(QStringLiteral("btnEthQuickB"));
    QVERIFY(buttonA && buttonB);

    QVERIFY(connectFromDeviceMenu(address, {5000, 5001}));
    QTRY_VERIFY(!buttonA->isHidden() && !buttonB->isHidden());
    QTRY_VERIFY(buttonA->isEnabled() && buttonB->isEnabled());
    QVERIFY(buttonB->isChecked()); // the last port tried is the current device

    // A batch for the current device: the pair waits for it, the coordinator is idle meanwhile.
    MainWindowDeviceController *controller = m_window->deviceController();
    controller->openEthConnectDialog();
    QPointer<EthConnectDialog> dialog = controller->connectDialog();
    QVERIFY(dialog);
    dialog->addressEdit()->setText(address);
    dialog->findChild<QCheckBox *>(QStringLiteral("port5000CheckBox"))->setChecked(false);
    dialog->connectButton()->click();
    QVERIFY(controller->isEthConnectBatchActive());
    QVERIFY(!m_window->deviceRuntimeProfileCoordinator()->isBusy());
    QVERIFY(!buttonA->isEnabled() && !buttonB->isEnabled());
    QVERIFY(!buttonA->isHidden() && !buttonB->isHidden() && buttonB->isChecked());
    QTRY_VERIFY(!controller->isEthConnectBatchActive());
    QVERIFY(buttonA->isEnabled() && buttonB->isEnabled());
    forgetDevices();
}

void tst_VyrnShell::lostInstrumentShowsDisconnectedAndConnectsAgain()
{
    const QString address = freshLoopbackAddress();
    LoopbackInstrument instrument(address, 5000, kUid);
    if (!instrument.start())
        QSKIP("No loopback address with the instrument's port free.");
    QVERIFY(connectFromDeviceMenu(address, {5000}));
    QLabel *state = stateLabel();
    QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));

    // The instrument goes away: the poll finds it lost and nothing brings it back.
    QElapsedTimer clock;
    qint64 longestStall = 0;
    qint64 lastTick = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        longestStall = qMax(longestStall, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    clock.start();
    ticker.start(20);
    instrument.server.stop();
    const QString disconnected = QStringLiteral("Disconnected ETH %1").arg(instrument.connection());
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), disconnected, 5000);
    QVERIFY(!DeviceManager::currentDevice());
    // Past the next poll (one a second) and what it sent back: more polls change nothing.
    QVERIFY(CoreTest::waitForDeviceIoTurn(1500));
    QCOMPARE(state->text(), disconnected);
    QVERIFY(state->isVisible());
    ticker.stop();
    QVERIFY2(longestStall < 3000, qPrintable(QStringLiteral("GUI stalled %1 ms").arg(longestStall)));

    // A connect attempt while the instrument is still away ends as it began.
    QVERIFY(!connectFromDeviceMenu(address, {5000}));
    QTRY_COMPARE(state->text(), disconnected);
    m_window->deviceController()->connectDialog()->reject();
    QTRY_VERIFY(!m_window->deviceController()->connectDialog());

    // The instrument is back: the user connects it again from the Device menu.
    QVERIFY(instrument.start());
    QVERIFY(connectFromDeviceMenu(address, {5000}));
    IDevice *device = DeviceManager::currentDevice();
    QVERIFY(device && device->isOpen());
    QCOMPARE(device->deviceInfo().DeviceUID, kUid);
    QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));
    forgetDevices();
}

void tst_VyrnShell::minibarGivesTheWindowBackWhenTheInstrumentIsLost()
{
    const QString address = freshLoopbackAddress();
    LoopbackInstrument instrument(address, 5000, kUid);
    if (!instrument.start())
        QSKIP("No loopback address with the instrument's port free.");
    QVERIFY(connectFromDeviceMenu(address, {5000}));

    CoreTest::FakeHelperProgram helperProgram;
    MinibarHelperController *controller = m_window->minibarController();
    helperProgram.attach(controller);
    m_window->minibarService()->setDeviceCloseGrace(200);
    QVERIFY(m_window->isVisible());
    m_window->findChild<QPushButton *>(QStringLiteral("btnShowPanel"))->click();
    const MinibarHelperProtocol::HelperLaunchOptions options = helperProgram.takeLaunch();
    QVERIFY2(options.isValid(), qPrintable(helperProgram.failures().join(QLatin1String("; "))));
    auto client = std::make_unique<MinibarClient>();
    QVERIFY(client->connectToServer(options.serverName, CoreTest::FakeHelperProgram::WaitMs));
    QVERIFY(client->sendAuth(options.token) && client->sendReady());
    QTRY_VERIFY(controller->isMiniBarShown());
    QVERIFY(!m_window->isVisible());

    // Lost for longer than the grace: the minibar goes and the main window comes back.
    instrument.server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 5000);
    QCOMPARE(controller->state(), MinibarHelperController::Suspended);
    QVERIFY(!controller->isMiniBarShown());
    QTRY_COMPARE(stateLabel()->text(), QStringLiteral("Disconnected ETH %1").arg(instrument.connection()));

    // Connected again from the window: the minibar takes its place once more.
    QVERIFY(instrument.start());
    QVERIFY(connectFromDeviceMenu(address, {5000}));
    QTRY_VERIFY(controller->isMiniBarShown());
    QVERIFY(!m_window->isVisible());
    QCOMPARE(helperProgram.failures(), QStringList());

    // Back to how the other tests expect the window: the helper ends, the window is shown.
    controller->setFailureNotifier([](const QString &) {});
    client.reset();
    QTRY_COMPARE(controller->state(), MinibarHelperController::Idle);
    controller->setFailureNotifier(nullptr);
    QVERIFY(m_window->isVisible());
    forgetDevices();
}

void tst_VyrnShell::lostAndFoundAgainKeepsTheSession_data()
{
    QTest::addColumn<QString>("page");
    for (const char *page : {"cw", "sweep", "playback", "streaming", "minibar"})
        QTest::newRow(page) << QString::fromLatin1(page);
}

// On every page: the instrument dies and the one end state follows, with RF and MOD off;
// it comes back with the same UID, the user connects it again, and what was set before the
// loss is there again, but the output stays off until the user turns it on.
void tst_VyrnShell::lostAndFoundAgainKeepsTheSession()
{
    QFETCH(QString, page);
    captureMessages();
    LoopbackInstrument instrument(freshLoopbackAddress(), 5000, kUid);
    const QString address = instrument.address;
    TxSessionService *session = TxSessionService::instance();
    QLabel *state = stateLabel();
    if (!instrument.start())
        QSKIP("No loopback address with the instrument's port free.");
    QVERIFY(connectFromDeviceMenu(address, {5000}));
    QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));
    Sweep::StepSweepPanel *sweep = m_window->sweepPanel();
    auto *sweepEnabled = sweep->findChild<SwitchButton *>(QStringLiteral("enabled"));

    // What the user sets on this page.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const double center = 2.5e9 + QRandomGenerator::global()->bounded(1000) * 1e3; // not the last run's
    CoreTest::userSets("Center", center);
    IBusiness *business = nullptr;
    QStringList streamed;
    QString playbackFile;
    if (page == "playback") {
        business = BusinessManager::getBusinessByName(QStringLiteral("Brisal"));
        QVERIFY(business);
        PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("BrisalData"))->setValue(folder.path());
        playbackFile = writeWav(folder.filePath(QStringLiteral("playback.wav")));
        QString error;
        QVERIFY2(business->applyRemoteEditorAction(QStringLiteral("select-file"),
                                                   {{QStringLiteral("path"), playbackFile}}, &error),
                 qPrintable(error));
        QTRY_COMPARE(business->remoteEditorState().value(QStringLiteral("loadedFilePath")).toString(),
                     QFileInfo(playbackFile).absoluteFilePath());
        BusinessManager::setCurrentEntryBusiness(business);
    } else if (page == "streaming") {
        business = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        QVERIFY(business);
        BusinessManager::setCurrentEntryBusiness(business);
        streamed = QStringList{writeWav(folder.filePath(QStringLiteral("a.wav"))),
                               writeWav(folder.filePath(QStringLiteral("b.wav")))};
        CoreTest::userSets("Streaming_SampleRate", 1e6);
        PropertySystem::IProperty *list =
            PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Streaming_FileList")).data();
        list->setValue(streamed);
        emit list->editingFinished();
    } else if (page == "sweep") {
        m_window->showSweepPage();
        sweepEnabled->trigger(true);
        QVERIFY(sweep->isBtnEnabledChecked());
    }
    CoreTest::userSets("RF", 1);
    if (page == "streaming") {
        business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
        QTRY_VERIFY_WITH_TIMEOUT(instrument.core.streamedSampleBytes() > 16000000, 20000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(session->hasAppliedRequest(), 10000);
    }
    CoreTest::FakeHelperProgram helperProgram;
    MinibarHelperController *minibar = m_window->minibarController();
    std::unique_ptr<MinibarClient> client;
    if (page == "minibar") {
        helperProgram.attach(minibar);
        m_window->minibarService()->setDeviceCloseGrace(200);
        m_window->findChild<QPushButton *>(QStringLiteral("btnShowPanel"))->click();
        const MinibarHelperProtocol::HelperLaunchOptions options = helperProgram.takeLaunch();
        QVERIFY(options.isValid());
        client = std::make_unique<MinibarClient>();
        QVERIFY(client->connectToServer(options.serverName, CoreTest::FakeHelperProgram::WaitMs));
        QVERIFY(client->sendAuth(options.token) && client->sendReady());
        QTRY_VERIFY(minibar->isMiniBarShown());
        QVERIFY(!m_window->isVisible());
    }
    // The stream's worker thread tells the end.
    std::unique_ptr<TestSupport::SignalRecorder<QString>> errors;
    if (business)
        errors = std::make_unique<TestSupport::SignalRecorder<QString>>(business, &IBusiness::errorOccored);

    // Lost: the bar names the instrument lost, nothing reads as applied, the page's stream
    // has ended with the cause, and the window is back from the minibar.
    instrument.server.stop();
    const QString disconnected = QStringLiteral("Disconnected ETH %1:5000").arg(address);
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), disconnected, 10000);
    QVERIFY(!DeviceManager::currentDevice());
    QTRY_VERIFY(!session->hasAppliedRequest());
    QVERIFY(outputShownOff());
    if (page == "streaming") {
        QTRY_COMPARE(errors->count(), 1);
        QVERIFY2(errors->values().front().startsWith(
                     QStringLiteral("Streaming stopped: the connection to the device was lost.")),
                 qPrintable(errors->values().front()));
        QTRY_VERIFY(!static_cast<StreamingPanel *>(business->controlPanel())->isBtnEnabledChecked());
    }
    if (page == "minibar") {
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 5000);
        QVERIFY(!minibar->isMiniBarShown());
    }

    // The user leaves the controls as they are and connects the instrument again: it is
    // told once that the output is off, and nothing turns it on.
    QVERIFY(instrument.start());
    instrument.core.clearLog();
    QVERIFY(connectFromDeviceMenu(address, {5000}));
    QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));
    QCOMPARE(DeviceManager::currentDevice()->deviceInfo().DeviceUID, kUid);
    QTRY_COMPARE(propertyValue("Center").toDouble(), center);
    QTRY_VERIFY(!m_window->deviceRuntimeProfileCoordinator()->isBusy());
    QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute);
    QCOMPARE(session->appliedRequest().common.center, center);
    QVERIFY(outputShownOff());
    QCOMPARE(outputOnRecords(instrument.core), 0L);
    QTRY_COMPARE(m_messages.count(QString::fromLatin1(kReconnected)), 1);
    if (page == "playback") {
        QTRY_COMPARE(business->remoteEditorState().value(QStringLiteral("loadedFilePath")).toString(),
                     QFileInfo(playbackFile).absoluteFilePath());
        QCOMPARE(BusinessManager::currentEntryBusiness(), business);
    } else if (page == "streaming") {
        QCOMPARE(propertyValue("Streaming_FileList").toStringList(), streamed);
        QCOMPARE(BusinessManager::currentEntryBusiness(), business);
    } else if (page == "sweep") {
        QVERIFY(sweep->isBtnEnabledChecked());
        CoreTest::userSets("RF", 1);
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::SweepCw);
    } else if (page == "cw") {
        // RF on gives the carrier the user had.
        CoreTest::userSets("RF", 1);
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
        QCOMPARE(session->appliedRequest().common.center, center);
        QVERIFY(outputOnRecords(instrument.core) > 0);
    } else if (page == "minibar") {
        QTRY_VERIFY(minibar->isMiniBarShown());
    }
    // The program still runs: a window of its own or the helper's is there for the user.
    QVERIFY(m_window->isVisible() || minibar->isMiniBarShown());
    QVERIFY(errors == nullptr || errors->count() <= 1);

    // Back to how the other tests expect the window: the helper ends, the window is shown.
    if (page == "minibar") {
        minibar->setFailureNotifier([](const QString &) {});
        client.reset();
        QTRY_COMPARE(minibar->state(), MinibarHelperController::Idle);
        minibar->setFailureNotifier(nullptr);
        QVERIFY(m_window->isVisible());
    }
    if (page == "sweep")
        sweepEnabled->trigger(false);
    if (business)
        BusinessManager::setEntryBusinessSelected(business, false);
    CoreTest::userSets("RF", 0);
    forgetDevices();
}

// A USB instrument pulled while it streams: its loss is announced once, like an Ethernet
// one, the session is saved to its profile from the controls as they were, and it is all
// there again when the instrument is plugged back in.
void tst_VyrnShell::usbInstrumentPulledWhileStreamingKeepsTheSession()
{
    captureMessages();
    constexpr quint64 uid = 0x5EB0C0FFEE001234ull; // a profile of its own
    DeviceManager::setStartupAutoSelectSuppressed(true, false); // the user picks it
    m_usbInstrument = std::make_unique<emulator::InstrumentCore>();
    m_usbInstrument->setIdentity(132, uid, 0xCAFE);
    // Its bus controller reports the same identity in the serial number it is listed by.
    emulator::OpenInfo link = m_usbInstrument->openInfo();
    const QByteArray serial =
        QStringLiteral("132_%1%2").arg(0xCAFE, 8, 16, QLatin1Char('0')).arg(uid, 16, 16, QLatin1Char('0')).toLatin1();
    std::copy(serial.begin(), serial.end(), link.identity.begin() + 30);
    m_usbInstrument->setOpenInfo(link);
    m_usb = std::make_unique<emulator::UsbFrontEnd>();
    m_usb->attach(*m_usbInstrument);
    m_usb->install();
    const auto listedUsb = [] {
        const QList<IDevice *> devices = DeviceManager::allDevices();
        for (IDevice *device : devices) {
            const DeviceLease lease = DeviceManager::leaseDevice(device);
            if (lease && lease->deviceInfo().DeviceUID == uid)
                return device;
        }
        return static_cast<IDevice *>(nullptr);
    };
    QTRY_VERIFY_WITH_TIMEOUT(listedUsb(), 5000);
    IDevice *device = listedUsb();
    const QString profile = DeviceRuntimeProfileCoordinator::profilePath(device);
    MainWindowDeviceController *controller = m_window->deviceController();
    QMetaObject::invokeMethod(controller, "updateConnectMenu");
    for (QAction *entry : controller->deviceListMenu()->actions()) {
        if (entry->data().toString() == device->uuid().toString())
            entry->trigger();
    }
    QTRY_VERIFY(DeviceManager::currentDeviceIsOpen(device));
    QTRY_VERIFY(!m_window->deviceRuntimeProfileCoordinator()->isBusy());
    DeviceManager::setStartupAutoSelectSuppressed(false, false);

    // The user sets a carrier and streams a file.
    const double center = 2.5e9 + QRandomGenerator::global()->bounded(1000) * 1e3; // not the last run's
    CoreTest::userSets("Center", center);
    IBusiness *business = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
    QVERIFY(business);
    BusinessManager::setCurrentEntryBusiness(business);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    PropertySystem::IProperty *list =
        PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Streaming_FileList")).data();
    list->setValue(QStringList{writeWav(folder.filePath(QStringLiteral("a.wav")))});
    emit list->editingFinished();
    CoreTest::userSets("Streaming_SampleRate", 1e6);
    CoreTest::userSets("RF", 1);
    business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_usbInstrument->streamedSampleBytes() > 1000000, 10000);

    // Pulled in the middle of a send.
    QSignalSpy lost(DeviceManager::instance(), &DeviceManager::currentDeviceLost);
    m_usb->detach(*m_usbInstrument);
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    QCOMPARE(lost.first().first().value<IDevice *>(), device);
    QTRY_VERIFY(!DeviceManager::currentDevice());
    Core::Internal::waitForSessionWrites(); // the loss's save goes through the session's writer
    QJsonObject saved;
    QString error;
    QVERIFY2(readRuntimeProfileFile(profile, &saved, &error), qPrintable(error));
    QCOMPARE(saved.value(QStringLiteral("common")).toObject().value(QStringLiteral("Center")).toDouble(), center);
    QVERIFY(outputShownOff());

    // Plugged in again: found, selected again through its profile, the controls as they were
    // but the output off, and the user is told so once.
    m_usbInstrument->clearLog();
    m_usb->attach(*m_usbInstrument);
    QTRY_VERIFY_WITH_TIMEOUT(listedUsb() && DeviceManager::currentDeviceIsOpen(listedUsb()), 10000);
    QTRY_VERIFY(!m_window->deviceRuntimeProfileCoordinator()->isBusy());
    QCOMPARE(propertyValue("Center").toDouble(), center);
    QCOMPARE(BusinessManager::currentEntryBusiness(), business);
    QCOMPARE(lost.count(), 1);
    TxSessionService *session = TxSessionService::instance();
    QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute);
    QVERIFY(outputShownOff());
    QCOMPARE(outputOnRecords(*m_usbInstrument), 0L);
    QTRY_COMPARE(m_messages.count(QString::fromLatin1(kReconnected)), 1);

    BusinessManager::setEntryBusinessSelected(business, false);
    CoreTest::userSets("RF", 0);
}

void tst_VyrnShell::eachGeneratedKindPlaysAgainAfterAReconnect_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"AM", "Multitone", "Brisal", "Digital\nMod ", "DSSS", "OFDM"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// A generated kind plays with RF and MOD on; the instrument is lost and comes back, and the
// user connects it again and turns RF and MOD on: the kind's waveform is made and played
// again, and the only message on the way is the one that says the output is off.
void tst_VyrnShell::eachGeneratedKindPlaysAgainAfterAReconnect()
{
    QFETCH(QString, kind);
    captureMessages();
    LoopbackInstrument instrument(freshLoopbackAddress(), 5000, 0x3B0C0FFEE0005678ull); // a profile of its own
    if (!instrument.start())
        QSKIP("No loopback address with the instrument's port free.");
    QVERIFY(connectFromDeviceMenu(instrument.address, {5000}));
    QTRY_VERIFY(!m_window->deviceRuntimeProfileCoordinator()->isBusy());
    IBusiness *business = BusinessManager::getBusinessByName(kind);
    QVERIFY(business);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (kind == "Brisal") {
        PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("BrisalData"))->setValue(folder.path());
        const QString file = writeWav(folder.filePath(QStringLiteral("playback.wav")));
        QString error;
        QVERIFY2(business->applyRemoteEditorAction(QStringLiteral("select-file"), {{QStringLiteral("path"), file}},
                                                   &error),
                 qPrintable(error));
        QTRY_COMPARE(business->remoteEditorState().value(QStringLiteral("loadedFilePath")).toString(),
                     QFileInfo(file).absoluteFilePath());
    }
    BusinessManager::setCurrentEntryBusiness(business);
    auto *enabled = business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
    QVERIFY(enabled);
    if (!enabled->status())
        enabled->trigger(true);
    QSignalSpy errors(business, &IBusiness::errorOccored);
    TxSessionService *session = TxSessionService::instance();
    const auto playing = [session] {
        return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedPlayback
               && session->appliedRequest().provider.payloadReady;
    };
    CoreTest::userSets("RF", 1);
    CoreTest::userSets("Mod", 1);
    QTRY_VERIFY_WITH_TIMEOUT(playing(), 20000);
    QVERIFY(!Records(instrument.core, kDownloadCommand).empty());
    const std::vector<uint8_t> played = instrument.core.waveform(0);

    instrument.server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(stateLabel()->text(), QStringLiteral("Disconnected ETH %1").arg(instrument.connection()),
                              10000);
    QVERIFY(outputShownOff());
    QVERIFY(instrument.start());
    instrument.core.clearLog();
    QVERIFY(connectFromDeviceMenu(instrument.address, {5000}));
    QTRY_VERIFY(!m_window->deviceRuntimeProfileCoordinator()->isBusy());
    QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute);
    QCOMPARE(BusinessManager::currentEntryBusiness(), business);

    CoreTest::userSets("RF", 1);
    CoreTest::userSets("Mod", 1);
    QTRY_VERIFY_WITH_TIMEOUT(playing() && !Records(instrument.core, kDownloadCommand).empty(), 20000);
    QVERIFY(instrument.core.waveform(0) == played);
    QCOMPARE(errors.count(), 0);
    // The link went while RF was on: the loss says the instrument may still transmit.
    QVERIFY2(m_messages == (QStringList{QString::fromLatin1(kLostWhileOn), QString::fromLatin1(kReconnected)}),
             qPrintable(m_messages.join(QStringLiteral(" | "))));

    CoreTest::userSets("Mod", 0);
    CoreTest::userSets("RF", 0);
    BusinessManager::setEntryBusinessSelected(business, false);
    forgetDevices();
}

QTEST_MAIN(tst_VyrnShell)
#include "tst_vyrnshell.moc"
