#include "buildfolders.h"
#include "coreservicesfixture.h"
#include "helddownload.h"
#include "loopwait.h"
#include "messagecapture.h"
#include "runningclock.h"
#include "vyrnrig.h"
#include "waitwatch.h"
#include "wavfaults.h"

#include <vyrn/modulation/am/ammodulation.h>
#include <vyrn/multitone/multitonegenerator.h>
#include <vyrn/multitone/multitonemodulation.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/propertymanager.h>
#include <controls/labelbutton.h>
#include <controls/messagedialog.h>
#include <controls/switchbutton.h>
#include <core/businesses/businessmanager.h>
#include <core/businesses/panel.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/devicefeatureids.h>
#include <core/minibar/remoteminibarservice.h>
#include <core/panels/commonpanel.h>
#include <core/panels/devicesettingpanel.h>
#include <core/shell/mainwindow.h>
#include <core/sweep/stepsweeppanel.h>
#include <core/txpipeline/mscantableservice.h>
#include <core/txpipeline/txsessionservice.h>
#include <extensionsystem/pluginmanager.h>
#include <wavfixtures/wavfixtures.h>

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>

using namespace Core;
using Core::Internal::OwedOff;
using Core::Internal::RefusalRetry;
using Core::Internal::TxSessionService;
using CoreTest::userSets;

namespace {

// The switches and the carrier as a program just started holds them: the process keeps
// them from the test before.
void settingsAsAtStart()
{
    PropertySystem::PropertyManager *properties = PropertySystem::PropertyManager::instance();
    for (const char *name : {"RF", "Mod"})
        properties->getProperty(QLatin1String(name))->setValue(0);
    properties->getProperty(QStringLiteral("Center"))->setValue(1e9);
    properties->getProperty(QStringLiteral("Level"))->setValue(-20.0);
}

// The AM output mode on the start-up services with its page switched on, and the
// emulated instrument current, open and muted: over Ethernet, or over USB.
struct AmOutput
{
    explicit AmOutput(bool overUsb = false)
    {
        if (overUsb)
            usb = std::make_unique<UsbInstrument>();
        services->services()->start();
        settingsAsAtStart();
        Vyrn::Properties::registerAm();
        am = std::make_unique<VYRN::AmModulation>();
        BusinessManager::registerBusiness(am.get());
        session = TxSessionService::instance();
        session->setSelectedBusiness(am.get());
        QObject::connect(am.get(), &IBusiness::providerExecutionContextChanged, session,
                         &TxSessionService::followChange);
        am->controlPanel()->setBtnEnabledChecked(true);
    }
    ~AmOutput()
    {
        BusinessManager::unregisterBusiness(am.get());
        am.reset();
        services.reset();
        for (const char *name : {"Am_Rate", "Am_Depth", "Am_Shape"})
            delete PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
    }

    bool open()
    {
        return (usb ? openUsb() : openEmulated(instrument))
               && QTest::qWaitFor(
                [this] { return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute; },
                30000);
    }
    // Fixed playback of the finished waveform is applied.
    bool playing() const
    {
        return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedPlayback
               && session->appliedRequest().provider.payloadReady;
    }
    bool pageOn() const { return am->controlPanel()->isBtnEnabledChecked(); }
    emulator::InstrumentCore &core() { return usb ? usb->core : instrument.emu.core; }
    // The level of the latest fixed carrier the instrument received.
    double lastLevel()
    {
        const auto carrier = Records(core(), kFixedCarrierCommand);
        return carrier.empty() ? 0.0 : dorvik::LoadLe<double>(carrier.back().data() + 24);
    }

    EmulatedInstrument instrument; // its limits file and clock serve the USB instrument too
    std::unique_ptr<UsbInstrument> usb;
    std::unique_ptr<CoreTest::CoreServicesFixture> services = std::make_unique<CoreTest::CoreServicesFixture>();
    std::unique_ptr<VYRN::AmModulation> am;
    TxSessionService *session = nullptr;

private:
    bool openUsb()
    {
        const device_info listed = usb->listed();
        if (listed.uid != kUid)
            return false;
        auto *device = new TestDevice; // the manager owns it once registered
        device->setUsbIdentity(listed, 0);
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        if (!switchTo(device))
            return false;
        DeviceManager::stopStatusUpdates();
        return true;
    }
};

bool switchedOn(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->value().toBool();
}

double valueOf(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->value().toDouble();
}

// The longest the window's thread may wait in a call (a lock, a process, the disk) without
// going back to its event loop, the test's own naps of QTest::qWait included: a glance.
// Its timed bounds are on a running clock (less its waits for a core, the machine's), so a
// stall the program makes on it counts whole there too.
constexpr qint64 kWindowWaitMs = 100;

// The application as the user runs it (every plugin, the window), connected to the
// emulated instrument; the boxes it shows are closed at once and their texts kept.
struct Application
{
    explicit Application(int busTimeoutMs = 2000, int statusPollMs = 100)
        : busTimeoutMs(busTimeoutMs)
    {
        DeviceManager::Timing timing;
        timing.statusPollMs = statusPollMs;
        manager = std::make_unique<DeviceManager>(nullptr, timing);
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
        plugins = std::make_unique<ExtensionSystem::PluginManager>();
        plugins->setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
        QSignalSpy started(plugins.get(), &ExtensionSystem::PluginManager::initializationDone);
        plugins->loadPlugins();
        if (started.isEmpty())
            started.wait(TestSupport::kSetupWaitMs);
        Controls::MessageDialog::setAnswerer([this](const Controls::MessageDialog &dialog) {
            told << dialog.text();
            return QMessageBox::Close;
        });
    }
    ~Application()
    {
        Controls::MessageDialog::setAnswerer({});
        if (Internal::MainWindow *window = Internal::MainWindow::instance()) {
            window->setShowExitDialog(false);
            window->close();
        }
        plugins->shutdown();
        plugins.reset();
        manager.reset();
    }

    bool connect(quint16 port)
    {
        GenerousSetup setup;
        QString error;
        settingsAsAtStart();
        IDevice *device = DeviceManager::manualEthDeviceFactory()->createManualEthDevice("127.0.0.1", port, busTimeoutMs, &error);
        if (!device)
            return false;
        DeviceManager::registerDevice(device);
        QSignalSpy switched(manager.get(), &DeviceManager::deviceSwitchFinished);
        DeviceManager::setCurrentDevice(device);
        if (!TestSupport::waitForSignals(switched, 1, TestSupport::kSetupWaitMs) || !switched.last().at(1).toBool())
            return false;
        TxSessionService *session = TxSessionService::instance();
        return QTest::qWaitFor(
            [session] { return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute; },
            TestSupport::kSetupWaitMs);
    }

    // The page chosen with something to play (null for CW: no page).
    IBusiness *choose(const QString &page)
    {
        if (page == QLatin1String("CW"))
            return nullptr;
        IBusiness *business = BusinessManager::getBusinessByName(page);
        if (!business)
            return nullptr;
        BusinessManager::setCurrentEntryBusiness(business);
        QVector<qint16> words(page == QLatin1String("Streaming") ? 4000000 : 40000);
        for (int i = 0; i < words.size(); ++i)
            words[i] = qint16((i * 13) % 30000 - 15000);
        const QString file = folder.filePath(QStringLiteral("a.wav"));
        WavFixtures::writeFile(file, WavFixtures::plainIqWav(1000000, words));
        if (page == QLatin1String("Playback")) {
            CoreTest::userSets("Arb_FileName", file);
        } else if (page == QLatin1String("Brisal")) {
            QMetaObject::invokeMethod(business, "onFileSelected", Q_ARG(QString, file));
        } else if (page == QLatin1String("Streaming")) {
            CoreTest::userSets("Streaming_SampleRate", 1e6);
            CoreTest::userSets("Streaming_FileList", QStringList{file});
        }
        return business;
    }

    // The exit question, asked now (and answered Close): its text, empty where none came.
    QString exitQuestion()
    {
        Internal::MainWindow *window = Internal::MainWindow::instance();
        window->setShowExitDialog(true);
        const int toldBefore = told.size();
        window->close();
        const bool asked = QTest::qWaitFor([&] { return told.size() == toldBefore + 1; }, 10000);
        window->setShowExitDialog(false);
        return asked ? told.takeLast() : QString();
    }

    const int busTimeoutMs;
    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<ExtensionSystem::PluginManager> plugins;
    QTemporaryDir folder;
    QStringList told;
};

// The page's switch as the user turns it; true once the page can be turned.
bool switchPage(IBusiness *business, bool on)
{
    auto *enabled = business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
    if (!enabled || !QTest::qWaitFor([enabled] { return enabled->isEnabled(); }, TestSupport::kSetupWaitMs))
        return false;
    enabled->trigger(on);
    return true;
}

// What a switch tile of the strip reads: "ON", "OFF", or a mark that the instrument has
// not answered or is not known.
QString tileReads(const char *name)
{
    const Internal::MainWindow *window = Internal::MainWindow::instance();
    const auto *tile = window ? window->commonPanel()->findChild<LabelButton *>(QLatin1String(name)) : nullptr;
    return tile ? tile->labelText() : QString();
}

bool pageOn(IBusiness *business)
{
    return business && business->controlPanel()->isBtnEnabledChecked();
}

// What the instrument carried out, as a fault that refuses writes of one record leaves
// it: the first `times` of them from `from` on are refused (all with times < 0), until
// `until` (the fault cleared).
struct Refusal
{
    int record;
    int times;
    size_t from;
    size_t until = SIZE_MAX;

    bool refused(size_t index) const
    {
        return index >= from && index < until && (times < 0 || index < from + size_t(times));
    }
    // The output state the instrument holds: RF and modulation of the last output
    // record it took.
    QPair<bool, bool> output(const emulator::InstrumentCore &core) const
    {
        const auto records = Records(core, kOutputCommand);
        for (size_t i = records.size(); i-- > 0;) {
            if (record != kOutputCommand || !refused(i))
                return {records[i][42] != 0, records[i][43] != 0};
        }
        return {false, false};
    }
};

// The instrument refuses the next `times` writes of this record (every one: times < 0).
void refuseWrites(emulator::InstrumentCore &core, int record, int times)
{
    Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, times, 67};
    refusal.record = record;
    core.injectFault(refusal);
}

// The instrument refuses every write of this record from now on.
void refuseEveryTime(emulator::InstrumentCore &core, int record)
{
    refuseWrites(core, record, -1);
}

// The page (none for CW) and RF switched on, until the instrument's channel runs what
// they ask for.
bool switchOutputOn(emulator::InstrumentCore &core, IBusiness *business)
{
    if (business && !switchPage(business, true))
        return false;
    userSets("RF", 1);
    TxSessionService *session = TxSessionService::instance();
    return QTest::qWaitFor(
        [&] {
            const TxPipelineKind pipeline = session->appliedPipeline();
            return session->hasAppliedRequest() && core.channelRunning()
                   && (!business ? pipeline == TxPipelineKind::FixedCw
                                 : pipeline == TxPipelineKind::FixedStream
                                       || (pipeline == TxPipelineKind::FixedPlayback
                                           && session->appliedRequest().provider.payloadReady));
        },
        TestSupport::kSetupWaitMs);
}

// The output the instrument holds: RF and modulation of the last output record it took.
QPair<bool, bool> takenOutput(const emulator::InstrumentCore &core)
{
    const auto taken = core.takenCommands();
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        if ((*it)[0] == kOutputCommand)
            return {(*it)[42] != 0, (*it)[43] != 0};
    }
    return {false, false};
}

// The instrument refuses every output record that switches RF off.
Fault offRefusal()
{
    Fault refused{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
    refused.record = kOutputCommand;
    refused.matchOffset = 42;
    refused.matchValue = 0;
    return refused;
}

// The output records with RF off the instrument refused (or took).
long refusedOffs(const emulator::InstrumentCore &core, bool refused = true)
{
    const std::vector<emulator::LogEntry> log = core.log();
    return long(std::count_if(log.begin(), log.end(), [refused](const emulator::LogEntry &entry) {
        return entry.opcode == emulator::kOpWriteCommand && entry.refused == refused && entry.data.size() > 42
               && entry.data[0] == kOutputCommand && entry.data[42] == 0;
    }));
}

// The frequency of the last carrier record the instrument took.
double takenCenter(const emulator::InstrumentCore &core)
{
    const auto taken = core.takenCommands();
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        if ((*it)[0] == kFixedCarrierCommand)
            return dorvik::LoadLe<double>(it->data() + 16);
    }
    return 0;
}

// Calls that reached the instrument since the log's seq `since`, of the kind asked.
long arrivedSince(const emulator::InstrumentCore &core, uint64_t since,
                  const std::function<bool(const emulator::LogEntry &)> &which)
{
    const std::vector<emulator::LogEntry> log = core.log();
    return long(std::count_if(log.begin(), log.end(),
                              [&](const emulator::LogEntry &entry) { return entry.seq >= since && which(entry); }));
}

// A command record of this id.
std::function<bool(const emulator::LogEntry &)> recordOf(int id)
{
    return [id](const emulator::LogEntry &entry) {
        return entry.opcode == emulator::kOpWriteCommand && !entry.data.empty() && entry.data[0] == id;
    };
}

// A record that turns the output on: the output record with RF or modulation on, a start,
// a bus trigger.
bool turnsOutputOn(const emulator::LogEntry &entry)
{
    if (entry.opcode != emulator::kOpWriteCommand || entry.data.size() <= 43)
        return false;
    const int id = entry.data[0];
    return id == kStartCommand || id == kBusTriggerCommand
           || (id == kOutputCommand && (entry.data[42] != 0 || entry.data[43] != 0));
}

// A setting's record (the fan's) sent on the device I/O thread and held `ms` by the
// instrument: what is queued on that thread after it waits. True once it arrived.
bool holdDeviceIo(emulator::InstrumentCore &core, QObject *context, int ms)
{
    const uint64_t before = core.nextLogSeq();
    Fault held{Fault::Delay, emulator::kOpWriteCommand, 0, 1, ms};
    held.record = kFanCommand;
    core.injectFault(held);
    return DeviceManager::callCurrentDevice(context,
                                            [](IDevice *device) -> std::function<void()> {
                                                if (device)
                                                    device->configureFanMode(FanAuto);
                                                return {};
                                            })
           && QTest::qWaitFor([&] { return arrivedSince(core, before, recordOf(kFanCommand)) > 0; },
                              TestSupport::kSetupWaitMs);
}

bool switchesRfOff(const emulator::LogEntry &entry)
{
    return entry.opcode == emulator::kOpWriteCommand && entry.data.size() > 42 && entry.data[0] == kOutputCommand
           && entry.data[42] == 0;
}

// The longest stretch, on a thread of its own, in which no stream sample reached the
// instrument, from its making until stop(); the thread's waits for a core are not counted.
class StreamGapWatch
{
public:
    explicit StreamGapWatch(const emulator::InstrumentCore &core)
        : m_thread([this, &core] {
              const TestSupport::RunningClock clock;
              quint64 bytes = core.streamedSampleBytes();
              qint64 changedAt = clock.elapsed();
              while (!m_stop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  const qint64 now = clock.elapsed();
                  const quint64 seen = core.streamedSampleBytes();
                  if (seen != bytes) {
                      bytes = seen;
                      changedAt = now;
                  }
                  m_longest = std::max<qint64>(m_longest, now - changedAt);
              }
          })
    {
    }
    ~StreamGapWatch() { stop(); }
    qint64 stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_longest;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_longest{0};
    std::thread m_thread;
};

// The mark a switch tile shows beside its reading (the RF switch on with nothing playing
// under it); empty where none shows.
QString tileMark(const char *name)
{
    const Internal::MainWindow *window = Internal::MainWindow::instance();
    const auto *tile = window ? window->commonPanel()->findChild<LabelButton *>(QLatin1String(name)) : nullptr;
    return tile && tile->topBadgeLabel() && !tile->topBadgeLabel()->isHidden() ? tile->topBadgeText() : QString();
}

// The output records with RF off written since the log's entry `from` (taken or refused).
long offsWrittenSince(const emulator::InstrumentCore &core, size_t from)
{
    const std::vector<emulator::LogEntry> log = core.log();
    long offs = 0;
    for (size_t i = from; i < log.size(); ++i) {
        const emulator::LogEntry &entry = log[i];
        offs += entry.opcode == emulator::kOpWriteCommand && entry.data.size() > 42 && entry.data[0] == kOutputCommand
                && entry.data[42] == 0;
    }
    return offs;
}

