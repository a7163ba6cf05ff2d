#include "buildfolders.h"
#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <vyrn/modulation/am/ammodulation.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/propertymanager.h>
#include <controls/labelbutton.h>
#include <controls/messagedialog.h>
#include <controls/switchbutton.h>
#include <core/businesses/businessmanager.h>
#include <core/businesses/panel.h>
#include <core/devicemanager/devicemanager.h>
#include <core/shell/mainwindow.h>
#include <core/txpipeline/txsessionservice.h>
#include <extensionsystem/pluginmanager.h>
#include <wavfixtures/wavfixtures.h>

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Core;
using Core::Internal::TxSessionService;
using CoreTest::userSets;

namespace {

// The AM output mode on the start-up services with its page switched on, and the
// emulated instrument current, open and muted: over Ethernet, or over USB.
struct AmOutput
{
    explicit AmOutput(bool overUsb = false)
    {
        if (overUsb)
            usb = std::make_unique<UsbInstrument>();
        services->services()->start();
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

// The application as the user runs it (every plugin, the window), connected to the
// emulated instrument; the boxes it shows are closed at once and their texts kept.
struct Application
{
    explicit Application(int busTimeoutMs = 2000)
        : busTimeoutMs(busTimeoutMs)
    {
        DeviceManager::Timing timing;
        timing.statusPollMs = 100;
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
        // The switches as a program just started holds them: the process keeps them from
        // the row before.
        for (const char *name : {"RF", "Mod"})
            PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->setValue(0);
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

// The instrument refuses every write of this record from now on.
void refuseEveryTime(emulator::InstrumentCore &core, int record)
{
    Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
    refusal.record = record;
    core.injectFault(refusal);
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
        if (qEnvironmentVariableIsEmpty("KESTRAVA_TEST_LOG"))
            QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        // The retry on the next event-loop turn: what a row sees does not hang on a timer.
        TxSessionService::setRefusedApplyRetryDelayMs(0);
    }

    void cleanup() { TxSessionService::setRefusedApplyRetryDelayMs(0); } // a test that ended early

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

        if (times > 0) {
            // Tried again: the waveform plays, and nothing is said.
            QTRY_VERIFY_WITH_TIMEOUT(output.playing(), 30000);
            QCOMPARE(output.instrument.emu.core.waveformSlots(), size_t(1));
            QVERIFY(output.pageOn());
            QCOMPARE(messages.count(), 0);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!output.pageOn(), 30000);
        QCOMPARE(tries(), size_t(2)); // tried once more, then told
        QCOMPARE(messages.count(), 1);
        const QString message = messages.first().first().toString();
        QVERIFY2(message.contains(QStringLiteral("FixedPlayback apply failed: ")), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("cable")), qPrintable(message));
        QVERIFY(!output.playing());
        output.instrument.emu.core.clearFaults();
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

    // Over every page: the instrument refuses one record, once or every time, after the
    // user's click. Afterwards the RF and MOD tiles and the page switch read what the
    // instrument last took, one message at most says what is on and what is off, a
    // refused record is tried at most twice, and a later edit turns nothing on.
    void theWindowShowsWhatTheInstrumentTook_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("click");
        QTest::addColumn<int>("record");
        QTest::addColumn<int>("times");
        QTest::addColumn<QString>("message"); // its start; empty: none

        const auto add = [](const QString &row, const QString &page, const QString &click, int record, int times,
                            const QString &message) {
            QTest::newRow(qPrintable(row)) << page << click << record << times << message;
        };
        const QString rfOn = QStringLiteral("RF on"), rfOff = QStringLiteral("RF off"), pageOn = QStringLiteral("page on");
        const QString stillOn = QStringLiteral("RF could not be switched off; the output is still on: ");
        add("CW, RF on refused", "CW", rfOn, kOutputCommand, -1, "RF could not be switched on; the output is off: ");
        add("CW, RF on refused once", "CW", rfOn, kOutputCommand, 1, "");
        add("CW, RF off refused", "CW", rfOff, kOutputCommand, -1, stillOn);
        add("CW, RF off refused once", "CW", rfOff, kOutputCommand, 1, "");

        const QString notOn = QStringLiteral("The output could not be switched on; RF and modulation are off: ");
        const QString carrierStays = QStringLiteral("Modulation was switched off; RF stays on, unmodulated: ");
        const QList<QPair<QString, QString>> pages{{"AM", "AM"},
                                                   {"Playback", "Playback"},
                                                   {"Digital", "Digital\nMod "},
                                                   {"WAV browser", "Brisal"}};
        for (const auto &page : pages) {
            const QString name = page.first + QStringLiteral(", ");
            add(name + "RF on refused", page.second, rfOn, kOutputCommand, -1, notOn);
            add(name + "RF on refused once", page.second, rfOn, kOutputCommand, 1, "");
            add(name + "RF off refused", page.second, rfOff, kOutputCommand, -1, stillOn);
            add(name + "play list refused at RF on", page.second, rfOn, kPlaylistCommand, -1, notOn);
            add(name + "play list refused once", page.second, rfOn, kPlaylistCommand, 1, "");
            add(name + "play list refused under a carrier", page.second, pageOn, kPlaylistCommand, -1, carrierStays);
        }

        const QString streamRefused = QStringLiteral("Streaming stopped: the instrument refused the stream's configuration. ");
        add("Streaming, RF on refused", "Streaming", rfOn, kOutputCommand, -1, streamRefused + "RF and modulation are off.");
        add("Streaming, RF off refused", "Streaming", rfOff, kOutputCommand, -1, stillOn);
        add("Streaming, stream refused at RF on", "Streaming", rfOn, kRealtimeStreamCommand, -1,
            streamRefused + "RF and modulation are off.");
        add("Streaming, stream refused once", "Streaming", rfOn, kRealtimeStreamCommand, 1, "");
        add("Streaming, stream refused under a carrier", "Streaming", pageOn, kRealtimeStreamCommand, -1,
            streamRefused + "RF stays on, unmodulated.");
    }

    void theWindowShowsWhatTheInstrumentTook()
    {
        QFETCH(QString, page);
        QFETCH(QString, click);
        QFETCH(int, record);
        QFETCH(int, times);
        QFETCH(QString, message);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        TxSessionService *session = TxSessionService::instance();
        IBusiness *business = app.choose(page);
        QVERIFY(page == QLatin1String("CW") || business);
        const TxPipelineKind playing = page == QLatin1String("Streaming") ? TxPipelineKind::FixedStream
                                       : business                        ? TxPipelineKind::FixedPlayback
                                                                         : TxPipelineKind::FixedCw;
        const auto applied = [session](TxPipelineKind pipeline) {
            return session->hasAppliedRequest() && session->appliedPipeline() == pipeline
                   && (pipeline != TxPipelineKind::FixedPlayback || session->appliedRequest().provider.payloadReady);
        };

        // Set-up: what the click starts from.
        if (business && click != QLatin1String("page on"))
            QVERIFY(switchPage(business, true));
        if (click != QLatin1String("RF on")) {
            userSets("RF", 1);
            const TxPipelineKind before = click == QLatin1String("RF off") ? playing : TxPipelineKind::FixedCw;
            QTRY_VERIFY_WITH_TIMEOUT(applied(before), TestSupport::kSetupWaitMs);
        }
        QVERIFY(app.told.isEmpty());
        Refusal refusal{record, times, Records(core, quint8(record)).size()};
        Fault fault{Fault::FailStatus, emulator::kOpWriteCommand, 0, times, 67};
        fault.record = record;
        core.injectFault(fault);

        if (click == QLatin1String("page on"))
            QVERIFY(switchPage(business, true));
        else
            userSets("RF", click == QLatin1String("RF on") ? 1 : 0);

        if (!message.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!app.told.isEmpty(), 30000);
        } else {
            const TxPipelineKind wanted = click == QLatin1String("RF off") ? TxPipelineKind::Mute : playing;
            QTRY_VERIFY_WITH_TIMEOUT(applied(wanted), 30000);
        }
        // Whatever the session does next has happened once a few polls went by.
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 5, TestSupport::kSetupWaitMs));

