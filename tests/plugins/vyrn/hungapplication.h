// The application as the host runs it beside the instrument emulator, with short polls
// and time-outs, and what the tests of an instrument that hangs or goes away read of it.
#pragma once

#include "buildfolders.h"
#include "coreservicesfixture.h"
#include "minibarhelperfixture.h"
#include "runningclock.h"
#include "signalwait.h"
#include "timerwatch.h"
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

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <optional>

using namespace Core;
using Core::Internal::CommonDeviceProfile;
using Core::Internal::MainWindow;
using Core::Internal::TxSessionService;

namespace HungTest {

constexpr int kBusTimeoutMs = 200;
constexpr int kPollMs = 100;
// What a loaded two-core machine may add to a bound measured on the wall clock.
constexpr int kSlackMs = 1500;
// A time-out that leaves a stream's three undelivered blocks, its end, well apart from its first.
constexpr int kStreamBusTimeoutMs = 500;
// More than a stream's blocks the link can hold while the instrument is frozen: three.
constexpr quint64 kLinkHeldBytes = 3 * 8000000;
// The GUI thread's tests freeze calls this long: a GUI thread that waited for one would
// stall twice the bound, which the watch counts on a running clock (a loaded machine
// holding the process back is not a stall; the program's own work, sanitizer build
// included, stays well under it).
constexpr int kStallingTimeoutMs = 1000;
constexpr int kGuiStallBoundMs = kStallingTimeoutMs / 2;
// Losses: the poll as the program runs it, and a bus time-out that leaves a call cut short
// well before the next poll, so what comes next (an edit, the poll) meets the link out of step.
constexpr int kLossBusTimeoutMs = 200;
constexpr int kLossPollMs = 500;
// Five connect attempts of 40 ms: a return 50 to 150 ms after the loss falls within them.
constexpr int kLoopBusTimeoutMs = 200;

// Connections the emulator's port holds, as `ss` lists them at the instrument: served,
// queued or closed by the client but not yet by the instrument. -1 without /proc.
inline int connectionsAt(quint16 port)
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
inline quint32 underrunsOf()
{
    const DeviceLease device = DeviceManager::leaseCurrentDevice();
    if (!device)
        return 0;
    DeviceRealTimeStatus status;
    device->getRealTimeStatus(status);
    return status.underruns;
}

inline QPair<int, int> lastOutput(const emulator::InstrumentCore &core)
{
    const auto output = Records(core, kOutputCommand);
    if (output.empty())
        return {-1, -1};
    return {output.back()[42], output.back()[43]};
}

// The output the instrument holds: RF of the last output record it carried out (not one it
// refused), -1 before any.
inline int heldOutput(const emulator::InstrumentCore &core)
{
    const std::vector<emulator::LogEntry> log = core.log();
    for (auto entry = log.rbegin(); entry != log.rend(); ++entry)
        if (entry->opcode == emulator::kOpWriteCommand && entry->crcValid && !entry->refused
            && entry->data.size() > 42 && entry->data[0] == kOutputCommand)
            return entry->data[42];
    return -1;
}

// The write commands of a record the instrument refused.
inline int refusedRecords(const emulator::InstrumentCore &core, int id)
{
    return int(core.refusedCount(uint8_t(id))); // a log full of stream packets lets old calls go
}

// The command records the instrument carried out, in order, by id; an output record with
// RF off counts as -78.
inline QList<int> commandRecords(const emulator::InstrumentCore &core)
{
    QList<int> ids;
    for (const emulator::LogEntry &entry : core.log())
        if (entry.opcode == emulator::kOpWriteCommand && entry.crcValid && !entry.refused && entry.data.size() > 42)
            ids << (entry.data[0] == kOutputCommand && entry.data[42] == 0 ? -kOutputCommand : int(entry.data[0]));
    return ids;
}

inline QString describeRecords(const QList<int> &ids)
{
    QStringList texts;
    for (int id : ids)
        texts << QString::number(id);
    return texts.join(QLatin1Char(' '));
}

// The output records with RF on that the instrument received.
inline long outputOnRecords(const emulator::InstrumentCore &core)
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

using TestSupport::TimerWatch;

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
        plugins->setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
        // The window finishes starting (its theme is applied) from the event loop: a GUI
        // thread still busy with that is not what the tests measure.
        QSignalSpy started(plugins.get(), &ExtensionSystem::PluginManager::initializationDone);
        plugins->loadPlugins();
        if (started.isEmpty())
            started.wait(TestSupport::kSetupWaitMs);
    }
    ~RunningApplication() { shutDown(); }

    // As the user closes it: the window goes (no question asked), then the plugins, then
    // the device I/O; atDevices runs as the exit reaches that last step.
    void close(const std::function<void()> &atDevices = {})
    {
        if (MainWindow *window = MainWindow::instance()) {
            window->setShowExitDialog(false);
            window->close();
        }
        shutDown(atDevices);
    }

    void shutDown(const std::function<void()> &atDevices = {})
    {
        if (plugins)
            plugins->shutdown();
        plugins.reset();
        if (atDevices)
            atDevices();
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
            return refused(asSetUp, QStringLiteral("no device for port %1: %2")
                                        .arg(port)
                                        .arg(factory ? error : QStringLiteral("no factory")));
        DeviceManager::registerDevice(device);
        QSignalSpy switched(manager.get(), &DeviceManager::deviceSwitchFinished);
        DeviceManager::setCurrentDevice(device);
        // This device's result, not another switch's; a loaded machine running the
        // sanitizer build takes its time to open.
        const auto result = [&]() -> const QList<QVariant> * {
            for (const QList<QVariant> &finished : qAsConst(switched))
                if (finished.at(0).value<IDevice *>() == device)
                    return &finished;
            return nullptr;
        };
        if (!QTest::qWaitFor([&] { return result() != nullptr; }, TestSupport::kSetupWaitMs))
            return refused(asSetUp, QStringLiteral("no switch result"));
        if (!result()->at(1).toBool())
            return refused(asSetUp, QStringLiteral("not opened: ") + result()->at(2).toString());
        if (!setup)
            return true;
        // The calls begun with set-up's time-out have ended once a check of the device,
        // handed to the I/O thread behind them, has come back.
        setup.reset();
        const auto checked = std::make_shared<bool>(false);
        if (!DeviceManager::checkCurrentDevice(manager.get(), [checked](bool) { *checked = true; }))
            return refused(asSetUp, QStringLiteral("no device manager"));
        return QTest::qWaitFor([checked] { return *checked; }, TestSupport::kSetupWaitMs)
            || refused(asSetUp, QStringLiteral("no check after the open"));
    }

    // Set-up that fails says why, past the logging rules the tests set.
    static bool refused(bool asSetUp, const QString &why)
    {
        if (asSetUp)
            std::fprintf(stderr, "set-up connect failed: %s\n", qPrintable(why));
        return false;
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
    static void switchPage(IBusiness *business, bool on)
    {
        business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(on);
    }

    // The stream switched on; true once samples reach the instrument.
    bool startStream(const EmulatedInstrument &instrument)
    {
        IBusiness *streaming = prepareStream();
        if (!streaming)
            return false;
        const quint64 before = instrument.emu.core.streamedSampleBytes();
        switchPage(streaming, true);
        return QTest::qWaitFor([&] { return instrument.emu.core.streamedSampleBytes() > before + 8000000; },
                               TestSupport::kSetupWaitMs);
    }

    // The Playback page with a waveform of `samples` I/Q samples, RF and MOD on; true once
    // its download has begun.
    bool startDownload(const EmulatedInstrument &instrument, int samples)
    {
        IBusiness *playback = BusinessManager::getBusinessByName(QStringLiteral("Playback"));
        if (!playback || !folder.isValid())
            return false;
        BusinessManager::setCurrentEntryBusiness(playback);
        QVector<qint16> words(2 * samples);
        for (int i = 0; i < words.size(); ++i)
            words[i] = qint16((i * 7) % 20000 - 10000);
        const QString path = folder.filePath(QStringLiteral("playback.wav"));
        WavFixtures::writeFile(path, WavFixtures::plainIqWav(10000000, words));
        const quint64 before = instrument.emu.core.streamBytes();
        CoreTest::userSets("Arb_FileName", path);
        CoreTest::userSets("RF", 1);
        switchPage(playback, true);
        CoreTest::userSets("Mod", 1);
        return QTest::qWaitFor([&] { return instrument.emu.core.streamBytes() > before + (256u << 10); },
                               TestSupport::kSetupWaitMs);
    }

    // Connected with the switches as the user left them (off), then RF switched on over CW;
    // true once the instrument holds it and the session knows it applied.
    bool connectWithCwOn(const EmulatedInstrument &instrument)
    {
        CoreTest::userSets("RF", 0);
        CoreTest::userSets("Mod", 0);
        if (!connect(instrument.emu.port))
            return false;
        CoreTest::userSets("RF", 1);
        return QTest::qWaitFor(
            [&instrument] {
                return heldOutput(instrument.emu.core) == 1 && TxSessionService::instance()->hasAppliedRequest();
            },
            TestSupport::kSetupWaitMs);
    }

    // The window closed as the user closes it, asking: the question, once its look at the
    // instrument is done (null where none came).
    static QPointer<Controls::MessageDialog> askExit()
    {
        MainWindow *window = MainWindow::instance();
        window->setShowExitDialog(true);
        window->close();
        QPointer<Controls::MessageDialog> question = window->exitQuestion();
        if (!question || !QTest::qWaitFor([window] { return window->exitQuestionChecked(); }, 10000))
            return nullptr;
        return question;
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

// The texts of the message boxes the window shows.
inline QStringList openBoxes()
{
    QStringList texts;
    for (Controls::MessageDialog *box : MainWindow::instance()->findChildren<Controls::MessageDialog *>())
        if (box->isVisible())
            texts << box->text();
    return texts;
}

// The Streaming page chosen, with one file of two seconds at 1 MHz in folder.
inline IBusiness *chooseStreaming(const QTemporaryDir &folder)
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

} // namespace HungTest