// What a counted run must never bring to the instrument, since the log's entry `from`: a
// trigger count of the endless run (taken or not), or a start taken under one. Counts the
// starts written since as well.
QString endlessSince(const emulator::InstrumentCore &core, size_t from, int *starts = nullptr)
{
    const std::vector<emulator::LogEntry> log = core.log();
    int32_t count = 0;
    QString why;
    if (starts)
        *starts = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        const emulator::LogEntry &entry = log[i];
        if (entry.opcode != emulator::kOpWriteCommand || entry.data.empty())
            continue;
        if (entry.data[0] == kTriggerCommand && entry.data.size() >= 20) {
            const int32_t written = dorvik::LoadLe<int32_t>(entry.data.data() + 16);
            if (i >= from && written < 0 && why.isEmpty())
                why = QStringLiteral("the endless trigger count was written (entry %1)").arg(i);
            if (!entry.refused)
                count = written;
        } else if (entry.data[0] == kStartCommand && i >= from) {
            if (starts)
                ++*starts;
            if (!entry.refused && count < 0 && why.isEmpty())
                why = QStringLiteral("a start was taken under the endless trigger count (entry %1)").arg(i);
        }
    }
    return why;
}

} // namespace

// A step of the playback the instrument refuses while it answers is tried again within
// seconds; refused again, the page goes Off with one message that names the refusal.
// The window never shows On with nothing started.
class tst_TxRefusals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The program's warnings are kept, and shown only for a test that failed: its
        // failures are rare and timing-bound, so the run that fails must say why.
        if (qEnvironmentVariableIsEmpty("KESTRAVA_TEST_LOG")) {
            QLoggingCategory::setFilterRules("*.debug=false");
            log = std::make_unique<CoreTest::WarningCapture>();
        }
        // The retry on the next event-loop turn: what a row sees does not hang on a timer.
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        // The check of the timed rows themselves: a stall of this many milliseconds the
        // program puts on the window's thread at each configuration's end fails them.
        const int stallMs = qEnvironmentVariableIntValue("KESTRAVA_TEST_WINDOW_STALL_MS");
        if (stallMs > 0)
            TxSessionService::setEndHook([stallMs] { QThread::msleep(ulong(stallMs)); });
    }

    void init()
    {
        if (log)
            log->clear();
    }
    void cleanup()
    {
        TxSessionService::setRefusedApplyRetryDelayMs(0); // a test that ended early
        if (log && QTest::currentTestFailed()) {
            const QStringList lines = log->lines();
            for (const QString &line : lines)
                fprintf(stderr, "log: %s\n", qPrintable(line));
        }
    }
    void cleanupTestCase()
    {
        TxSessionService::setEndHook({});
        if (!log)
            return;
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); // what the end logs
        log.reset();
    }

    void refusedStep_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<int>("times");
        QTest::newRow("playlist refused once") << kPlaylistCommand << 1;
        QTest::newRow("download refused once") << kDownloadCommand << 1;
        QTest::newRow("playlist refused") << kPlaylistCommand << -1;
        QTest::newRow("download refused") << kDownloadCommand << -1;
        QTest::newRow("output refused") << kOutputCommand << -1;
    }

    void refusedStep()
    {
        QFETCH(int, record);
        QFETCH(int, times);
        AmOutput output;
        QVERIFY(output.open());
        QSignalSpy messages(output.am.get(), &IBusiness::errorOccored);

        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, times, 67};
        refusal.record = record;
        const size_t before = Records(output.instrument.emu.core, quint8(record)).size();
        // Tries of the refused record: for the output, those switching it as the first did
        // (the switch-off that follows is another record).
        const auto tries = [&] {
            const auto records = Records(output.instrument.emu.core, quint8(record));
            return size_t(std::count_if(records.begin() + long(before), records.end(), [&](const auto &r) {
                return record != kOutputCommand || (r[42] == records[before][42] && r[43] == records[before][43]);
            }));
        };
        output.instrument.emu.core.injectFault(refusal);
        userSets("RF", 1);
        userSets("Mod", 1);
        // Taken or told, the one retry is over.
        const auto retryOver = [] {
            return TxSessionService::instance()->refusalRetry().phase() == RefusalRetry::Phase::None;
        };

        if (times > 0) {
            // Tried again: the waveform plays, and nothing is said.
            QTRY_VERIFY_WITH_TIMEOUT(output.playing(), 30000);
            QCOMPARE(output.instrument.emu.core.waveformSlots(), size_t(1));
            QVERIFY(output.pageOn());
            QTRY_VERIFY(retryOver());
            QCOMPARE(messages.count(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 30000);
        QVERIFY(retryOver());
        QCOMPARE(tries(), size_t(2)); // tried once more, then told
        QVERIFY(!output.pageOn());
        const QString message = messages.first().first().toString();
        // The page that asked, and the status the instrument answered with.
        QVERIFY2(message.contains(output.am->fullName() + QStringLiteral(" apply failed: The instrument refused the ")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("(its status 67)")), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("cable")), qPrintable(message));
        QVERIFY(!output.playing());
        output.instrument.emu.core.clearFaults();
    }

    // The page announces its waveform anew while the retry of a refused download is under
    // way (its download held up): the switches meanwhile show the Off the instrument holds,
    // which asks for nothing; the retry is not cut short, and plays.
    void retriedDownloadUnderARefresh()
    {
        AmOutput output;
        QVERIFY(output.open());
        emulator::InstrumentCore &core = output.instrument.emu.core;
        QSignalSpy messages(output.am.get(), &IBusiness::errorOccored);
        refuseWrites(core, kDownloadCommand, 1);
        Fault slowRetry{Fault::Delay, emulator::kOpWriteCommand, 0, 1, 3000};
        slowRetry.record = kDownloadCommand;
        core.injectFault(slowRetry);
        const size_t before = Records(core, kDownloadCommand).size();
        userSets("RF", 1);
        userSets("Mod", 1);

        QTRY_VERIFY_WITH_TIMEOUT(Records(core, kDownloadCommand).size() == before + 2, 30000);
        emit output.am->providerExecutionContextChanged();
        QTRY_VERIFY_WITH_TIMEOUT(output.playing(), 30000);
        QVERIFY(output.pageOn());
        QCOMPARE(messages.count(), 0);
    }

    // In the window: the page's download refused once. Its switch reads Off while the retry
    // waits (the window shows what the instrument holds), so no page is chosen then; the
    // retry makes that page's waveform again all the same (a file page's from its file) and
    // plays it, the page reading On again, nothing told.
    void aRetriedDownloadPlaysThePageReadingOff_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("generated") << QStringLiteral("AM");
        QTest::newRow("playback file") << QStringLiteral("Playback");
        QTest::newRow("wav file") << QStringLiteral("Brisal");
    }

    void aRetriedDownloadPlaysThePageReadingOff()
    {
        QFETCH(QString, page);
        TxSessionService::setRefusedApplyRetryDelayMs(500);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *business = app.choose(page);
        QVERIFY(business);
        QVERIFY(switchOutputOn(core, nullptr));
        refuseWrites(core, kDownloadCommand, 1);
        const size_t downloads = Records(core, kDownloadCommand).size();
        const size_t playLists = Records(core, kPlaylistCommand).size();
        QVERIFY(switchPage(business, true));

        TxSessionService *session = TxSessionService::instance();
        QTRY_VERIFY_WITH_TIMEOUT(Records(core, kDownloadCommand).size() > downloads + 1
                                     && Records(core, kPlaylistCommand).size() > playLists
                                     && session->appliedPipeline() == TxPipelineKind::FixedPlayback
                                     && session->appliedRequest().provider.payloadReady && core.channelRunning(),
                                 30000);
        QVERIFY(pageOn(business));
        QVERIFY2(app.told.isEmpty(), qPrintable(app.told.join(QStringLiteral(" | "))));
    }

    // The same, the file gone before the retry: its waveform cannot be made again. One
    // message says why the page does not play; no play list follows, the page reads Off and
    // the tiles read what the instrument holds (its CW on) within a second of the retry, the
    // window's thread never waiting meanwhile.
    void aRetryWhoseFileIsGoneIsTold_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("playback file") << QStringLiteral("Playback");
        QTest::newRow("wav file") << QStringLiteral("Brisal");
    }

    void aRetryWhoseFileIsGoneIsTold()
    {
        QFETCH(QString, page);
        const int retryDelayMs = 500;
        TxSessionService::setRefusedApplyRetryDelayMs(retryDelayMs);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *business = app.choose(page);
        QVERIFY(business);
        QVERIFY(switchOutputOn(core, nullptr));
        refuseWrites(core, kDownloadCommand, 1);
        const size_t downloads = Records(core, kDownloadCommand).size();
        const size_t playLists = Records(core, kPlaylistCommand).size();
        QVERIFY(switchPage(business, true));
        QTRY_VERIFY_WITH_TIMEOUT(Records(core, kDownloadCommand).size() > downloads, 30000);
        QVERIFY(QFile::remove(app.folder.filePath(QStringLiteral("a.wav"))));
        const TestSupport::RunningClock sinceRemoval;
        const TestSupport::WaitWatch windowWaits;

        TxSessionService *session = TxSessionService::instance();
        const auto readsHeld = [&] {
            const QPair<bool, bool> held = takenOutput(core);
            return app.told.size() == 1 && !pageOn(business) && session->applyState() != ApplyTracker::State::InFlight
                   && tileReads("btnRf") == QLatin1String(held.first ? "ON" : "OFF")
                   && tileReads("btnMod") == QLatin1String(held.second ? "ON" : "OFF");
        };
        const auto reads = [&] {
            return QStringLiteral("RF %1, MOD %2, page %3; told: %4")
                .arg(tileReads("btnRf"), tileReads("btnMod"), pageOn(business) ? "On" : "Off",
                     app.told.join(QStringLiteral(" | ")));
        };
        QVERIFY2(TestSupport::waitFor(readsHeld, 30000), qPrintable(reads()));
        const qint64 took = sinceRemoval.elapsed();
        QVERIFY2(took <= retryDelayMs + 1000,
                 qPrintable(QStringLiteral("%1 ms after the file went (%2 ms on the wall clock)")
                                .arg(took)
                                .arg(sinceRemoval.wallElapsed())));
        QVERIFY(windowWaits.watching());
        QVERIFY2(windowWaits.worstWaitMs() < kWindowWaitMs,
                 qPrintable(QStringLiteral("the window's thread waited %1 ms").arg(windowWaits.worstWaitMs())));
        // The page's modulation is off and why: its file.
        QVERIFY2(app.told.first().startsWith(QStringLiteral("Modulation was switched off"))
                     && app.told.first().contains(QStringLiteral("a.wav")),
                 qPrintable(app.told.first()));
        QCOMPARE(takenOutput(core), qMakePair(true, false));
        QVERIFY(core.channelRunning());
        QVERIFY(session->appliedPipeline() == TxPipelineKind::FixedCw);
        QCOMPARE(Records(core, kDownloadCommand).size(), downloads + 1);
        QCOMPARE(Records(core, kPlaylistCommand).size(), playLists);
        // Nothing more comes: a few polls later still one message, and the tiles as held.
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QTRY_VERIFY_WITH_TIMEOUT(polled.count() >= 3, 30000);
        QVERIFY2(readsHeld(), qPrintable(reads()));
        QCOMPARE(Records(core, kPlaylistCommand).size(), playLists);
    }

    // The step sweep page sweeping the level at the frequency the strip shows; the frequency
    // edited, its sweep refused for good: the Frequency tile comes back to the frequency the
    // instrument holds within half a second of the refusal, as on the other pages.
    void aRefusedSweepCarrierComesBack()
    {
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        Internal::MainWindow *window = Internal::MainWindow::instance();
        userSets("StepSweep_SweepType", 1);
        window->showSweepPage();
        window->sweepPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
        userSets("RF", 1);
        TxSessionService *session = TxSessionService::instance();
        QTRY_VERIFY_WITH_TIMEOUT(session->appliedPipeline() == TxPipelineKind::SweepCw && core.channelRunning(), 30000);
        QCOMPARE(valueOf("Center"), 1e9);
        refuseEveryTime(core, kFixedCarrierCommand);
        userSets("Center", 1.005e9);

        QTRY_VERIFY_WITH_TIMEOUT(session->applyState() == ApplyTracker::State::Refused, 30000);
        QElapsedTimer sinceRefusal;
        sinceRefusal.start();
        QTRY_VERIFY_WITH_TIMEOUT(valueOf("Center") == 1e9, 5000);
        QVERIFY2(sinceRefusal.elapsed() < 500, qPrintable(QString::number(sinceRefusal.elapsed())));
        core.clearFaults();
    }

    // The RF output the instrument refuses to switch, every time: one message says what
    // the output is; refused on, RF reads Off and a later edit never turns the output on.
    // Over USB the refusal is the same, not a lost instrument.
    void refusedOutputSwitch_data()
    {
        QTest::addColumn<bool>("switchingOn");
        QTest::addColumn<bool>("overUsb");
        QTest::newRow("RF on refused") << true << false;
        QTest::newRow("RF off refused") << false << false;
        QTest::newRow("RF on refused over USB") << true << true;
    }
    void refusedOutputSwitch()
    {
        QFETCH(bool, switchingOn);
        QFETCH(bool, overUsb);
        AmOutput output(overUsb);
        QVERIFY(output.open());
        emulator::InstrumentCore &core = output.core();
        if (!switchingOn) {
            userSets("RF", 1);
            QTRY_VERIFY_WITH_TIMEOUT(output.session->appliedPipeline() == TxPipelineKind::FixedCw, 30000);
        }
        QSignalSpy onMessages(BusinessManager::continuesWaveBusiness(), &IBusiness::errorOccored);
        QSignalSpy offMessages(BusinessManager::muteBusiness(), &IBusiness::errorOccored);
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        refusal.record = kOutputCommand;
        core.injectFault(refusal);
        userSets("RF", switchingOn ? 1 : 0);

        QSignalSpy &told = switchingOn ? onMessages : offMessages;
        QTRY_COMPARE_WITH_TIMEOUT(told.count(), 1, 30000);
        const QString message = told.first().first().toString();
        QVERIFY2(message.startsWith(switchingOn ? QStringLiteral("RF could not be switched on; the output is off: ")
                                                : QStringLiteral("RF could not be switched off; the output is still on: ")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("apply failed: ")), qPrintable(message));
        if (!switchingOn)
            return;
        QTRY_VERIFY(!PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toBool());
        // The instrument takes commands again; the user edits the level, not RF.
        core.clearFaults();
        const size_t before = Records(core, kOutputCommand).size();
        userSets("Level", -12.5);
        QTRY_COMPARE_WITH_TIMEOUT(output.lastLevel(), -12.5, 30000);
        const auto records = Records(core, kOutputCommand);
        for (size_t i = before; i < records.size(); ++i)
            QCOMPARE(int(records[i][42]), 0);
        QStringList texts;
        for (const QSignalSpy *spy : {&onMessages, &offMessages})
            for (const QList<QVariant> &arguments : *spy)
                texts << arguments.first().toString();
        QVERIFY2(texts.size() == 1, qPrintable(texts.join(QLatin1String(" | "))));
    }

    // The carrier (frequency or level) refused while the instrument answers, on CW and on
    // the AM page: tried once more; refused again, the window comes back to what the
    // instrument kept, with one message naming the value refused, and the output stays as
    // it was. Nothing sends the refused carrier again; the next edit goes out with the kept one.
    void refusedCarrier_data()
    {
        QTest::addColumn<bool>("modulated");
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("times");
        QTest::addColumn<QString>("message");
        const QString frequency = QStringLiteral("The instrument refused the frequency 3.2 GHz; it keeps 1 GHz: ");
        const QString level = QStringLiteral("The instrument refused the level -7.5 dBm; it keeps -20 dBm: ");
        for (const bool am : {false, true}) {
            const char *page = am ? "AM" : "CW";
            QTest::addRow("%s frequency refused once", page) << am << "Center" << 3.2e9 << 1 << QString();
            QTest::addRow("%s frequency refused", page) << am << "Center" << 3.2e9 << -1 << frequency;
            QTest::addRow("%s level refused once", page) << am << "Level" << -7.5 << 1 << QString();
            QTest::addRow("%s level refused", page) << am << "Level" << -7.5 << -1 << level;
        }
    }
    void refusedCarrier()
    {
        QFETCH(bool, modulated);
        QFETCH(QString, field);
        QFETCH(double, value);
        QFETCH(int, times);
        QFETCH(QString, message);
        AmOutput output;
        QVERIFY(output.open());
        emulator::InstrumentCore &core = output.instrument.emu.core;
        const TxPipelineKind pipeline = modulated ? TxPipelineKind::FixedPlayback : TxPipelineKind::FixedCw;
        QSignalSpy rmsShown(output.session, &TxSessionService::rmsPowerDisplayChanged);
        userSets("RF", 1);
        if (modulated)
            userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(output.session->appliedPipeline() == pipeline && (!modulated || output.playing()),
                                 30000);
        const QPair<double, double> held = output.instrument.lastCarrier();
        QCOMPARE(held, qMakePair(1e9, -20.0));
        const auto rms = [&rmsShown] { return rmsShown.last().first().value<TxRmsPowerDisplay>().rmsPowerDbm; };
        QTRY_VERIFY(!rmsShown.isEmpty());
        const double rmsHeld = rms();

        QSignalSpy cwMessages(BusinessManager::continuesWaveBusiness(), &IBusiness::errorOccored);
        QSignalSpy muteMessages(BusinessManager::muteBusiness(), &IBusiness::errorOccored);
        QSignalSpy pageMessages(output.am.get(), &IBusiness::errorOccored);
        const auto messages = [&] {
            QStringList texts;
            for (const QSignalSpy *spy : {&cwMessages, &muteMessages, &pageMessages})
                for (const QList<QVariant> &arguments : *spy)
                    texts << arguments.first().toString();
            return texts;
        };
        // The records that carry the refused value: a refused carrier's put-back sends the
        // kept one, at the machine's pace, which is no try of the refused value.
        const size_t offset = field == QLatin1String("Center") ? 16 : 24;
        const auto tries = [&] {
            const auto records = Records(core, kFixedCarrierCommand);
            return int(std::count_if(records.cbegin(), records.cend(), [&](const std::vector<uint8_t> &record) {
                return dorvik::LoadLe<double>(record.data() + offset) == value;
            }));
        };
        QCOMPARE(tries(), 0);
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, times, 67};
        refusal.record = kFixedCarrierCommand;
        core.injectFault(refusal);
        userSets(qPrintable(field), value);

        QPair<double, double> kept = held;
        (field == QLatin1String("Center") ? kept.first : kept.second) = value;
        if (times > 0) {
            // Taken at the second try: the window keeps the edit, and nothing is said.
            QTRY_VERIFY_WITH_TIMEOUT(output.session->hasAppliedRequest()
                                         && output.session->appliedRequest().common.center == kept.first
                                         && output.session->appliedRequest().common.level == kept.second,
                                     30000);
        } else {
            kept = held;
            QTRY_COMPARE_WITH_TIMEOUT(messages().size(), 1, 30000);
            QVERIFY2(messages().first().startsWith(message), qPrintable(messages().first()));
            QVERIFY2(messages().first().contains(QStringLiteral("apply failed: ")), qPrintable(messages().first()));
        }
        QCOMPARE(tries(), 2);
        // The output the window shows is the one the instrument runs: RF, MOD and the RMS
        // tile read on exactly while its channel runs with the output switched as they say.
        const auto windowIsInstrument = [&] {
            const bool rmsShownOn = !rmsShown.isEmpty() && rmsShown.last().first().value<TxRmsPowerDisplay>().valid;
            const bool windowOn = switchedOn("RF") && rmsShownOn && output.pageOn();
            const auto outputs = Records(core, kOutputCommand);
            QVERIFY(!outputs.empty());
            const bool instrumentOn = core.channelRunning() && outputs.back()[42] != 0;
            QCOMPARE(instrumentOn, windowOn);
            QCOMPARE(outputs.back()[43] != 0, switchedOn("Mod"));
        };
        windowIsInstrument();
        if (QTest::currentTestFailed())
            return;
        // The RMS tile follows the level the instrument holds, never the refused one.
        QCOMPARE(rms(), rmsHeld + kept.second - held.second);
        QCOMPARE(qMakePair(valueOf("Center"), valueOf("Level")), kept);
        QVERIFY(PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toBool());
        QCOMPARE(output.pageOn(), true);
        QCOMPARE(toString(output.session->appliedPipeline()), toString(pipeline));

        // The instrument takes commands again; the next edit, of the other field, goes out
        // with the carrier the window shows, and says nothing.
        core.clearFaults();
        if (field == QLatin1String("Center")) {
            kept.second = -12.5;
            userSets("Level", kept.second);
        } else {
            kept.first = 2.5e9;
            userSets("Center", kept.first);
        }
        QTRY_COMPARE_WITH_TIMEOUT(output.instrument.lastCarrier(), kept, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(output.session->hasAppliedRequest()
                                     && output.session->appliedRequest().common.center == kept.first
                                     && output.session->appliedRequest().common.level == kept.second,
                                 30000);
        windowIsInstrument();
        // Taken, the value goes again with the next edit; refused, never again.
        QCOMPARE(tries(), times > 0 ? 3 : 2);
        QCOMPARE(messages().size(), times > 0 ? 0 : 1);
    }

    // A frequency refused once, and another chosen while its retry is under way (held by
    // the instrument): the retry taken, the window keeps the newer frequency and the
    // instrument gets it next, with nothing said.
    void anEditDuringTheRetryIsSent()
    {
        AmOutput output;
        QVERIFY(output.open());
        emulator::InstrumentCore &core = output.instrument.emu.core;
        userSets("RF", 1);
        QTRY_VERIFY_WITH_TIMEOUT(output.session->appliedPipeline() == TxPipelineKind::FixedCw, 30000);
        QCOMPARE(output.instrument.lastCarrier(), qMakePair(1e9, -20.0));
        QSignalSpy cwMessages(BusinessManager::continuesWaveBusiness(), &IBusiness::errorOccored);
        const double refused = 3.2e9;
        const double edit = 2.5e9;
        // The refused frequency's records, told apart by a byte no other carrier here shares.
        const auto byte = [](double value, int at) {
            uint8_t bytes[sizeof value];
            std::memcpy(bytes, &value, sizeof value);
            return bytes[at];
        };
        int at = 0;
        while (byte(refused, at) == byte(1e9, at) || byte(refused, at) == byte(edit, at))
            ++at;
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, 1, 67};
        refusal.record = kFixedCarrierCommand;
        refusal.matchOffset = 16 + at;
        refusal.matchValue = byte(refused, at);
        core.injectFault(refusal);
        Fault held = refusal; // the retry, carried out and answered late
        held.kind = Fault::Delay;
        held.value = 3000;
        core.injectFault(held);
        const uint64_t before = core.nextLogSeq();
        const auto tries = [&] {
            return arrivedSince(core, before, [&](const emulator::LogEntry &entry) {
                return recordOf(kFixedCarrierCommand)(entry) && entry.data.size() > size_t(refusal.matchOffset)
                       && entry.data[refusal.matchOffset] == refusal.matchValue;
            });
        };
        userSets("Center", refused);
        QTRY_COMPARE_WITH_TIMEOUT(tries(), 2L, 30000);
        userSets("Center", edit);
        QTRY_COMPARE_WITH_TIMEOUT(output.instrument.lastCarrier(), qMakePair(edit, -20.0), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(output.session->hasAppliedRequest()
                                     && output.session->appliedRequest().common.center == edit,
                                 30000);
        QCOMPARE(valueOf("Center"), edit);
        QCOMPARE(tries(), 2L);
        QVERIFY(cwMessages.isEmpty());
    }

    // RF off refused every time: RF reads On and the exit question says so; once the
    // instrument answers again after a pause the off goes again, and RF reads Off when it
    // is taken, with no second message. A stream flows until then, and stops with the off.
    void aRefusedOffGoesAgainAfterAPause_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("CW") << "CW";
        QTest::newRow("Streaming") << "Streaming";
    }
    void aRefusedOffGoesAgainAfterAPause()
    {
        QFETCH(QString, page);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app(200);
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *business = app.choose(page);
        QVERIFY(switchOutputOn(core, business));
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        refusal.record = kOutputCommand;
        core.injectFault(refusal);
        userSets("RF", 0);
        QTRY_COMPARE_WITH_TIMEOUT(app.told.size(), 1, 30000);
        QVERIFY(switchedOn("RF"));
        TxSessionService *session = TxSessionService::instance();
        QVERIFY(session->owedOff().owed() && session->owedOff().owes(OwedOff::Switch::Rf));
        if (business) {
            const quint64 flowed = core.streamedSampleBytes();
            QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > flowed + 100000, 30000);
        }

        Internal::MainWindow *window = Internal::MainWindow::instance();
        window->setShowExitDialog(true);
        window->close();
        QTRY_COMPARE(app.told.size(), 2);
        QVERIFY2(app.told.last().startsWith(QStringLiteral("RF is on: ")), qPrintable(app.told.last()));

        core.clearFaults();
        instrument.emu.server.setFrozen(true);
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDeviceResponding(), 30000);
        instrument.emu.server.setFrozen(false);
        QTRY_VERIFY_WITH_TIMEOUT(!switchedOn("RF"), 30000);
        QCOMPARE(int(session->owedOff().phase()), int(OwedOff::Phase::None));
        QCOMPARE(int(Records(core, kOutputCommand).back()[42]), 0);
        if (business)
            QTRY_VERIFY_WITH_TIMEOUT(!business->isActive(), 30000); // nothing more is sent
        QCOMPARE(app.told.size(), 2);
    }


    // --- The window agrees with the instrument -------------------------------------------
    // A page plays (CW, AM, Multitone, Playback, Streaming, the step sweep); the user clicks
    // something that needs a record the instrument refuses (the output switched on or off,
    // the modulation off, the port, the carrier, a play list, the sweep, the stream's
    // rate), once, for 3 s, for good until cleared, with the retry's refusal held 3 s, with
    // the off's answer held past the bus time-out (then refused, or taken), or after the
    // instrument stood still 1.5 s; or the link is lost while RF is on; then acts
    // again (another page On, the page Off, RF off, MOD off, an edit, the refused value
    // again, closing, nothing). One invariant judges every moment: the RF and MOD tiles,
    // the page reading On and the frequency shown are what the emulated instrument holds
    // (records taken, channel running, samples flowing) from half a second after its last
    // answer on (before a record is refused, while the act's records are under way too);
    // from a second after an act on the RF tile never reads OFF while the instrument is on
    // the air, answered or not (a tile may read that it has not answered, or is unknown);
    // no box says RF is off while it is on, nor names a carrier that was not refused, and
    // a refusal of anything but the carrier leaves the carrier shown as the user set it; the
    // exit question warns exactly while the user's off is refused with RF on.
    void theWindowAgreesWithTheInstrument_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("click");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("lasting");
        QTest::addColumn<QString>("next");
        // "K/N" runs the Kth of every N rows (CTest splits the table in two programs).
        const QStringList part = qEnvironmentVariable("KESTRAVA_TEST_TABLE_PART").split(QLatin1Char('/'));
        const int parts = part.size() == 2 ? qMax(1, part.at(1).toInt()) : 1;
        const int mine = part.size() == 2 ? part.at(0).toInt() - 1 : 0;
        int row = 0;
        const auto add = [&](const char *page, const char *click, const char *record, const char *lasting,
                             const char *next) {
            if (row++ % parts != mine)
                return;
            QTest::addRow("%s: %s, %s refused %s; then %s", page, click, record, lasting, next)
                << page << click << record << lasting << next;
        };
        add("AM", "Multitone on", "port", "for good", "nothing");
        add("AM", "Multitone on", "carrier", "3 s", "the page off");
        add("Multitone", "Streaming on", "port", "once", "nothing");
        add("AM", "RF off", "output off", "for good", "the page off");
        add("Streaming", "RF off", "output off", "3 s", "the page off");
        add("Sweep", "sweep edit", "sweep", "for good", "the refused value again");
        add("Sweep", "level edit", "port", "3 s", "RF off");
        add("Streaming", "carrier edit", "carrier", "for good", "the refused value again");
        add("CW", "RF off", "output off", "for good", "closing");
        add("CW", "RF on", "output on", "for good", "the refused value again");
        add("Playback", "page on", "play list", "for good", "another page on");
        add("AM", "carrier edit", "carrier", "once", "closing");
        add("Streaming", "rate edit", "stream rate", "for good", "nothing");
        add("Multitone", "page off", "modulation off", "3 s", "RF off");
        add("CW", "level edit", "port", "once", "nothing");
        add("Playback", "RF off", "output off", "once", "another page on");
        add("AM", "RF off", "output off", "retry held 3 s", "the page off");
        add("Multitone", "RF off", "output off", "retry held 3 s", "MOD off");
        add("CW", "RF off", "output off", "retry held 3 s", "closing");
        add("CW", "RF off", "output off", "after a 1.5 s stop", "nothing");
        add("AM", "carrier edit", "carrier", "after a 1.5 s stop", "nothing");
        add("Multitone", "page on", "play list", "for good", "nothing");
        add("Multitone", "page on", "play list", "once", "nothing");
        add("CW", "RF off", "output off", "for good", "level edit");
        add("AM", "link lost", "nothing", "for good", "closing");
        add("CW", "link lost", "nothing", "for good", "closing");
        // Finished outputs: a refusal after they played out starts nothing again.
        add("Single sweep", "level edit", "port", "for good", "nothing");
        add("Playback x3", "carrier edit", "carrier", "for good", "nothing");
        // The stream's own edit while MOD off is inside the instrument (which stands still).
        add("Streaming", "MOD off, rate edit", "nothing", "after a 1.5 s stop", "nothing");
        // Put back while the retry waits its shipped delay: the window shows what plays.
        add("Streaming", "rate edit", "stream rate", "once, retried as shipped", "nothing");
        add("Multitone", "page on", "play list", "once, retried as shipped", "nothing");
        add("Sweep", "Single", "start", "once", "nothing");
        // An answer close to the bus time-out is the instrument's word.
        add("Streaming", "RF off", "output off", "answered 1.8 s late", "nothing");
        // The off's answer held past the bus time-out: the tile never reads OFF meanwhile.
        add("CW", "RF off", "output off", "held, then refused", "nothing");
        add("CW", "RF off", "output off", "held, then taken", "nothing");
        add("AM", "RF off", "output off", "held, then refused", "nothing");
        // The output stopped under the RF switch; once the instrument takes an edit again,
        // what plays reads ON.
        add("CW", "level edit", "trigger", "for one edit", "another level edit");
        add("AM", "level edit", "trigger", "for one edit", "another level edit");
    }
    void theWindowAgreesWithTheInstrument()
    {
        QFETCH(QString, page);
        QFETCH(QString, click);
        QFETCH(QString, record);
        QFETCH(QString, lasting);
        QFETCH(QString, next);
        TxSessionService::setRefusedOffRetryDelayMs(1000);
        const bool heldRetry = lasting == QLatin1String("retry held 3 s");
        const bool stopFirst = lasting == QLatin1String("after a 1.5 s stop");
        const int lateMs = lasting.startsWith(QLatin1String("answered "))
                               ? int(lasting.section(QLatin1Char(' '), 1, 1).toDouble() * 1000)
                               : 0;
        // The answer held twice the bus time-out.
        const bool hang = lasting.startsWith(QLatin1String("held, then"));
        constexpr int kHangMs = 4000;
        if (heldRetry || lasting == QLatin1String("once, retried as shipped"))
            TxSessionService::setRefusedApplyRetryDelayMs(2000); // as shipped
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app(heldRetry ? 6000 : 2000);
        QVERIFY(app.connect(instrument.emu.port));
        TxSessionService *session = TxSessionService::instance();
        Internal::MainWindow *window = Internal::MainWindow::instance();
        Sweep::StepSweepPanel *sweep = window->sweepPanel();
        const auto businessOf = [](const QString &name) { return BusinessManager::getBusinessByName(name); };
        // Every playback page the window may switch on, with something to play.
        for (const char *name : {"AM", "Multitone", "Playback", "Streaming"})
            QVERIFY(app.choose(QLatin1String(name)));
        if (auto *multitone = qobject_cast<VYRN::MultitoneModulation *>(businessOf(QStringLiteral("Multitone"))))
            multitone->generator()->setEvenCountCenterToneMask(true); // a carrier of its own: offset
        const bool sweepPage = page.endsWith(QLatin1String("weep"));
        const bool finite = page == QLatin1String("Single sweep") || page == QLatin1String("Playback x3");
        IBusiness *business = page == QLatin1String("CW") || sweepPage ? nullptr : businessOf(page.section(' ', 0, 0));
        QVERIFY(page == QLatin1String("CW") || sweepPage || business);
        const QList<IBusiness *> pages{businessOf(QStringLiteral("AM")), businessOf(QStringLiteral("Multitone")),
                                       businessOf(QStringLiteral("Playback")), businessOf(QStringLiteral("Streaming"))};

        // What the instrument holds, and whether the window says the same.
        const auto pageReadingOn = [&]() -> IBusiness * {
            for (IBusiness *b : pages)
                if (pageOn(b))
                    return b;
            return nullptr;
        };
        const auto disagreement = [&]() -> QString {
            const emulator::OutputState held = core.outputState();
            const OutputAccount account = DeviceManager::currentOutputAccount();
            // Started and not stopped: a counted output that played out leaves its last state.
            const bool onAir = held.rf && (held.running || held.ended);
            const bool rfUnknown = account.rf == OutputAccount::Part::Unknown;
            // A tile's mark (not answered, unknown) is the truth while a request is outstanding.
            const ApplyTracker::State state = session->applyState();
            const bool outstanding = state != ApplyTracker::State::Idle && state != ApplyTracker::State::Refused;
            const QString rfTile = tileReads("btnRf");
            const bool rfMarked = rfTile != QLatin1String("ON") && rfTile != QLatin1String("OFF");
            // The RF tile reads the instrument's switch, on with nothing playing under it too.
            if (rfMarked ? !(held.rf || rfUnknown || outstanding) : (rfTile == QLatin1String("ON")) != (held.rf || rfUnknown))
                return QStringLiteral("the RF tile reads %1, the instrument: switch %2, channel %3")
                    .arg(rfTile)
                    .arg(held.rf)
                    .arg(held.running);
            for (const QString &text : app.told) {
                static const QRegularExpression carrierNamed(QStringLiteral("refused the (frequency|level) [-0-9]"));
                if (record != QLatin1String("carrier") && text.contains(carrierNamed))
                    return QStringLiteral("a box names a carrier that was not refused: ") + text;
                if (held.rf // the switch: a stopped channel is not an off
                    && (text.contains(QStringLiteral("RF is off")) || text.contains(QStringLiteral("RF stays off"))
                        || text.contains(QStringLiteral("RF and modulation are off"))
                        || text.contains(QStringLiteral("the output is off"))))
                    return QStringLiteral("a box says RF is off while it is on: ") + text;
            }
            if (!onAir)
                return QString(); // nothing on the air, whatever MOD and the pages read
            const bool stream = held.modulation && held.baseband == emulator::OutputState::Baseband::Stream;
            const bool playList = held.modulation && held.baseband == emulator::OutputState::Baseband::Playlist
                                  && held.playlistLoaded;
            const QString modTile = tileReads("btnMod");
            const bool modMarked = modTile != QLatin1String("ON") && modTile != QLatin1String("OFF");
            if (modMarked ? !outstanding : (modTile == QLatin1String("ON")) != held.modulation)
                return QStringLiteral("the MOD tile reads %1, the instrument plays %2").arg(modTile).arg(int(held.baseband));
            IBusiness *on = pageReadingOn();
            const bool sweepOn = sweep && sweep->isBtnEnabledChecked();
            const bool sweeping = held.carrier == emulator::OutputState::Carrier::FrequencySweep
                                  || held.carrier == emulator::OutputState::Carrier::LevelSweep
                                  || held.carrier == emulator::OutputState::Carrier::List;
            if (sweepOn != sweeping)
                return QStringLiteral("the sweep page reads %1, the instrument sweeps: %2").arg(sweepOn).arg(sweeping);
            if (stream && on != businessOf(QStringLiteral("Streaming")))
                return QStringLiteral("a stream plays, the page reading On: %1").arg(on ? on->name() : QStringLiteral("none"));
            if (stream && valueOf("Streaming_SampleRate") != held.streamRate)
                return QStringLiteral("the rate reads %1, the stream plays at %2")
                    .arg(valueOf("Streaming_SampleRate"))
                    .arg(held.streamRate);
            if (playList) {
                if (!on || on == businessOf(QStringLiteral("Streaming")))
                    return QStringLiteral("waveforms play, the page reading On: %1")
                        .arg(on ? on->name() : QStringLiteral("none"));
                // The page's own waveform is the one in the instrument's memory that plays.
                TxProviderExecutionContext context;
                QString why;
                if (!on->buildPlaybackExecutionContext(&context, &why) || !context.payloadReady)
                    return QStringLiteral("%1 reads On with nothing made").arg(on->name());
                const std::vector<uint8_t> playing = core.waveform(held.playlist.front().slot);
                if (playing.size() != size_t(context.payload.wordCount()) * 2)
                    return QStringLiteral("%1 reads On, another page's waveform plays").arg(on->name());
                if (held.carrier == emulator::OutputState::Carrier::Fixed
                    && held.frequency != valueOf("Center") + context.centerOffset)
                    return QStringLiteral("%1 Hz shown, %2 Hz played").arg(valueOf("Center")).arg(held.frequency);
            } else if (!stream && on && switchedOn("Mod")) { // a page On under MOD off waits for MOD
                return QStringLiteral("%1 reads On, the instrument plays its carrier alone").arg(on->name());
            }
            if (!playList && held.carrier == emulator::OutputState::Carrier::Fixed && held.frequency != valueOf("Center"))
                return QStringLiteral("%1 Hz shown, %2 Hz played").arg(valueOf("Center")).arg(held.frequency);
            return QString();
        };
        // A stream the window shows on goes on reaching the instrument.
        const auto streamFlowsWhereShown = [&] {
            const emulator::OutputState held = core.outputState();
            if (!(held.rf && held.running && held.modulation && held.baseband == emulator::OutputState::Baseband::Stream
                  && pageOn(businessOf(QStringLiteral("Streaming")))))
                return true;
            const quint64 flowed = core.streamedSampleBytes();
            return QTest::qWaitFor([&] { return core.streamedSampleBytes() > flowed + 100000; }, 30000);
        };
        // The records that change the output, as the instrument answered them so far, and
        // those it refused.
        const auto answered = [&core] {
            static const std::set<int> changing{17, kStartCommand, kPlaylistCommand, kPortCommand,
                                                kDownloadCommand, kClearWaveformCommand, kLoModeCommand,
                                                kChannelPresetCommand, kFixedCarrierCommand,
                                                kFrequencySweepCommand, kLevelSweepCommand, kListSweepCommand,
                                                kOutputCommand, kPlainStreamCommand, kRealtimeStreamCommand};
            QPair<int, int> counts{0, 0};
            for (const emulator::LogEntry &entry : core.log()) {
                if (entry.opcode == emulator::kOpWriteCommand && !entry.data.empty() && changing.count(entry.data[0])) {
                    ++counts.first;
                    counts.second += entry.refused ? 1 : 0;
                }
            }
            return counts;
        };
        // Watches the window from the act on: a disagreement may last until half a second
        // after the instrument's last answer, and while the act's first records are under
        // way (nothing refused yet since the act); never longer, and the window's thread
        // never waits meanwhile. The window's timers run on this thread: its bounds are on
        // its running clock.
        const auto agreesWithin = [&](const char *step) {
            const QPair<int, int> atAct = answered();
            QPair<int, int> last = atAct;
            const TestSupport::RunningClock clock;
            const TestSupport::WaitWatch windowWaits;
            qint64 lastAnswer = 0;
            TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
            QString why;
            qint64 disagreeingSince = -1;
            // Until the session and the instrument have settled: polls seen, nothing under way.
            while (clock.elapsed() < 20000) {
                const QPair<int, int> now = answered();
                if (now != last) {
                    last = now;
                    lastAnswer = clock.elapsed();
                }
                why = disagreement();
                // Answered or not: an output on the air never reads OFF for long.
                const emulator::OutputState output = core.outputState();
                const qint64 sinceAct = clock.elapsed();
                QVERIFY2(sinceAct < 1000 || tileReads("btnRf") != QLatin1String("OFF")
                             || !(output.rf && (output.running || output.ended)),
                         qPrintable(QStringLiteral("%1: the RF tile reads OFF %2 ms after the act (%3 ms on the "
                                                   "wall clock), on the air")
                                        .arg(QLatin1String(step))
                                        .arg(sinceAct)
                                        .arg(clock.wallElapsed())));
                const bool refusedSinceAct = now.second > atAct.second;
                const bool underWay = session->applyState() == ApplyTracker::State::InFlight && !refusedSinceAct;
                if (why.isEmpty() || underWay) {
                    disagreeingSince = -1;
                } else {
                    if (disagreeingSince < 0)
                        disagreeingSince = qMax(clock.elapsed(), lastAnswer);
                    const qint64 late = clock.elapsed() - qMax(disagreeingSince, lastAnswer);
                    QVERIFY2(late <= 500, qPrintable(QStringLiteral("%1: %2 for %3 ms after the last answer (told: %4)")
                                                         .arg(QLatin1String(step), why)
                                                         .arg(late)
                                                         .arg(app.told.join(QStringLiteral(" | ")))));
                }
                const ApplyTracker::State state = session->applyState();
                const bool settled = why.isEmpty() && polled.count() >= 3 && clock.elapsed() - lastAnswer > 600
                                     && (state == ApplyTracker::State::Idle || state == ApplyTracker::State::Refused);
                if (settled)
                    break;
                TestSupport::settle(20); // in the loop: the watch counts only the program's waits
            }
            const QString told = app.told.join(QStringLiteral(" | "));
            QVERIFY2(why.isEmpty(),
                     qPrintable(QStringLiteral("%1: %2 (told: %3)").arg(QLatin1String(step), why, told)));
            QVERIFY(windowWaits.watching());
            QVERIFY2(windowWaits.worstWaitMs() < kWindowWaitMs,
                     qPrintable(QStringLiteral("%1: the window's thread waited %2 ms (in call %3)")
                                    .arg(QLatin1String(step))
                                    .arg(windowWaits.worstWaitMs())
                                    .arg(windowWaits.worstWaitCall())));
            QVERIFY2(streamFlowsWhereShown(), step);
        };

        // Set-up: the page plays (RF on asks for it: it starts from RF off).
        if (finite) {
            userSets("TriggerCount", page == QLatin1String("Single sweep") ? 1 : 3);
            userSets("StepSweep_StartFreq", 1e9);
            userSets("StepSweep_StopFreq", 1.1e9);
            userSets("StepSweep_FreqStep", 1e7);
            userSets("StepSweep_DwellTimeAnalog", 0.05);
        }
        if (sweepPage) {
            window->showSweepPage();
            sweep->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
        } else if (business) {
            QVERIFY(switchPage(business, true));
        }
        const bool rfOn = click != QLatin1String("RF on");
        if (rfOn)
            userSets("RF", 1);
        QVERIFY(QTest::qWaitFor(
            [&] { return (core.channelRunning() || core.outputState().ended) == rfOn && disagreement().isEmpty(); },
            TestSupport::kSetupWaitMs));
        if (finite) // played out before the act
            QVERIFY(QTest::qWaitFor([&] { return core.outputState().ended; }, TestSupport::kSetupWaitMs));
        if (QTest::currentTestFailed())
            return;
        const size_t startsBefore = Records(core, kStartCommand).size();
        const size_t logBefore = core.log().size();
        // Starts the instrument took since the act with an endless trigger count in force.
        const auto endlessStarts = [&] {
            const std::vector<emulator::LogEntry> log = core.log();
            int32_t count = -1;
            int endless = 0;
            for (size_t i = 0; i < log.size(); ++i) {
                const emulator::LogEntry &entry = log[i];
                if (entry.opcode != emulator::kOpWriteCommand || entry.refused || entry.data.empty())
                    continue;
                if (entry.data[0] == 73 && entry.data.size() >= 20)
                    count = dorvik::LoadLe<int32_t>(entry.data.data() + 16);
                else if (entry.data[0] == kStartCommand && i >= logBefore && count < 0)
                    ++endless;
            }
            return endless;
        };

        // The refusal.
        Fault fault{Fault::FailStatus, emulator::kOpWriteCommand, 0, lasting.startsWith(QLatin1String("once")) ? 1 : -1,
                    67};
        fault.lateMs = lateMs;
        fault.record = record == QLatin1String("port")           ? kPortCommand
                       : record == QLatin1String("carrier")      ? kFixedCarrierCommand
                       : record == QLatin1String("play list")    ? kPlaylistCommand
                       : record == QLatin1String("sweep")        ? kFrequencySweepCommand
                       : record == QLatin1String("stream rate")  ? kRealtimeStreamCommand
                       : record == QLatin1String("start")        ? kStartCommand
                       : record == QLatin1String("trigger")      ? kTriggerCommand
                                                                 : kOutputCommand;
        if (record == QLatin1String("output off") || record == QLatin1String("output on")) {
            fault.matchOffset = 42; // the RF byte
            fault.matchValue = record == QLatin1String("output on") ? 1 : 0;
        } else if (record == QLatin1String("modulation off")) {
            fault.matchOffset = 43;
            fault.matchValue = 0;
        }
        if (hang) {
            fault.times = 1;
            fault.lateMs = kHangMs;
            if (lasting.endsWith(QLatin1String("taken")))
            {
                fault.kind = Fault::Delay; // carried out and answered when the hold ends
                fault.value = 0;
            }
        }
        if (heldRetry) {
            // Refused at once; its retry, and every try after, answered 3 s late, refused.
            Fault first = fault;
            first.times = 1;
            core.injectFault(first);
            fault.lateMs = 3000;
        }
        const bool linkLost = click == QLatin1String("link lost");
        if (record != QLatin1String("nothing"))
            core.injectFault(fault);
        QElapsedTimer since;
        since.start();

        const auto exitQuestion = [&] { return app.exitQuestion(); };
        const QString plainQuestion = QStringLiteral("Whether to exit the application?");

        // The click.
        const auto act = [&](const QString &what, bool again) {
            if (what == QLatin1String("RF on") || what == QLatin1String("RF off")) {
                userSets("RF", what == QLatin1String("RF on") ? 1 : 0);
            } else if (what == QLatin1String("page on") || what == QLatin1String("page off")) {
                QVERIFY(switchPage(business, what == QLatin1String("page on")));
            } else if (what.endsWith(QLatin1String(" on"))) {
                QVERIFY(switchPage(businessOf(what.section(QLatin1Char(' '), 0, 0)), true));
            } else if (what == QLatin1String("carrier edit")) {
                userSets("Center", 1.005e9);
            } else if (what == QLatin1String("level edit")) {
                userSets("Level", again ? -20 : -14);
            } else if (what == QLatin1String("sweep edit")) {
                userSets("StepSweep_StartFreq", again ? 1.1e9 : 1.2e9);
            } else if (what == QLatin1String("Single")) {
                userSets("TriggerCount", 1);
            } else if (what == QLatin1String("rate edit")) {
                userSets("Streaming_SampleRate", 2e6);
            } else if (what == QLatin1String("MOD off, rate edit")) {
                userSets("Mod", 0);
                userSets("Streaming_SampleRate", 2e6);
            }
        };
        if (click == QLatin1String("page on")) {
            QVERIFY(switchPage(business, false)); // CW plays first
            QVERIFY(QTest::qWaitFor([&] { return disagreement().isEmpty(); }, TestSupport::kSetupWaitMs));
        }
        if (linkLost) {
            // The network gone, the instrument transmitting still: the loss's message and the
            // exit question say it may, and that the program cannot switch it off.
            instrument.emu.server.stop();
            const QStringList pipelineNames{"Mute", "FixedCw", "SweepCw", "FixedPlayback", "SweepPlayback"};
            // From the stop through the loss and on, the RF tile never reads OFF.
            QElapsedTimer sinceLoss;
            while (!sinceLoss.isValid() || sinceLoss.elapsed() < 1500) {
                QVERIFY2(tileReads("btnRf") != QLatin1String("OFF"), "the RF tile reads OFF after the link went");
                if (!sinceLoss.isValid() && !DeviceManager::currentDeviceIsOpen())
                    sinceLoss.start();
                QVERIFY2(since.elapsed() < 15000, "the loss was not noticed");
                QTest::qWait(20);
            }
            QCOMPARE(tileReads("btnRf"), QStringLiteral("UNKNOWN"));
            // Nothing linked runs no pipeline: the title does not name one.
            QTRY_VERIFY2(!pipelineNames.contains(window->windowTitle()), qPrintable(window->windowTitle()));
            QVERIFY(core.outputState().rf && core.channelRunning());
            const auto mayTransmit = [](const QString &text) {
                return text.contains(QStringLiteral("may still transmit"))
                       && text.contains(QStringLiteral("cannot switch it off"));
            };
            QVERIFY2(QTest::qWaitFor([&] { return std::any_of(app.told.begin(), app.told.end(), mayTransmit); }, 15000),
                     qPrintable(app.told.join(QStringLiteral(" | "))));
            const QString question = exitQuestion();
            QVERIFY2(mayTransmit(question), qPrintable(question));
            return; // after a loss the tiles read as a loss leaves them
        }
        QTimer thaw;
        if (stopFirst) {
            // The instrument stands still 1.5 s: the act's records leave after it.
            instrument.emu.server.setFrozen(true);
            thaw.setSingleShot(true);
            connect(&thaw, &QTimer::timeout, this, [&instrument] { instrument.emu.server.setFrozen(false); });
            thaw.start(1500);
        }
        const double centerBefore = valueOf("Center");
        act(click, false);
        if (heldRetry && next == QLatin1String("closing")) {
            // Closed while the retry's answer is held: the question warns of the refused off.
            QTRY_VERIFY_WITH_TIMEOUT(session->applyState() == ApplyTracker::State::Retried, 15000);
            QTRY_VERIFY_WITH_TIMEOUT(session->applyState() == ApplyTracker::State::InFlight, 15000);
            const QString question = exitQuestion();
            QVERIFY2(question.startsWith(QStringLiteral("RF is on: the instrument refused")), qPrintable(question));
        }
        agreesWithin("after the click");
        if (QTest::currentTestFailed())
            return;
        // Nothing of the carrier refused: the window keeps the carrier the user set, not one a
        // page's own offset made.
        if (record != QLatin1String("carrier") && click != QLatin1String("carrier edit"))
            QCOMPARE(valueOf("Center"), centerBefore);
        if (finite) // the put-back started nothing that had played out
            QCOMPARE(Records(core, kStartCommand).size(), startsBefore);
        if (click == QLatin1String("Single")) // nor the endless sweep the single one replaced
            QCOMPARE(endlessStarts(), 0);
        if (lasting == QLatin1String("for one edit")) {
            core.clearFaults();
            agreesWithin("after the refusal ended");
            if (QTest::currentTestFailed())
                return;
        }
        if (lasting == QLatin1String("3 s")) {
            QTest::qWait(int(qMax<qint64>(0, 3000 - since.elapsed()))); // the refusal's own length
            core.clearFaults();
            agreesWithin("after the refusal ended");
            if (QTest::currentTestFailed())
                return;
        }

        // The next act.
        const bool offRefused = record == QLatin1String("output off")
                                && (lasting == QLatin1String("for good") || heldRetry || stopFirst);
        const QPair<int, int> beforeNext = answered();
        if (next == QLatin1String("closing")) {
            const QString question = exitQuestion();
            QVERIFY(!question.isEmpty());
            QCOMPARE(question != plainQuestion, offRefused && core.outputState().rf);
        } else if (next == QLatin1String("MOD off")) {
            userSets("Mod", 0);
        } else if (next == QLatin1String("level edit")) {
            act(next, false);
        } else if (next == QLatin1String("another level edit")) {
            act(QStringLiteral("level edit"), true);
        } else if (next == QLatin1String("another page on")) {
            act(business == businessOf(QStringLiteral("AM")) ? QStringLiteral("Multitone on") : QStringLiteral("AM on"),
                false);
        } else if (next == QLatin1String("the page off")) {
            if (business)
                QVERIFY(switchPage(business, false));
        } else if (next == QLatin1String("RF off")) {
            userSets("RF", 0);
        } else if (next == QLatin1String("the refused value again")) {
            act(click, true);
            act(click, false);
        }
        agreesWithin("after the next act");
        if (QTest::currentTestFailed())
            return;
        if (next == QLatin1String("level edit")) {
            // The owed off refused again after the edit: told once, for the off's own act.
            QTRY_VERIFY_WITH_TIMEOUT(answered().second > beforeNext.second
                                         && session->applyState() != ApplyTracker::State::InFlight,
                                     15000);
            QCOMPARE(app.told.size(), 1);
            QVERIFY2(app.told.first().startsWith(QStringLiteral("RF could not be switched off")),
                     qPrintable(app.told.first()));
        }

        // The instrument takes everything again: what was owed goes, and the window still
        // says what it holds; an off the user asked for is taken.
        core.clearFaults();
        agreesWithin("after the refusal was cleared");
        if (offRefused && next != QLatin1String("closing"))
            QTRY_VERIFY_WITH_TIMEOUT(!core.outputState().rf, 15000);
    }

    // A request taken in part: the instrument takes the changed setting (the port, the LO
    // mode, the clock) and refuses the trigger output that follows it, for good. The window
    // reads the setting the instrument took once the session is done with the request.
    void aRequestTakenInPartShowsWhatWasTaken_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::newRow("port") << "RfPort";
        QTest::newRow("LO mode") << "LoMode";
        QTest::newRow("clock") << "RefClockSource";
    }
    void aRequestTakenInPartShowsWhatWasTaken()
    {
        QFETCH(QString, setting);
        constexpr int kClockCommand = 55;
        constexpr int kTriggerOutCommand = 61;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(switchOutputOn(core, nullptr));
        // What the instrument holds and the window reads, as the instrument's codes.
        const auto lastTaken = [&core](int record, size_t byte) {
            const auto taken = core.takenCommands();
            for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
                if ((*it)[0] == record)
                    return int((*it)[byte]);
            }
            return -1;
        };
        const auto held = [&] {
            return setting == QLatin1String("RfPort")   ? lastTaken(kPortCommand, 42)
                   : setting == QLatin1String("LoMode") ? lastTaken(kLoModeCommand, 42)
                                                        : lastTaken(kClockCommand, 8);
        };
        const auto shown = [&] {
            return setting == QLatin1String("RfPort")   ? int(Vyrn::rfPortCode(Internal::CommonDeviceProfile::rfPort()))
                   : setting == QLatin1String("LoMode") ? int(Vyrn::loModeCode(Internal::CommonDeviceProfile::loMode()))
                                                        : int(Vyrn::Tables::refClockSourceCodes()
                                                                  .code(Internal::CommonDeviceProfile::refClockSource())
                                                                  .value_or(0));
        };
        QCOMPARE(shown(), held());
        const int before = held();
        refuseEveryTime(core, kTriggerOutCommand);
        if (setting == QLatin1String("RfPort"))
            userSets("RfPort", Internal::idValue(FeatureIds::RfPortHighPower));
        else if (setting == QLatin1String("LoMode"))
            userSets("LoMode", Internal::idValue(FeatureIds::LoModeLowSpur));
        else
            userSets("RefClockSource", Internal::idValue(FeatureIds::ReferenceClockSourceExternal));

        // Taken, the record after it refused, and the session done with the request.
        TxSessionService *session = TxSessionService::instance();
        QTRY_VERIFY_WITH_TIMEOUT(held() != before && core.refusedCount(kTriggerOutCommand) > 0
                                     && session->applyState() != ApplyTracker::State::InFlight
                                     && session->applyState() != ApplyTracker::State::Retried,
                                 30000);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), held(), 3000);
        core.clearFaults();
    }

    // RF off refused, its retry answered (refused) only after the bus time-out, the tries
    // after it refused at once. The retry unanswered in time is owed: once the instrument
    // answers again it goes once more, right after the late answer (the library drops that
    // answer, so the program cannot know the off was refused); never more than that one
    // before the off's own delay, and the refusal is told once, RF reading On throughout.
    void aRetriedOffAnsweredLateGoesOnceMore()
    {
        TxSessionService::setRefusedOffRetryDelayMs(3000);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(switchOutputOn(core, nullptr));
        PropertySystem::IProperty *rf = PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"));
        Fault refused{Fault::FailStatus, emulator::kOpWriteCommand, 0, 1, 67};
        refused.record = kOutputCommand;
        refused.matchOffset = 42; // RF off
        refused.matchValue = 0;
        core.injectFault(refused);
        Fault late = refused;
        late.lateMs = 2500; // beyond the bus time-out of 2 s
        core.injectFault(late);
        refused.times = -1;
        core.injectFault(refused);
        const auto offRecords = [&core] {
            const auto records = Records(core, kOutputCommand);
            return std::count_if(records.begin(), records.end(), [](const auto &r) { return r[42] == 0; });
        };
        const long before = offRecords();
        userSets("RF", 0);
        // The first off refused, then its retry's late answer logged: the try after it follows.
        QTRY_VERIFY_WITH_TIMEOUT(offRecords() >= before + 2, 30000);
        QElapsedTimer sinceLate;
        sinceLate.start();
        while (sinceLate.elapsed() < 2000) {
            QVERIFY2(offRecords() <= before + 3, "the off went more than once after its late answer");
            QVERIFY(rf->value().toBool());
            QTest::qWait(10);
        }
        QTRY_VERIFY_WITH_TIMEOUT(offRecords() >= before + 4, 30000); // the off's own next try
        QVERIFY(rf->value().toBool());
        QCOMPARE(app.told.size(), 1);
        core.clearFaults();
    }

    // RF off refused, its retry then unanswered, then refused again: RF reads On throughout
    // (an off the instrument did not confirm may not have happened), the exit question
    // warns, and each try of the off is its output record alone: nothing stops or starts
    // the output between them.
    void anOffUnansweredThenRefusedReadsOnThroughout()
    {
        TxSessionService::setRefusedOffRetryDelayMs(300);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app(500);
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(switchOutputOn(core, nullptr));
        PropertySystem::IProperty *rf = PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"));
        const Fault refused = offRefusal();
        core.injectFault(refused);
        const size_t logBefore = core.log().size();
        userSets("RF", 0);
        QTRY_COMPARE_WITH_TIMEOUT(app.told.size(), 1, 30000);
        QVERIFY2(app.told.first().startsWith(QStringLiteral("RF could not be switched off; the output is still on: ")),
                 qPrintable(app.told.first()));
        bool everOff = !rf->value().toBool();
        const QMetaObject::Connection watch =
            connect(rf, &PropertySystem::IProperty::valueChanged, this, [&] { everOff |= !rf->value().toBool(); });
        Internal::MainWindow *window = Internal::MainWindow::instance();
        const auto exitWarns = [&] {
            window->setShowExitDialog(true);
            const int before = app.told.size();
            window->close();
            const bool asked = QTest::qWaitFor([&] { return app.told.size() == before + 1; }, 10000);
            window->setShowExitDialog(false);
            const QString question = asked ? app.told.takeLast() : QString();
            return asked && question != QStringLiteral("Whether to exit the application?");
        };
        QVERIFY(exitWarns());

        // Its next try goes unanswered, and the ones after it are refused again.
        core.clearFaults();
        Fault dropped = refused;
        dropped.kind = Fault::Drop;
        dropped.times = 1;
        core.injectFault(dropped);
        core.injectFault(refused);
        QTRY_VERIFY_WITH_TIMEOUT(core.faultsPending() == 1
                                     && DeviceManager::currentOutputAccount().rf == OutputAccount::Part::Unknown,
                                 30000);
        QVERIFY(rf->value().toBool());
        QVERIFY(exitWarns());
        const auto offRecords = [&core] {
            const auto records = Records(core, kOutputCommand);
            return std::count_if(records.begin(), records.end(), [](const auto &r) { return r[42] == 0; });
        };
        const long offs = offRecords();
        QTRY_VERIFY_WITH_TIMEOUT(offRecords() >= offs + 2, 30000);
        QVERIFY(rf->value().toBool());
        QVERIFY(exitWarns());
        disconnect(watch);
        QVERIFY(!everOff);

        // Between the first off and the last nothing stopped or started the output.
        const std::vector<emulator::LogEntry> log = core.log();
        bool offSeen = false;
        for (size_t i = logBefore; i < log.size(); ++i) {
            const emulator::LogEntry &entry = log[i];
            if (entry.opcode != emulator::kOpWriteCommand || entry.data.empty())
                continue;
            if (entry.data[0] == kOutputCommand && entry.data.size() > 42 && entry.data[42] == 0)
                offSeen = true;
            else if (offSeen && (entry.data[0] == 17 || entry.data[0] == kStartCommand))
                QFAIL(qPrintable(QStringLiteral("record %1 between the offs").arg(entry.data[0])));
        }
        QVERIFY(core.channelRunning());
        core.clearFaults();
    }

    // CW plays; the instrument hangs, the RF off clicked meanwhile is refused once it runs
    // again: its late answer is the instrument's word, so within a poll or two of it
    // answering the RMS readout shows the CW it holds, and RF reads on.
    void theRmsReadoutFollowsTheInstrumentAfterAHang()
    {
        TxSessionService::setRefusedOffRetryDelayMs(300);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app(500);
        QVERIFY(app.connect(instrument.emu.port));
        TxSessionService *session = TxSessionService::instance();
        TxRmsPowerDisplay rms;
        connect(session, &TxSessionService::rmsPowerDisplayChanged, this,
                [&rms](const TxRmsPowerDisplay &display) { rms = display; });
        QVERIFY(switchOutputOn(core, nullptr));
        QTRY_VERIFY(rms.valid);
        const double shown = rms.rmsPowerDbm;
        core.injectFault(offRefusal());
        instrument.emu.server.setFrozen(true);
        userSets("RF", 0);
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDeviceResponding(), 10000);
        instrument.emu.server.setFrozen(false);
        QTRY_VERIFY_WITH_TIMEOUT(DeviceManager::currentDeviceResponding(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(refusedOffs(core) > 0, 10000);
        QVERIFY(core.outputState().rf && core.channelRunning());
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 3, 10000));
        QVERIFY2(rms.valid && rms.rmsPowerDbm == shown, qPrintable(describe(DeviceManager::currentOutputAccount())));
        QVERIFY(switchedOn("RF"));
        core.clearFaults();
    }

    // RF on and the user's Yes to the exit question, the instrument refusing the exit's off
    // or not answering it: a box says the output may still be on before the program ends.
    void anExitsOffNotTakenIsToldBeforeTheEnd_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("refused") << true;
        QTest::newRow("not answered") << false;
    }
    void anExitsOffNotTakenIsToldBeforeTheEnd()
    {
        QFETCH(bool, refused);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app(500);
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(switchOutputOn(core, nullptr));
        QStringList shown;
        Controls::MessageDialog::setAnswerer([&shown](const Controls::MessageDialog &dialog) {
            shown << dialog.text();
            return dialog.buttons().testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
        if (refused)
            core.injectFault(offRefusal());
        else
            instrument.emu.server.setFrozen(true);
        Internal::MainWindow *window = Internal::MainWindow::instance();
        window->setShowExitDialog(true);
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 10000);
        QCOMPARE(shown.last(), QStringLiteral("The instrument did not switch its RF output off: it may still transmit."));
        QVERIFY(core.outputState().rf || !refused);
        instrument.emu.server.setFrozen(false);
        core.clearFaults();
    }

    // After Yes the after-exit box is the only box: a refusal told just after Yes (a retry of
    // the off under way at Yes) or once the box was told, and the link lost after Yes, add
    // none; the box says the output may still be on.
    void afterYesTheAfterExitBoxIsTheOnlyOne()
    {
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app(500);
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(switchOutputOn(core, nullptr));
        core.injectFault(offRefusal());
        IBusiness *teller = BusinessManager::muteBusiness();
        const QString refused = QStringLiteral("RF stays on; the instrument did not take the output settings.");
        QStringList shown;
        Controls::MessageDialog::setAnswerer([&shown, teller, refused](const Controls::MessageDialog &dialog) {
            shown << dialog.text();
            if (!dialog.buttons().testFlag(QMessageBox::Yes))
                return QMessageBox::Ok;
            QTimer::singleShot(0, teller, [teller, refused] { emit teller->errorOccored(refused); });
            return QMessageBox::Yes;
        });
        Internal::MainWindow *window = Internal::MainWindow::instance();
        window->setShowExitDialog(true);
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 10000);
        emit teller->errorOccored(refused);
        instrument.emu.server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDevice(), 15000);
        // The loss's parts come a poll or so apart: the session has taken the loss, and the
        // window's timers due within three of the fixture's polls have fired, what they
        // posted handled.
        QVERIFY(QTest::qWaitFor([] { return TxSessionService::instance()->lostWhileOn(); }, TestSupport::kSetupWaitMs));
        QVERIFY(TestSupport::waitForTurn(3 * 100));
        QVERIFY2(shown.size() == 2, qPrintable(shown.join(QStringLiteral(" | "))));
        QVERIFY(shown.last().startsWith(
            QStringLiteral("The instrument did not switch its RF output off: it may still transmit.")));
        core.clearFaults();
    }

    // RF switched on, and the link lost while its configuration waits for an answer: the
    // output record taken and the start's answer held, or the output record carried out and
    // never answered. The instrument transmits; the loss's message says it may.
    void aLinkLostWhileTheOutputGoesOnIsTold_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("record");
        QTest::newRow("output taken, start held") << int(Fault::Delay) << kStartCommand;
        QTest::newRow("output carried out, not answered") << int(Fault::Drop) << kOutputCommand;
    }
    void aLinkLostWhileTheOutputGoesOnIsTold()
    {
        QFETCH(int, kind);
        QFETCH(int, record);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        Fault held{Fault::Kind(kind), emulator::kOpWriteCommand, 0, 1, 60000};
        held.record = record;
        held.matchOffset = record == kOutputCommand ? 42 : -1; // the RF byte on
        held.matchValue = 1;
        core.injectFault(held);
        userSets("RF", 1);
        QTRY_VERIFY_WITH_TIMEOUT(core.outputState().rf, 10000);
        instrument.emu.server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDeviceIsOpen(), 15000);
        const auto mayTransmit = [](const QString &text) { return text.contains(QStringLiteral("may still transmit")); };
        QVERIFY2(QTest::qWaitFor([&] { return std::any_of(app.told.begin(), app.told.end(), mayTransmit); }, 15000),
                 qPrintable(app.told.join(QStringLiteral(" | "))));
    }

    // The carrier refused once on the AM page: the frequency reads the carrier kept at once,
    // while its retry waits. RF switched off meanwhile is a new act that takes the retry's
    // place: the off goes, nothing is told, and MOD and the page stay on, so that RF on plays
    // the page again at the carrier kept.
    void anOffDuringACarrierRetryKeepsTheModulation()
    {
        TxSessionService::setRefusedApplyRetryDelayMs(600000);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *business = app.choose(QStringLiteral("AM"));
        QVERIFY(business);
        QVERIFY(switchOutputOn(core, business));
        refuseEveryTime(core, kFixedCarrierCommand);
        userSets("Center", 2e9);
        QTRY_VERIFY_WITH_TIMEOUT(TxSessionService::instance()->applyState() == ApplyTracker::State::Retried, 30000);
        QCOMPARE(valueOf("Center"), 1e9);
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        userSets("RF", 0);
        QTRY_VERIFY_WITH_TIMEOUT(!takenOutput(core).first, 30000);
        QCOMPARE(valueOf("Center"), 1e9);
        QVERIFY(!switchedOn("RF"));
        QVERIFY(switchedOn("Mod"));
        QVERIFY(pageOn(business));

        core.clearFaults();
        userSets("RF", 1);
        QTRY_VERIFY_WITH_TIMEOUT(takenOutput(core) == qMakePair(true, true) && core.channelRunning(), 30000);
        QCOMPARE(takenCenter(core), 1e9);
        QVERIFY2(app.told.isEmpty(), qPrintable(app.told.join(QStringLiteral(" | "))));
    }

    // --- A refused output record that leaves RF as it was -------------------------------
    // The instrument refuses every output record; the user edits the level only. Under RF
    // off nothing restates the switch; under RF on the carrier is taken and the output
    // record (restating RF as it is) refused, the CW that ran runs again under the switch
    // kept. Either way the instrument holds what the window shows: the level taken, RF as
    // before, and no message.
    void aRefusedRestatedOutputChangesNothingShown_data()
    {
        QTest::addColumn<bool>("rfOn");
        QTest::newRow("RF off") << false;
        QTest::newRow("RF on") << true;
    }

    void aRefusedRestatedOutputChangesNothingShown()
    {
        QFETCH(bool, rfOn);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        TxSessionService *session = TxSessionService::instance();
        if (rfOn) {
            userSets("RF", 1);
            QTRY_VERIFY_WITH_TIMEOUT(session->appliedPipeline() == TxPipelineKind::FixedCw, TestSupport::kSetupWaitMs);
        }
        const size_t outputsBefore = Records(core, kOutputCommand).size();
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        refusal.record = kOutputCommand;
        core.injectFault(refusal);

        userSets("Level", -14.0);
        QTRY_COMPARE_WITH_TIMEOUT(instrument.lastCarrier().second, -14.0, 30000);
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 3, TestSupport::kSetupWaitMs));
        const auto outputs = Records(core, kOutputCommand);
        for (size_t i = outputsBefore; i < outputs.size(); ++i)
            QCOMPARE(int(outputs[i][42]), int(rfOn));
        QCOMPARE(outputs.size() > outputsBefore, rfOn);
        QCOMPARE(switchedOn("RF"), rfOn);
        QCOMPARE(core.channelRunning(), rfOn); // the CW that ran runs again under the switch kept
        QCOMPARE(valueOf("Level"), -14.0);
        QVERIFY2(app.told.isEmpty(), qPrintable(app.told.join(QStringLiteral(" | "))));
        core.clearFaults();
    }
    // --- end of the restated output block ------------------------------------------------

    // --- A refused carrier while streaming -------------------------------------------------
    // The instrument refuses every carrier record while a stream plays; the user edits the
    // frequency. The window comes back to the carrier kept and says so; the channel runs,
    // the stream's transfers go on, and page, RF and MOD read On.
    void aRefusedCarrierLeavesTheStreamFlowing()
    {
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *business = app.choose(QStringLiteral("Streaming"));
        QVERIFY(business);
        QVERIFY(switchOutputOn(core, business));
        QCOMPARE(toString(TxSessionService::instance()->appliedPipeline()), toString(TxPipelineKind::FixedStream));
        QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > 100000, TestSupport::kSetupWaitMs);
        const size_t before = Records(core, kFixedCarrierCommand).size();
        refuseEveryTime(core, kFixedCarrierCommand);

        userSets("Center", 3.2e9);
        QTRY_VERIFY_WITH_TIMEOUT(!app.told.isEmpty(), 30000);
        QVERIFY2(app.told.first().startsWith(QStringLiteral("The instrument refused the frequency 3.2 GHz; it keeps 1 GHz: ")),
                 qPrintable(app.told.first()));
        QTRY_COMPARE_WITH_TIMEOUT(
            PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Center"))->value().toDouble(), 1e9,
            30000);
        const quint64 flowed = core.streamedSampleBytes();
        QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > flowed + 100000, 30000);
        QVERIFY(core.channelRunning());
        // Only the refused carrier went, tried again once (the stream takes the edit only
        // as the request the session hands it); the kept one is not sent again.
        const auto carriers = Records(core, kFixedCarrierCommand);
        QStringList tried;
        for (size_t i = before; i < carriers.size(); ++i)
            tried << QString::number(dorvik::LoadLe<double>(carriers[i].data() + 16));
        const QStringList twice{QStringLiteral("3.2e+09"), QStringLiteral("3.2e+09")};
        QVERIFY2(tried == twice, qPrintable(tried.join(QLatin1Char(' '))));
        QVERIFY(switchedOn("RF"));
        QVERIFY(switchedOn("Mod"));
        QVERIFY(pageOn(business));
        QVERIFY2(app.told.size() == 1, qPrintable(app.told.join(QStringLiteral(" | "))));
        core.clearFaults();
    }
    // --- end of the refused carrier while streaming block ----------------------------------

    // --- An output that cannot start again after a refused output record ----------------
    // The instrument refuses every output record after the stops, and the output that ran
    // cannot start again: its waveform was replaced (an AM depth edit), its play list
    // refused as well or not. Nothing runs, and the window says so with one message that
    // names the switch left on: RF reads it on with its mark, MOD and the page read Off; the edit's refused record is tried twice, the
    // carrier alone once. (An RF off the instrument refuses stops nothing: the off is its output record alone.)
    void aStoppedOutputReadsOff_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("alsoRefused"); // a record, or none
        QTest::newRow("AM, depth edit") << "AM" << "Am_Depth" << -1;
        QTest::newRow("AM, depth edit, play list refused") << "AM" << "Am_Depth" << int(kPlaylistCommand);
    }
    void aStoppedOutputReadsOff()
    {
        QFETCH(QString, page);
        QFETCH(QString, edit);
        QFETCH(int, alsoRefused);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *business = app.choose(page);
        QVERIFY(page == QLatin1String("CW") || business);
        QVERIFY(switchOutputOn(core, business));
        refuseEveryTime(core, kOutputCommand);
        if (alsoRefused >= 0)
            refuseEveryTime(core, alsoRefused);
        QSignalSpy rmsShown(TxSessionService::instance(), &TxSessionService::rmsPowerDisplayChanged);

        const size_t outputsBefore = Records(core, kOutputCommand).size();
        const size_t playListsBefore = Records(core, kPlaylistCommand).size();
        userSets(qPrintable(edit), edit == QLatin1String("RF") ? 0 : 30);
        // RF off asked for: off it is, and MOD and the page stay what RF on plays next.
        const bool rfOff = edit == QLatin1String("RF");
        QTRY_COMPARE_WITH_TIMEOUT(app.told.size(), 1, 30000);
        // The output record refused: the instrument's switch stays on, and no box says it is off.
        const QString stopped = rfOff ? QStringLiteral("The output stopped; RF is off: ")
                                      : QStringLiteral("Nothing plays; the instrument's RF switch stays on with its "
                                                       "output stopped: ");
        QCOMPARE(core.outputState().rf, !rfOff);
        QVERIFY2(app.told.first().startsWith(stopped), qPrintable(app.told.first()));
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 5, TestSupport::kSetupWaitMs));
        QVERIFY(!core.channelRunning());
        // RF reads the instrument's switch, kept on as the user left it, marked: nothing plays.
        QCOMPARE(switchedOn("RF"), !rfOff);
        QCOMPARE(tileReads("btnRf"), rfOff ? QStringLiteral("OFF") : QStringLiteral("ON"));
        QCOMPARE(tileMark("btnRf").isEmpty(), rfOff);
        QCOMPARE(switchedOn("Mod"), rfOff && business);
        if (business)
            QCOMPARE(pageOn(business), rfOff);
        // The edit's refused record went twice: the play list, else the output record
        // switching RF as the edit asked (the off that follows a stop is tried on, when due).
        const auto outputs = Records(core, kOutputCommand);
        const int editedRf = edit == QLatin1String("RF") ? 0 : 1;
        const long refusedTries =
            alsoRefused == kPlaylistCommand
                ? long(Records(core, kPlaylistCommand).size() - playListsBefore)
                : std::count_if(outputs.begin() + long(outputsBefore), outputs.end(),
                                [&](const auto &r) { return r[42] == editedRf && r[43] != 0; });
        QCOMPARE(refusedTries, 2l);
        if (page != QLatin1String("Streaming")) // a stream shows no RMS
            QVERIFY(!rmsShown.isEmpty() && !rmsShown.last().first().value<TxRmsPowerDisplay>().valid);
        QCOMPARE(app.told.size(), 1);
        core.clearFaults();
    }
    // --- end of the stopped output block ---------------------------------------------------

    // --- A carrier taken under a refused output record ----------------------------------
    // RF on, every output record refused; the user edits the level. The instrument takes
    // the carrier and keeps its output: the Level and RMS tiles read the level it took (the
    // RMS moved by the level's change), or, where the output could not run again, RF, MOD
    // and RMS read off, with one message. A later refused frequency comes back to the
    // carrier the instrument holds: the level it took, not the one applied before.
    void aCarrierTakenUnderARefusedOutputIsShown_data()
    {
        QTest::addColumn<QString>("page");
        const QList<QPair<QString, QString>> pages{
            {"CW", "CW"}, {"AM", "AM"}, {"Playback", "Playback"}, {"Digital", "Digital\nMod "}, {"Streaming", "Streaming"}};
        for (const auto &page : pages)
            QTest::newRow(qPrintable(page.first + QStringLiteral(", output refused every time, level edit"))) << page.second;
    }

    void aCarrierTakenUnderARefusedOutputIsShown()
    {
        QFETCH(QString, page);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        TxSessionService *session = TxSessionService::instance();
        IBusiness *business = app.choose(page);
        QVERIFY(page == QLatin1String("CW") || business);
        if (business)
            QVERIFY(switchPage(business, true));
        userSets("RF", 1);
        const TxPipelineKind playing = page == QLatin1String("Streaming") ? TxPipelineKind::FixedStream
                                       : business                        ? TxPipelineKind::FixedPlayback
                                                                         : TxPipelineKind::FixedCw;
        QTRY_VERIFY_WITH_TIMEOUT(session->hasAppliedRequest() && session->appliedPipeline() == playing
                                     && (playing != TxPipelineKind::FixedPlayback
                                         || session->appliedRequest().provider.payloadReady),
                                 TestSupport::kSetupWaitMs);
        const auto tile = [](const char *name) {
            auto *button = Internal::MainWindow::instance()->findChild<LabelButton *>(QLatin1String(name));
            return button ? button->labelText() : QStringLiteral("<none>");
        };
        const auto dbm = [](const QString &text) {
            bool ok = false;
            const double value = text.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
            return ok ? value : qQNaN();
        };
        const double levelBefore = instrument.lastCarrier().second;
        QTRY_COMPARE(dbm(tile("level")), levelBefore);
        const QString rmsBefore = tile("rmsPower");
        QCOMPARE(rmsBefore == QLatin1String("--"), page == QLatin1String("Streaming"));

        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        refusal.record = kOutputCommand;
        core.injectFault(refusal);
        const double taken = levelBefore + 6;
        const size_t outputsBefore = Records(core, kOutputCommand).size();
        userSets("Level", taken);
        QTRY_VERIFY_WITH_TIMEOUT(instrument.lastCarrier().second == taken
                                     && TxSessionService::instance()->applyState() != ApplyTracker::State::InFlight
                                     && TxSessionService::instance()->applyState() != ApplyTracker::State::Retried,
                                 30000);
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 5, TestSupport::kSetupWaitMs));
        // A waveform made anew under the refused record cannot run: the window reads that
        // nothing runs, and the RF off that follows (refused too) is the same action's,
        // not told again.
        const bool runs = core.channelRunning();
        QVERIFY(runs || page != QLatin1String("CW"));
        if (!runs) {
            QVERIFY2(app.told.first().startsWith(QStringLiteral("The output stopped; RF and modulation are off: ")),
                     qPrintable(app.told.first()));
            const auto offTries = [&] {
                const auto outputs = Records(core, kOutputCommand);
                return std::count_if(outputs.begin() + long(outputsBefore), outputs.end(),
                                     [](const auto &r) { return r[42] == 0; });
            };
            QTRY_COMPARE_WITH_TIMEOUT(offTries(), 2l, 30000);
            QVERIFY(TestSupport::waitForSignals(polled, polled.count() + 3, TestSupport::kSetupWaitMs));
            QVERIFY(!switchedOn("Mod"));
            QVERIFY(!pageOn(business));
        }
        // Running again at the level taken, the instrument holds what the window shows: nothing
        // to tell.
        QVERIFY2(app.told.size() == (runs ? 0 : 1), qPrintable(app.told.join(QStringLiteral(" | "))));
        QCOMPARE(switchedOn("RF"), runs);
        QCOMPARE(instrument.lastCarrier().second, taken);
        QCOMPARE(dbm(tile("level")), taken);
        if (rmsBefore == QLatin1String("--") || !runs)
            QCOMPARE(tile("rmsPower"), QStringLiteral("--"));
        else
            QVERIFY2(qAbs(dbm(tile("rmsPower")) - (dbm(rmsBefore) + 6)) < 0.01,
                     qPrintable(rmsBefore + QLatin1String(" -> ") + tile("rmsPower")));

        // The instrument takes the output record again and refuses the carrier.
        core.clearFaults();
        refusal.record = kFixedCarrierCommand;
        core.injectFault(refusal);
        const int toldBefore = app.told.size();
        userSets("Center", 3.2e9);
        QTRY_VERIFY_WITH_TIMEOUT(app.told.size() > toldBefore, 30000);
        QVERIFY2(app.told.last().startsWith(QStringLiteral("The instrument refused the frequency 3.2 GHz; it keeps 1 GHz: ")),
                 qPrintable(app.told.last()));
        QCOMPARE(qMakePair(valueOf("Center"), valueOf("Level")), qMakePair(1e9, taken));
        core.clearFaults();
    }
    // --- end of the taken carrier block ---------------------------------------------------

    // --- An off past a waveform under way -----------------------------------------------
    // CW on, then the Playback page switched On with a large file: RF off while its waveform
    // goes to the instrument, or while the page still reads its file (the instrument already
    // stopped, its switch on). The off reaches the instrument within half a second, nothing
    // turns the output on after it, the RF tile reads OFF and the exit question is plain.
    void anOffGoesPastAWaveformUnderWay_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("into a large download") << true;
        QTest::newRow("while the page reads its file") << false;
    }
    void anOffGoesPastAWaveformUnderWay()
    {
        QFETCH(bool, download);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        // Into a download, no poll comes meanwhile: the off does not wait for one.
        Application app(2000, download ? 600000 : 100);
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *business = app.choose(QStringLiteral("Playback"));
        QVERIFY(business);
        QVERIFY(switchOutputOn(core, nullptr));
        const QString file = app.folder.filePath(QStringLiteral("large.wav"));
        QVERIFY(WavFixtures::writeFile(file, WavFixtures::plainIqWav(1000000, QVector<qint16>(4000000, 1000))));
        std::unique_ptr<VyrnTest::HeldDownload> held;
        std::unique_ptr<WavFaults::ProbingIsSlow> slowRead;
        if (download)
            held = std::make_unique<VyrnTest::HeldDownload>(instrument);
        else
            slowRead = std::make_unique<WavFaults::ProbingIsSlow>(file, 2000);
        userSets("Arb_FileName", file);
        const size_t clearsBefore = Records(core, kClearWaveformCommand).size();
        QVERIFY(switchPage(business, true));
        if (download)
            QVERIFY(held->inItsMiddle());
        else // the page's output under way: the instrument stopped, its memory cleared
            QVERIFY(QTest::qWaitFor([&] { return Records(core, kClearWaveformCommand).size() > clearsBefore; },
                                    TestSupport::kSetupWaitMs));
        QVERIFY(core.outputState().rf);
        const size_t outputsBefore = Records(core, kOutputCommand).size();

        const TestSupport::RunningClock sinceClick;
        userSets("RF", 0);
        const auto offSent = [&] {
            const auto outputs = Records(core, kOutputCommand);
            return std::any_of(outputs.begin() + long(outputsBefore), outputs.end(),
                               [](const auto &r) { return r[42] == 0; });
        };
        QVERIFY2(QTest::qWaitFor(offSent, 10000), "no output off reached the instrument");
        const qint64 offMs = sinceClick.elapsed();
        QVERIFY2(offMs <= 500 + TestSupport::kRunningSlackMs, qPrintable(QString::number(offMs)));

        // Until the page's file is read, its waveform made after the off, and the session has
        // settled on it: polls seen, nothing under way.
        if (!download) {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    TxProviderExecutionContext context;
                    QString why;
                    return business->buildPlaybackExecutionContext(&context, &why) && context.payloadReady;
                },
                TestSupport::kSetupWaitMs));
            TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
            QVERIFY(TestSupport::waitForSignals(polled, 3, TestSupport::kSetupWaitMs));
        }
        QVERIFY(QTest::qWaitFor(
            [] { return TxSessionService::instance()->applyState() == ApplyTracker::State::Idle; },
            TestSupport::kSetupWaitMs));
        const auto outputs = Records(core, kOutputCommand);
        QCOMPARE(int(outputs.back()[42]), 0);
        QVERIFY(!core.outputState().rf);
        QTRY_COMPARE(tileReads("btnRf"), QStringLiteral("OFF"));
        QCOMPARE(app.exitQuestion(), QStringLiteral("Whether to exit the application?"));
        QVERIFY(app.told.isEmpty());
    }

    // The Playback page switched On with RF, its file taking two seconds to read: from the
    // act on, neither the RF nor the MOD tile reads ON before the instrument plays the page.
    void theTilesReadOnOnlyOnceThePagePlays()
    {
        // The tiles' moment before PENDING over at once: nothing in the test waits on a clock.
        TxSessionService::setSwitchPendingDelayMs(0);
        const auto shippedDelay = qScopeGuard([] { TxSessionService::setSwitchPendingDelayMs(500); });
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *business = app.choose(QStringLiteral("Playback"));
        QVERIFY(business);
        const QString file = app.folder.filePath(QStringLiteral("slow.wav"));
        QVERIFY(WavFixtures::writeFile(file, WavFixtures::plainIqWav(1000000, QVector<qint16>(40000, 1000))));
        WavFaults::ProbingIsSlow slowRead(file, 2000);
        userSets("Arb_FileName", file);

        QVERIFY(switchPage(business, true));
        userSets("RF", 1);
        const auto plays = [&core] {
            const emulator::OutputState held = core.outputState();
            return held.rf && held.running && held.modulation
                   && held.baseband == emulator::OutputState::Baseband::Playlist && held.playlistLoaded;
        };
        QStringList readOn;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (plays())
                    return true;
                for (const char *tile : {"btnRf", "btnMod"})
                    if (tileReads(tile) == QLatin1String("ON") && !readOn.contains(QLatin1String(tile)))
                        readOn << QLatin1String(tile);
                return false;
            },
            TestSupport::kSetupWaitMs));
        QVERIFY2(readOn.isEmpty(), qPrintable(readOn.join(QStringLiteral(", ")) + " read ON before the page played"));
        QTRY_COMPARE(tileReads("btnRf"), QStringLiteral("ON"));
        QTRY_COMPARE(tileReads("btnMod"), QStringLiteral("ON"));
    }

    // RF off whose output record the instrument holds past the bus time-out: PENDING while
    // it is unanswered; once the bus timed out the switches are not known, and both tiles
    // read UNKNOWN, not PENDING. The minibar's snapshot reads as the tiles do.
    void anOffUnansweredPastTheBusTimeOutReadsUnknown()
    {
        constexpr int kBusTimeoutMs = 3000;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app(kBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(switchOutputOn(core, nullptr));
        // Carried out and answered four times the bus time-out late.
        Fault held{Fault::Delay, emulator::kOpWriteCommand, 0, 1, 0};
        held.record = kOutputCommand;
        held.matchOffset = 42;
        held.matchValue = 0;
        held.lateMs = 4 * kBusTimeoutMs;
        core.injectFault(held);
        const auto minibarReads = [](QLatin1String member) {
            Internal::RemoteMinibarService *minibar = Internal::MainWindow::instance()->minibarService();
            return minibar->buildSnapshot(1).value(QStringLiteral("tx")).toObject().value(member).toString();
        };
        userSets("RF", 0);
        QTRY_COMPARE_WITH_TIMEOUT(tileReads("btnRf"), QStringLiteral("PENDING"), kBusTimeoutMs);
        QCOMPARE(minibarReads(QLatin1String("rfReading")), QStringLiteral("pending"));
        QCOMPARE(minibarReads(QLatin1String("rfText")), QStringLiteral("PENDING"));
        QVERIFY(QTest::qWaitFor(
            [] { return DeviceManager::currentOutputAccount().rf == OutputAccount::Part::Unknown; }, 10000));
        QVERIFY(DeviceManager::currentOutputAccount().linked);
        QTRY_COMPARE_WITH_TIMEOUT(tileReads("btnRf"), QStringLiteral("UNKNOWN"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(tileReads("btnMod"), QStringLiteral("UNKNOWN"), 3000);
        QCOMPARE(minibarReads(QLatin1String("rfReading")), QStringLiteral("unknown"));
        QCOMPARE(minibarReads(QLatin1String("modReading")), QStringLiteral("unknown"));
        QVERIFY(DeviceManager::currentOutputAccount().rf == OutputAccount::Part::Unknown); // still held
        core.clearFaults();
    }

    // --- A refused play list never switches RF off ---------------------------------------
    // Multitone plays under RF on; the user changes its tones and the instrument refuses
    // the play list twice (the record and its retry). The instrument never takes RF off,
    // the window reads RF on, and the one box says what the instrument then holds.
    void aRefusedPlayListKeepsRfOn_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<double>("value");
        QTest::newRow("tone count") << "Multitone_Count" << 7.0;
        QTest::newRow("spacing") << "Multitone_FreqSpacing" << 300e3;
    }
    void aRefusedPlayListKeepsRfOn()
    {
        QFETCH(QString, edit);
        QFETCH(double, value);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        bool onAirWhenTold = false;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *business = app.choose(QStringLiteral("Multitone"));
        QVERIFY(business);
        QVERIFY(switchOutputOn(core, business));
        Controls::MessageDialog::setAnswerer([&](const Controls::MessageDialog &dialog) {
            app.told << dialog.text();
            onAirWhenTold = core.outputState().rf && core.channelRunning();
            return QMessageBox::Close;
        });
        QVERIFY(valueOf(qPrintable(edit)) != value);
        const long offsBefore = refusedOffs(core, false);
        refuseWrites(core, kPlaylistCommand, 2);
        userSets(qPrintable(edit), value);

        QTRY_COMPARE_WITH_TIMEOUT(app.told.size(), 1, 30000);
        TxSessionService *session = TxSessionService::instance();
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(QTest::qWaitFor(
            [&] { return polled.count() >= 5 && session->applyState() != ApplyTracker::State::InFlight; },
            TestSupport::kSetupWaitMs));
        QCOMPARE(refusedOffs(core, false), offsBefore);
        QVERIFY(core.outputState().rf);
        QVERIFY(switchedOn("RF"));
        QVERIFY(!pageOn(business));
        // The carrier plays alone, as the box says from its first moment on.
        const QString told = app.told.first();
        QVERIFY2(told.startsWith(QStringLiteral("Modulation was switched off; RF stays on, unmodulated: ")),
                 qPrintable(told));
        QVERIFY(onAirWhenTold);
        QVERIFY(core.channelRunning());
        QCOMPARE(app.told.size(), 1);
        core.clearFaults();
    }

    // --- A refused trigger never switches RF off -----------------------------------------
    // CW or AM plays under RF on; the instrument refuses the trigger record for good from
    // the user's trigger source on. Then the user edits the level, and changes five settings
    // 0.4 s apart. The instrument never takes RF off (nothing plays: RF reads off), and
    // Trigger Source reads the one it holds.
    void aRefusedTriggerNeverSwitchesRfOff_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("CW") << "CW";
        QTest::newRow("AM") << "AM";
    }
    void aRefusedTriggerNeverSwitchesRfOff()
    {
        QFETCH(QString, page);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *business = app.choose(page);
        QVERIFY(switchOutputOn(core, business));
        TxSessionService *session = TxSessionService::instance();
        const auto settled = [&] {
            return QTest::qWaitFor(
                [&] {
                    const ApplyTracker::State state = session->applyState();
                    return state != ApplyTracker::State::InFlight && state != ApplyTracker::State::Retried;
                },
                TestSupport::kSetupWaitMs);
        };
        const Utils::Id heldSource = Internal::CommonDeviceProfile::triggerSource();
        QVERIFY(heldSource != FeatureIds::TriggerSourceExternal);
        const long offsBefore = refusedOffs(core, false);
        refuseEveryTime(core, kTriggerCommand);
        userSets("TriggerSource", Internal::idValue(FeatureIds::TriggerSourceExternal));
        QTRY_VERIFY_WITH_TIMEOUT(!app.told.isEmpty(), 30000);
        QVERIFY(settled());
        userSets("Level", -14);
        QVERIFY(settled());
        const QList<QPair<const char *, QVariant>> settings{
            {"RfPort", Internal::idValue(FeatureIds::RfPortHighPower)},
            {"LoMode", Internal::idValue(FeatureIds::LoModeLowSpur)},
            {"RefClockSource", Internal::idValue(FeatureIds::ReferenceClockSourceExternal)},
            {"TriggerSource", Internal::idValue(FeatureIds::TriggerSourceExternal)},
            {"TriggerOutState", true}};
        for (const auto &setting : settings) {
            userSets(setting.first, setting.second);
            QTest::qWait(400); // the user's pace
        }
        QVERIFY(settled());
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 5, TestSupport::kSetupWaitMs));
        QCOMPARE(refusedOffs(core, false), offsBefore);
        QVERIFY(core.outputState().rf);
        QCOMPARE(Internal::CommonDeviceProfile::triggerSource(), heldSource);
        core.clearFaults();
    }

    // --- The newest act goes ahead of what waits for the instrument ---------------------
    // CW on; the Playback page switched On while its request waits behind the status poll
    // or behind another device call, or is in its read-back, or while its own queries wait
    // for their answers (the off comes during the first); every query answered 900 ms
    // late (within its 1 s time-out). RF off meanwhile reaches the instrument within a
    // query's time-out and 300 ms, and nothing of the older request turns the output on
    // after the click; nothing is told.
    void anOffGoesAheadOfWhatWaitsForTheInstrument_data()
    {
        QTest::addColumn<QString>("waits");
        QTest::newRow("behind the status poll") << "poll";
        QTest::newRow("in its read-back") << "read-back";
        QTest::newRow("behind another device call") << "device call";
        QTest::newRow("while it makes its own queries") << "queries";
    }
    void anOffGoesAheadOfWhatWaitsForTheInstrument()
    {
        QFETCH(QString, waits);
        const bool poll = waits == QLatin1String("poll");
        const bool readBack = waits == QLatin1String("read-back");
        const bool queries = waits == QLatin1String("queries");
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app(2000, poll ? 100 : 600000);
        QVERIFY(app.connect(instrument.emu.port));
        TxSessionService *session = TxSessionService::instance();
        IBusiness *business = app.choose(QStringLiteral("Playback"));
        QVERIFY(business);
        QVERIFY(switchOutputOn(core, nullptr));
        QVERIFY(QTest::qWaitFor([&] { return session->applyState() == ApplyTracker::State::Idle; },
                                TestSupport::kSetupWaitMs));

        core.injectFault({Fault::Delay, emulator::kOpTransact, 0, -1, 900});
        const uint64_t setUp = core.nextLogSeq();
        const auto temperatureAsked = [&] {
            return arrivedSince(core, setUp, [](const emulator::LogEntry &entry) {
                       return entry.opcode == emulator::kOpTransact && !entry.data.empty() && entry.data[0] == 149;
                   }) > 0;
        };
        if (poll) { // a poll has begun: its first query arrived
            QVERIFY(QTest::qWaitFor(temperatureAsked, TestSupport::kSetupWaitMs));
        } else if (readBack) { // the page's memory clear held, so the off comes inside its request
            Fault held{Fault::Delay, emulator::kOpWriteCommand, 0, 1, 600};
            held.record = kClearWaveformCommand;
            core.injectFault(held);
        } else if (!queries) {
            QVERIFY(holdDeviceIo(core, app.manager.get(), 1000));
        }
        QVERIFY(switchPage(business, true));
        if (readBack)
            QVERIFY(QTest::qWaitFor([&] { return arrivedSince(core, setUp, recordOf(kClearWaveformCommand)) > 0; },
                                    TestSupport::kSetupWaitMs));
        else if (queries) // the request's first query arrived (no poll runs): the off comes meanwhile
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return arrivedSince(core, setUp, [](const emulator::LogEntry &entry) {
                               return entry.opcode == emulator::kOpTransact;
                           }) > 0;
                },
                TestSupport::kSetupWaitMs));
        else
            QVERIFY(QTest::qWaitFor([&] { return session->applyState() == ApplyTracker::State::InFlight; },
                                    TestSupport::kSetupWaitMs));

        const uint64_t click = core.nextLogSeq();
        const TestSupport::RunningClock sinceClick;
        userSets("RF", 0);
        QVERIFY2(QTest::qWaitFor([&] { return arrivedSince(core, click, switchesRfOff) > 0; }, 10000),
                 "no output off reached the instrument");
        const qint64 offMs = sinceClick.elapsed();
        QVERIFY2(offMs <= 1000 + 300 + TestSupport::kRunningSlackMs, qPrintable(QString::number(offMs)));
        QVERIFY(QTest::qWaitFor([&] { return session->applyState() == ApplyTracker::State::Idle; },
                                TestSupport::kSetupWaitMs));
        QCOMPARE(arrivedSince(core, click, turnsOutputOn), 0L);
        QVERIFY(!core.outputState().rf);
        QVERIFY2(app.told.isEmpty(), qPrintable(app.told.join(QStringLiteral(" | "))));
        core.clearFaults();
    }

    // CW on; the Playback page switched On and Off again while its request waits behind
    // another device call: nothing of that request reaches the instrument, CW plays on,
    // and the session owes nothing (no tile waits for an answer).
    void aRequestThatMadeWayLeavesNothingOwed()
    {
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app(2000, 600000);
        QVERIFY(app.connect(instrument.emu.port));
        TxSessionService *session = TxSessionService::instance();
        IBusiness *business = app.choose(QStringLiteral("Playback"));
        QVERIFY(business);
        QVERIFY(switchOutputOn(core, nullptr));
        QVERIFY(QTest::qWaitFor([&] { return session->applyState() == ApplyTracker::State::Idle; },
                                TestSupport::kSetupWaitMs));
        QVERIFY(holdDeviceIo(core, app.manager.get(), 1000));
        QVERIFY(switchPage(business, true));
        QVERIFY(QTest::qWaitFor([&] { return session->applyState() == ApplyTracker::State::InFlight; },
                                TestSupport::kSetupWaitMs));
        const uint64_t click = core.nextLogSeq();
        QVERIFY(switchPage(business, false));

        QVERIFY2(QTest::qWaitFor([&] { return !session->answerOutstanding(); }, 10000),
                 toString(session->applyState()));
        QCOMPARE(int(session->applyState()), int(ApplyTracker::State::Idle));
        QStringList records;
        for (const emulator::LogEntry &entry : core.log()) {
            if (entry.seq >= click && entry.opcode == emulator::kOpWriteCommand && !entry.data.empty())
                records << QString::number(entry.data[0]);
        }
        QVERIFY2(records.isEmpty(), qPrintable(records.join(QLatin1Char(' '))));
        QVERIFY(core.channelRunning() && core.outputState().rf && !core.outputState().modulation);
        QCOMPARE(tileReads("btnRf"), QStringLiteral("ON"));
        QCOMPARE(tileReads("btnMod"), QStringLiteral("OFF"));
        QVERIFY2(app.told.isEmpty(), qPrintable(app.told.join(QStringLiteral(" | "))));
    }

    // CW on, the Playback page switched On with a large file, and the AM page switched On
    // half a second into its download: the download's packets stop within 300 ms, its play
    // list and start never reach the instrument, and AM plays within a second of its On.
    void aNewerPageEndsADownloadUnderWay()
    {
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app(2000, 600000);
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *am = app.choose(QStringLiteral("AM"));
        IBusiness *playback = app.choose(QStringLiteral("Playback"));
        QVERIFY(am && playback);
        QVERIFY(switchOutputOn(core, nullptr));
        const QString file = app.folder.filePath(QStringLiteral("large.wav"));
        QVERIFY(WavFixtures::writeFile(file, WavFixtures::plainIqWav(1000000, QVector<qint16>(4000000, 1000))));
        VyrnTest::HeldDownload held(instrument);
        userSets("Arb_FileName", file);
        QVERIFY(switchPage(playback, true));
        QVERIFY(held.inItsMiddle());

        const uint64_t click = core.nextLogSeq();
        const TestSupport::RunningClock sinceClick;
        QVERIFY(switchPage(am, true));
        // When each call reached the instrument, to the loop's step.
        std::vector<std::pair<qint64, uint64_t>> seen; // ms since the click, the log's next seq
        const auto amPlays = [&] {
            seen.emplace_back(sinceClick.elapsed(), core.nextLogSeq());
            return arrivedSince(core, click, recordOf(kClearWaveformCommand)) > 0
                   && arrivedSince(core, click, turnsOutputOn) > 0;
        };
        QVERIFY2(QTest::qWaitFor(amPlays, 10000), "AM does not play");
        const qint64 playsMs = seen.back().first;
        QVERIFY(QTest::qWaitFor([] { return TxSessionService::instance()->applyState() == ApplyTracker::State::Idle; },
                                TestSupport::kSetupWaitMs));

        // The older request's calls after the click: its packets before the first record, and
        // whatever it would start before AM's memory is cleared.
        const std::vector<emulator::LogEntry> log = core.log();
        uint64_t firstRecord = UINT64_MAX;
        uint64_t lastOldPacket = 0;
        QStringList oldRecords;
        for (const emulator::LogEntry &entry : log) {
            if (entry.seq < click)
                continue;
            if (recordOf(kClearWaveformCommand)(entry))
                break;
            if (entry.opcode == emulator::kOpWriteStream && entry.seq < firstRecord)
                lastOldPacket = entry.seq;
            if (entry.opcode == emulator::kOpWriteCommand)
                firstRecord = std::min(firstRecord, entry.seq);
            if (recordOf(kPlaylistCommand)(entry) || turnsOutputOn(entry))
                oldRecords << QString::number(entry.data[0]);
        }
        QVERIFY2(oldRecords.isEmpty(), qPrintable(QStringLiteral("the older request's play list or start after the "
                                                                 "click: ")
                                                  + oldRecords.join(QLatin1Char(' '))));
        const auto reachedAt = [&](uint64_t seq) {
            const auto at = std::find_if(seen.begin(), seen.end(), [seq](const auto &s) { return s.second > seq; });
            return at == seen.end() ? seen.back().first : at->first;
        };
        if (lastOldPacket != 0)
            QVERIFY2(reachedAt(lastOldPacket) <= 300 + TestSupport::kRunningSlackMs,
                     qPrintable(QString::number(reachedAt(lastOldPacket))));
        QVERIFY2(playsMs <= 1000 + TestSupport::kRunningSlackMs, qPrintable(QString::number(playsMs)));
        QVERIFY(core.outputState().rf && core.outputState().modulation && core.channelRunning());
        QVERIFY2(app.told.isEmpty(), qPrintable(app.told.join(QStringLiteral(" | "))));
    }

    // The device settings' RefOut switched on while the output plays: the clock record
    // alone reaches the instrument, nothing stops, resets or starts the output, and a paced
    // stream's samples flow on without a gap over 100 ms.
    void aClockOutputChangeLeavesTheOutputPlaying_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("CW") << "CW";
        QTest::newRow("a paced stream") << "Streaming";
        QTest::newRow("Playback") << "Playback";
    }
    void aClockOutputChangeLeavesTheOutputPlaying()
    {
        QFETCH(QString, page);
        const bool stream = page == QLatin1String("Streaming");
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        core.setPacedStream(stream);
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *business = app.choose(page);
        QVERIFY(business || page == QLatin1String("CW"));
        QVERIFY(switchOutputOn(core, business));
        TxSessionService *session = TxSessionService::instance();
        QVERIFY(QTest::qWaitFor([&] { return session->applyState() == ApplyTracker::State::Idle; },
                                TestSupport::kSetupWaitMs));
        if (stream)
            QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > 1000000, TestSupport::kSetupWaitMs);
        DeviceSettingPanel *settings = Internal::MainWindow::instance()->deviceSettingPanel();
        QVERIFY(settings);

        std::unique_ptr<StreamGapWatch> gaps = stream ? std::make_unique<StreamGapWatch>(core) : nullptr;
        const uint64_t mark = core.nextLogSeq();
        settings->triggerSystemClockOut(true);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return arrivedSince(core, mark, [](const emulator::LogEntry &entry) {
                           return recordOf(55)(entry) && entry.data.size() > 24 && entry.data[24] == 1;
                       }) > 0;
            },
            TestSupport::kSetupWaitMs));
        // Settled: nothing under way, and polls seen since.
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 3, TestSupport::kSetupWaitMs));
        QVERIFY(QTest::qWaitFor([&] { return session->applyState() == ApplyTracker::State::Idle; },
                                TestSupport::kSetupWaitMs));
        const qint64 longestGap = gaps ? gaps->stop() : 0;

        QStringList others;
        for (const emulator::LogEntry &entry : core.log()) {
            if (entry.seq < mark)
                continue;
            if (entry.opcode == emulator::kOpResetStream)
                others << QStringLiteral("stream reset");
            else if (entry.opcode == emulator::kOpWriteCommand && !entry.data.empty() && entry.data[0] != 55)
                others << QString::number(entry.data[0]);
        }
        QVERIFY2(others.isEmpty(), qPrintable(QStringLiteral("besides the clock record: ") + others.join(QLatin1Char(' '))));
        QVERIFY(core.channelRunning() && core.outputState().rf);
        QVERIFY2(longestGap <= 100, qPrintable(QString::number(longestGap)));
        QVERIFY(DeviceManager::currentOutputAccount().settings.systemClockOut);
        QVERIFY2(app.told.isEmpty(), qPrintable(app.told.join(QStringLiteral(" | "))));
    }

    // --- An off reads ON until the instrument takes it ------------------------------------
    // RF switched off on CW or a stream, its output record answered late (within the bus
    // time-out, or past it), or clicked behind a level edit whose record is answered late.
    // At every sample the RF tile never reads OFF while the instrument's switch is on, and
    // it reads OFF within half a second of the instrument taking the off (on a clock that
    // leaves out only the test thread's waits for a core), under the shipped status poll.
    void anOffReadsOnUntilTheInstrumentTakesIt_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("busTimeoutMs");
        QTest::addColumn<QString>("edit"); // none, a level edit under way, or one in the same turn
        QTest::addColumn<int>("lateMs");   // the held record's answer: the off's, or the edit's carrier
        QTest::newRow("CW, answered late") << "CW" << 2000 << "none" << 1200;
        QTest::newRow("Streaming, answered late") << "Streaming" << 2000 << "none" << 1200;
        QTest::newRow("CW, answered past the bus time-out") << "CW" << 1000 << "none" << 2000;
        QTest::newRow("Streaming, answered past the bus time-out") << "Streaming" << 1000 << "none" << 2000;
        QTest::newRow("CW, behind a level edit answered late") << "CW" << 2000 << "under way" << 1200;
        QTest::newRow("CW, with a level edit answered late") << "CW" << 2000 << "same turn" << 1200;
    }
    void anOffReadsOnUntilTheInstrumentTakesIt()
    {
        QFETCH(QString, page);
        QFETCH(int, busTimeoutMs);
        QFETCH(QString, edit);
        QFETCH(int, lateMs);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app(busTimeoutMs, 1000);
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *business = app.choose(page);
        QVERIFY(switchOutputOn(core, business));
        QVERIFY(QTest::qWaitFor([] { return TxSessionService::instance()->applyState() == ApplyTracker::State::Idle; },
                                TestSupport::kSetupWaitMs));
        Fault held{Fault::Delay, emulator::kOpWriteCommand, 0, 1, 0}; // carried out and answered late
        held.lateMs = lateMs;
        if (edit == QLatin1String("none")) {
            held.record = kOutputCommand;
            held.matchOffset = 42;
            held.matchValue = 0;
        } else {
            held.record = kFixedCarrierCommand;
        }
        core.injectFault(held);
        if (edit != QLatin1String("none"))
            userSets("Level", -14); // in the same turn the off goes first, alone
        if (edit == QLatin1String("under way")) {
            // The edit's request under way, its carrier record unanswered: the off follows it.
            QVERIFY(QTest::qWaitFor(
                [] { return TxSessionService::instance()->applyState() == ApplyTracker::State::InFlight; },
                TestSupport::kSetupWaitMs));
        }
        userSets("RF", 0);

        const TestSupport::RunningClock clock;
        qint64 takenAt = -1;
        while (clock.elapsed() < 30000) {
            const bool switchOn = core.outputState().rf;
            const QString tile = tileReads("btnRf");
            QVERIFY2(!(switchOn && tile == QLatin1String("OFF")),
                     qPrintable(QStringLiteral("the RF tile reads OFF %1 ms after the click, the instrument's switch on")
                                    .arg(clock.elapsed())));
            if (!switchOn && takenAt < 0)
                takenAt = clock.elapsed();
            if (takenAt >= 0 && tile == QLatin1String("OFF"))
                break;
            QTest::qWait(10);
        }
        QVERIFY2(takenAt >= 0, "the instrument never took the off");
        const qint64 late = clock.elapsed() - takenAt;
        QVERIFY2(tileReads("btnRf") == QLatin1String("OFF") && late <= 500 + TestSupport::kRunningSlackMs,
                 qPrintable(QStringLiteral("the RF tile reads %1 %2 ms after the instrument took the off")
                                .arg(tileReads("btnRf"))
                                .arg(late)));
        core.clearFaults();
    }

    // --- A refusal never moves the RF switch ---------------------------------------------
    // A page plays under RF on (CW, a sweep, and every kind of page); the instrument refuses
    // its start (or a stream's rate) for good from an edit on; then another edit, then
    // another page On. One rule judges every
    // sample from the first answer on: the RF tile reads the instrument's switch (which
    // nothing the user asked for switches off) and the user's RF stays on; no output record
    // with RF off reaches the instrument.
    void aRefusalNeverMovesTheRfSwitch_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("record");
        QTest::newRow("CW, start refused") << "CW" << kStartCommand;
        QTest::newRow("Sweep, start refused") << "Sweep" << kStartCommand;
        QTest::newRow("Playback, start refused") << "Playback" << kStartCommand;
        QTest::newRow("Multitone, start refused") << "Multitone" << kStartCommand;
        QTest::newRow("Streaming, start refused") << "Streaming" << kStartCommand;
        QTest::newRow("Streaming, rate refused") << "Streaming" << kRealtimeStreamCommand;
        QTest::newRow("Digital, start refused") << "Digital\nMod " << kStartCommand;
        QTest::newRow("AM, start refused") << "AM" << kStartCommand;
        QTest::newRow("DSSS, start refused") << "DSSS" << kStartCommand;
        QTest::newRow("OFDM, start refused") << "OFDM" << kStartCommand;
        QTest::newRow("WAV, start refused") << "Brisal" << kStartCommand;
    }
    void aRefusalNeverMovesTheRfSwitch()
    {
        QFETCH(QString, page);
        QFETCH(int, record);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        TxSessionService *session = TxSessionService::instance();
        IBusiness *business = nullptr;
        if (page == QLatin1String("Sweep")) {
            Internal::MainWindow::instance()->showSweepPage();
            Internal::MainWindow::instance()->sweepPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(
                true);
            userSets("RF", 1);
            QVERIFY(QTest::qWaitFor(
                [&] { return session->appliedPipeline() == TxPipelineKind::SweepCw && core.channelRunning(); },
                TestSupport::kSetupWaitMs));
        } else {
            business = app.choose(page);
            QVERIFY(page == QLatin1String("CW") || business);
            QVERIFY(switchOutputOn(core, business));
        }
        const size_t from = core.log().size();
        refuseEveryTime(core, record);

        // The rule, at every sample until the session and the instrument have settled.
        const auto watch = [&](const char *step) {
            TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
            QElapsedTimer clock;
            clock.start();
            // The records written (the polls' queries are no answers to wait for).
            const auto written = [&core] {
                const std::vector<emulator::LogEntry> log = core.log();
                return std::count_if(log.begin(), log.end(), [](const emulator::LogEntry &entry) {
                    return entry.opcode == emulator::kOpWriteCommand;
                });
            };
            auto seen = written();
            qint64 lastAnswer = 0;
            while (clock.elapsed() < 20000) {
                const bool held = core.outputState().rf;
                const QString tile = tileReads("btnRf");
                QVERIFY2(tile == QLatin1String(held ? "ON" : "OFF") && switchedOn("RF") == held,
                         qPrintable(QStringLiteral("%1: the RF tile reads %2, the user's RF %3, the instrument's "
                                                   "switch %4 (told: %5)")
                                        .arg(QLatin1String(step), tile)
                                        .arg(switchedOn("RF"))
                                        .arg(held)
                                        .arg(app.told.join(QStringLiteral(" | ")))));
                QVERIFY2(held, step); // nothing the user asked for switches it off
                if (written() != seen) {
                    seen = written();
                    lastAnswer = clock.elapsed();
                }
                const ApplyTracker::State state = session->applyState();
                if (polled.count() >= 3 && clock.elapsed() - lastAnswer > 600
                    && (state == ApplyTracker::State::Idle || state == ApplyTracker::State::Refused)) {
                    // Settled, its mark says whether anything plays under it.
                    QCOMPARE(tileMark("btnRf").isEmpty(), core.channelRunning());
                    return;
                }
                QTest::qWait(20);
            }
            QFAIL(qPrintable(QStringLiteral("%1: not settled").arg(QLatin1String(step))));
        };

        if (record == kRealtimeStreamCommand)
            userSets("Streaming_SampleRate", 2e6);
        else
            userSets("Level", -14);
        QVERIFY(QTest::qWaitFor([&] { return !app.told.isEmpty(); }, TestSupport::kSetupWaitMs));
        watch("after the refusal");
        if (QTest::currentTestFailed())
            return;
        userSets("Center", 1.2e9);
        watch("after an edit");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(switchPage(BusinessManager::getBusinessByName(page == QLatin1String("Multitone") ? QStringLiteral("AM")
                                                                                             : QStringLiteral("Multitone")),
                           true));
        watch("after another page on");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(offsWrittenSince(core, from), 0l);
        core.clearFaults();
    }

    // --- A refused Single never runs the endless sweep -----------------------------------
    // A step or list sweep runs endlessly; the user asks for a Single and the instrument
    // refuses its start twice (the run and its retry), or its trigger count once. No trigger
    // count of the endless sweep and no start taken under one reach the instrument, no start
    // but the Single's and its retry's; the window keeps showing the Single.
    void aRefusedSingleNeverRunsTheEndlessSweep_data()
    {
        QTest::addColumn<int>("sweepType");
        QTest::addColumn<int>("record");
        QTest::addColumn<int>("times");
        QTest::newRow("step sweep, start refused twice") << 0 << kStartCommand << 2;
        QTest::newRow("list sweep, start refused twice") << 2 << kStartCommand << 2;
        QTest::newRow("step sweep, trigger refused once") << 0 << kTriggerCommand << 1;
        QTest::newRow("list sweep, trigger refused once") << 2 << kTriggerCommand << 1;
    }
    void aRefusedSingleNeverRunsTheEndlessSweep()
    {
        QFETCH(int, sweepType);
        QFETCH(int, record);
        QFETCH(int, times);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        TxSessionService *session = TxSessionService::instance();
        Internal::MainWindow *window = Internal::MainWindow::instance();
        userSets("TriggerCount", -1);
        userSets("StepSweep_StartFreq", 1e9);
        userSets("StepSweep_StopFreq", 1.1e9);
        userSets("StepSweep_FreqStep", 1e7);
        userSets("StepSweep_DwellTimeAnalog", 0.05);
        if (sweepType == 2) {
            MScanDraftSnapshot draft;
            draft.frequencies = {1e9, 1.05e9, 1.1e9};
            draft.levels = {-20, -19, -18};
            draft.dwellTimes = {0.05, 0.05, 0.05};
            draft.rangeStop = 2;
            QVERIFY(Internal::MScanTableService::instance()->replaceDraft(draft));
        }
        userSets("StepSweep_SweepType", sweepType);
        window->showSweepPage();
        window->sweepPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
        userSets("RF", 1);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return session->appliedPipeline() == TxPipelineKind::SweepCw && core.channelRunning()
                       && session->applyState() == ApplyTracker::State::Idle;
            },
            TestSupport::kSetupWaitMs));
        const size_t from = core.log().size();
        refuseWrites(core, record, times);
        userSets("TriggerCount", 1);

        // Until the Single was tried (and its retry) and the session settled.
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        int starts = 0;
        const int tries = record == kStartCommand ? 2 : 1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const ApplyTracker::State state = session->applyState();
                return !endlessSince(core, from, &starts).isEmpty()
                       || (starts >= tries && polled.count() >= 5
                           && (state == ApplyTracker::State::Idle || state == ApplyTracker::State::Refused));
            },
            TestSupport::kSetupWaitMs));
        TestSupport::SignalCounter later(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(later, 5, TestSupport::kSetupWaitMs));
        const QString why = endlessSince(core, from, &starts);
        QVERIFY2(why.isEmpty(), qPrintable(why + QStringLiteral(" (told: %1)").arg(app.told.join(" | "))));
        QCOMPARE(valueOf("TriggerCount"), 1.0); // the window shows the Single
        if (record == kStartCommand) {
            QCOMPARE(starts, tries); // the Single's and its retry's, both refused
            QVERIFY(!core.channelRunning());
            QCOMPARE(app.told.size(), 1); // nothing plays, and the box says so
            QVERIFY2(app.told.first().startsWith(QStringLiteral("Nothing plays")), qPrintable(app.told.first()));
            QCOMPARE(tileReads("btnRf"), QStringLiteral("ON")); // the switch stays on, marked
            QVERIFY(!tileMark("btnRf").isEmpty());
        } else {
            QCOMPARE(starts, tries); // the retry plays the Single
            QVERIFY(app.told.isEmpty());
        }
        core.clearFaults();
    }

private:
    std::unique_ptr<CoreTest::WarningCapture> log;
};

QTEST_MAIN(tst_TxRefusals)
#include "tst_txrefusals.moc"