        const auto windowIsInstrument = [&] {
            // With RF off nothing is on the air, whatever MOD reads.
            const QPair<bool, bool> held = refusal.output(core);
            // A page that reads off runs no mode: the title and Single/Continue leave it.
            if (business && !pageOn(business))
                QVERIFY(BusinessManager::activedBusiness() != business);
            QCOMPARE(switchedOn("RF"), held.first);
            if (!held.first)
                return;
            // RF on: the instrument's channel runs (no stop before a refused record left it
            // stopped under an RF that reads on).
            QVERIFY(core.channelRunning());
            QCOMPARE(switchedOn("Mod"), held.second);
            if (business)
                QCOMPARE(pageOn(business), held.second);
            // A stream that reads on flows: its samples go on reaching the instrument.
            if (page == QLatin1String("Streaming") && held.second) {
                const quint64 flowed = core.streamedSampleBytes();
                QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > flowed + 100000, 30000);
            }
        };
        windowIsInstrument();
        if (QTest::currentTestFailed())
            return;
        if (message.isEmpty()) {
            QCOMPARE(app.told, QStringList());
        } else {
            QVERIFY2(app.told.size() == 1, qPrintable(app.told.join(QStringLiteral(" | "))));
            QVERIFY2(app.told.first().startsWith(message), qPrintable(app.told.first()));
            if (page != QLatin1String("Streaming") || click == QLatin1String("RF off"))
                QVERIFY2(app.told.first().contains(QStringLiteral("apply failed: ")), qPrintable(app.told.first()));
        }
        // One refused record is tried again once, not in bursts: for the output, the
        // records switching RF as the click did.
        const auto records = Records(core, quint8(record));
        QVERIFY(records.size() > refusal.from);
        const int clickedRf = click == QLatin1String("RF off") ? 0 : 1;
        const long tries = std::count_if(records.begin() + long(refusal.from), records.end(), [&](const auto &r) {
            return record != kOutputCommand || r[42] == clickedRf;
        });
        QVERIFY2(tries <= 2, qPrintable(QString::number(tries)));

        // The instrument takes everything again; the user edits the level only.
        const bool rfWasOn = switchedOn("RF");
        refusal.until = Records(core, quint8(record)).size();
        core.clearFaults();
        const size_t outputsBefore = Records(core, kOutputCommand).size();
        userSets("Level", -12.5);
        QTRY_COMPARE_WITH_TIMEOUT(instrument.lastCarrier().second, -12.5, 30000);
        QVERIFY(TestSupport::waitForSignals(polled, polled.count() + 3, TestSupport::kSetupWaitMs));
        windowIsInstrument();
        if (QTest::currentTestFailed())
            return;
        if (!rfWasOn) {
            const auto outputs = Records(core, kOutputCommand);
            for (size_t i = outputsBefore; i < outputs.size(); ++i)
                QCOMPARE(int(outputs[i][42]), 0);
        }
        QVERIFY(app.told.size() <= 1);
        core.clearFaults();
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
        QCOMPARE(int(Records(core, kOutputCommand).back()[42]), 0);
        if (business)
            QTRY_VERIFY_WITH_TIMEOUT(!business->isActive(), 30000); // nothing more is sent
        QCOMPARE(app.told.size(), 2);
    }


    // --- The instrument ends where the window says -----------------------------------------
    // Every kind of record the instrument may refuse after the user's click (the output
    // switched on, switched off, the carrier, a play list, a stream's start), refused once,
    // every time, or every time until cleared, and the user's next act (none, an edit of
    // the page, of the carrier, RF clicked again, the window closed): the RF and MOD tiles
    // and the page read what the instrument took, an off is taken within 10 s of the clear
    // with no other record needed, a refused play list goes again without its waveform sent
    // again, and each act is told at most once.
    void theInstrumentEndsWhereTheWindowSays_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("next");
        for (const char *kind : {"output on", "output off", "carrier", "play list", "stream start"}) {
            QTest::addRow("%s, refused once", kind) << kind << "once" << "none";
            for (const char *fault : {"every time", "cleared"}) {
                for (const char *next : {"none", "page edit", "carrier edit", "RF clicked again", "window closed"}) {
                    if (qstrcmp(fault, "cleared") == 0 && qstrcmp(next, "window closed") == 0)
                        continue;
                    QTest::addRow("%s, refused %s, %s", kind, fault, next) << kind << fault << next;
                }
            }
        }
    }
    void theInstrumentEndsWhereTheWindowSays()
    {
        QFETCH(QString, kind);
        QFETCH(QString, fault);
        QFETCH(QString, next);
        TxSessionService::setRefusedOffRetryDelayMs(1000);
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        Application app;
        QVERIFY(app.connect(instrument.emu.port));
        const bool streaming = kind == QLatin1String("stream start");
        IBusiness *business = app.choose(streaming ? QStringLiteral("Streaming") : QStringLiteral("AM"));
        QVERIFY(business);
        const int record = kind == QLatin1String("carrier")     ? kFixedCarrierCommand
                           : kind == QLatin1String("play list") ? kPlaylistCommand
                           : streaming                          ? kRealtimeStreamCommand
                                                                : kOutputCommand;
        // Set-up: what the click starts from.
        const bool pageClick = kind == QLatin1String("play list") || streaming;
        if (!pageClick)
            QVERIFY(switchPage(business, true));
        if (kind != QLatin1String("output on")) {
            userSets("RF", 1);
            QTRY_VERIFY_WITH_TIMEOUT(core.channelRunning() && takenOutput(core).first
                                         && takenOutput(core).second == !pageClick,
                                     TestSupport::kSetupWaitMs);
        }
        const size_t downloads = Records(core, kDownloadCommand).size();
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, fault == QLatin1String("once") ? 1 : -1, 67};
        refusal.record = record;
        core.injectFault(refusal);

        // The click.
        if (pageClick)
            QVERIFY(switchPage(business, true));
        else if (kind == QLatin1String("carrier"))
            userSets("Center", 3.2e9);
        else
            userSets("RF", kind == QLatin1String("output on") ? 1 : 0);
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        // With RF off nothing is on the air, whatever MOD and the page read (they are what
        // RF on will play).
        const auto windowIsInstrument = [&] {
            const QPair<bool, bool> taken = takenOutput(core);
            const bool on = taken.first && core.channelRunning();
            const bool modulated = on && taken.second;
            return switchedOn("RF") == on && (!on || (switchedOn("Mod") == modulated && pageOn(business) == modulated))
                   && valueOf("Center") == takenCenter(core);
        };
        if (fault == QLatin1String("once")) {
            QTRY_VERIFY_WITH_TIMEOUT(core.faultsPending() == 0 && windowIsInstrument()
                                         && TxSessionService::instance()->applyState() == ApplyTracker::State::Idle,
                                     30000);
            QCOMPARE(app.told, QStringList());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(app.told.size(), 1, 30000);
        QVERIFY(TestSupport::waitForSignals(polled, 3, TestSupport::kSetupWaitMs));
        QVERIFY2(windowIsInstrument(), qPrintable(app.told.join(QStringLiteral(" | "))));
        // A refused play list went again with the waveform the instrument holds.
        if (kind == QLatin1String("play list"))
            QCOMPARE(Records(core, kDownloadCommand).size() - downloads, size_t(1));
        const bool offOwed = kind == QLatin1String("output off");
        QElapsedTimer sinceClear;
        if (fault == QLatin1String("cleared")) {
            core.clearFaults();
            sinceClear.start();
        }

        // The next act.
        const int toldBefore = app.told.size();
        if (next == QLatin1String("page edit")) {
            userSets(streaming ? "Streaming_SampleRate" : "Am_Depth", streaming ? 2e6 : 30);
        } else if (next == QLatin1String("carrier edit")) {
            userSets("Level", -12.5);
        } else if (next == QLatin1String("RF clicked again")) {
            userSets("RF", switchedOn("RF") ? 0 : 1);
        } else if (next == QLatin1String("window closed")) {
            Internal::MainWindow *window = Internal::MainWindow::instance();
            window->setShowExitDialog(true);
            window->close();
            QTRY_COMPARE(app.told.size(), toldBefore + 1);
            // The question warns exactly while RF is on at the instrument though the user
            // asked for it off.
            const bool warned = app.told.last() != QStringLiteral("Whether to exit the application?");
            QCOMPARE(warned, offOwed);
            window->setShowExitDialog(false);
            app.told.removeLast();
        }
        // Whatever follows has happened once the instrument settled: an off owed is taken
        // within 10 s of the clear, with no other record needed.
        const qint64 offWithin = 10000;
        QVERIFY(TestSupport::waitForSignals(polled, polled.count() + 3, TestSupport::kSetupWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(windowIsInstrument()
                                     && (fault != QLatin1String("cleared") || !offOwed || !takenOutput(core).first),
                                 30000);
        if (fault == QLatin1String("cleared") && offOwed)
            QVERIFY2(sinceClear.elapsed() < offWithin, qPrintable(QString::number(sinceClear.elapsed())));
        // One message per act at most; none once the instrument takes everything again.
        const int newMessages = app.told.size() - toldBefore;
        QVERIFY2(newMessages <= (fault == QLatin1String("cleared") || next == QLatin1String("none") ? 0 : 1),
                 qPrintable(app.told.join(QStringLiteral(" | "))));
        core.clearFaults();
    }

    // The carrier refused once on the AM page, and RF switched off while its retry waits:
    // the off goes all the same, the carrier's refusal is told once, and MOD and the page
    // stay on, so that RF on plays the page again at the carrier kept.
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
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        userSets("RF", 0);
        QTRY_VERIFY_WITH_TIMEOUT(!app.told.isEmpty() && !takenOutput(core).first, 30000);
        QVERIFY2(app.told.first().startsWith(QStringLiteral("The instrument refused the frequency 2 GHz; it keeps 1 GHz")),
                 qPrintable(app.told.join(QStringLiteral(" | "))));
        QCOMPARE(valueOf("Center"), 1e9);
        QVERIFY(!switchedOn("RF"));
        QVERIFY(switchedOn("Mod"));
        QVERIFY(pageOn(business));

        core.clearFaults();
        userSets("RF", 1);
        QTRY_VERIFY_WITH_TIMEOUT(takenOutput(core) == qMakePair(true, true) && core.channelRunning(), 30000);
        QCOMPARE(takenCenter(core), 1e9);
        QCOMPARE(app.told.size(), 1);
    }

    // --- A refused output record that leaves RF as it was -------------------------------
    // The instrument refuses every output record; the user edits the level only. The carrier
    // is taken, the output record (restating RF as it is) is refused: RF reads as before,
    // and the one message says whether RF stays on or off.
    void aRefusedRestatedOutputSaysWhetherRFIsOn_data()
    {
        QTest::addColumn<bool>("rfOn");
        QTest::newRow("RF off") << false;
        QTest::newRow("RF on") << true;
    }

    void aRefusedRestatedOutputSaysWhetherRFIsOn()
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
        QTRY_COMPARE_WITH_TIMEOUT(app.told.size(), 1, 30000);
        QCOMPARE(instrument.lastCarrier().second, -14.0);
        const auto outputs = Records(core, kOutputCommand);
        QVERIFY(outputs.size() > outputsBefore);
        for (size_t i = outputsBefore; i < outputs.size(); ++i)
            QCOMPARE(int(outputs[i][42]), int(rfOn));
        QCOMPARE(switchedOn("RF"), rfOn);
        QCOMPARE(core.channelRunning(), rfOn); // the CW that ran runs again under the switch kept
        const QString said = app.told.first();
        QVERIFY2(said.startsWith(rfOn ? QStringLiteral("RF stays on; ") : QStringLiteral("RF stays off; ")),
                 qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("apply failed: ")), qPrintable(said));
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
    // cannot start again: every start is refused too (RF off), or its waveform was
    // replaced (an AM depth edit), its play list refused as well or not. Nothing runs, and
    // the window says so with one message: RF reads Off; MOD and the page read Off where
    // they asked for the output, and stay as the user left them under an RF off; the edit's
    // refused record is tried twice.
    void aStoppedOutputReadsOff_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("alsoRefused"); // a record, or none
        QTest::newRow("CW, RF off") << "CW" << "RF" << int(kStartCommand);
        QTest::newRow("AM, RF off") << "AM" << "RF" << int(kStartCommand);
        QTest::newRow("Streaming, RF off") << "Streaming" << "RF" << int(kStartCommand);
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
        const QString stopped = rfOff ? QStringLiteral("The output stopped; RF is off: ")
                                      : QStringLiteral("The output stopped; RF and modulation are off: ");
        QVERIFY2(app.told.first().startsWith(stopped), qPrintable(app.told.first()));
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 5, TestSupport::kSetupWaitMs));
        QVERIFY(!core.channelRunning());
        QVERIFY(!switchedOn("RF"));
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
                                [&](const auto &r) { return r[42] == editedRf; });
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
        QTRY_VERIFY_WITH_TIMEOUT(!app.told.isEmpty(), 30000);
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
        QVERIFY2(app.told.size() == 1, qPrintable(app.told.join(QStringLiteral(" | "))));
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
};

QTEST_MAIN(tst_TxRefusals)
#include "tst_txrefusals.moc"
