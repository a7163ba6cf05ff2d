#include "hungapplication.h"

#include <core/devicemanager/sessionwriter.h>

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSemaphore>

using namespace HungTest;

namespace {

// The command records the instrument took from log place `seq` on: the first output
// record with RF off, and whether any started the output or switched it on.
struct TakenSince
{
    bool off = false;
    bool turnedOn = false;
};
inline TakenSince takenSince(const emulator::InstrumentCore &core, quint64 seq)
{
    TakenSince taken;
    for (const emulator::LogEntry &entry : core.log()) {
        if (entry.seq < seq || entry.opcode != emulator::kOpWriteCommand || !entry.crcValid || entry.refused
            || entry.data.size() <= 42)
            continue;
        const bool output = entry.data[0] == kOutputCommand;
        taken.off = taken.off || (output && entry.data[42] == 0);
        taken.turnedOn = taken.turnedOn || entry.data[0] == kStartCommand || (output && entry.data[42] != 0);
    }
    return taken;
}

// The window closed with the closing question, once the question is ready for an answer.
inline QPointer<Controls::MessageDialog> askToExit(MainWindow *window)
{
    window->setShowExitDialog(true);
    window->close();
    QPointer<Controls::MessageDialog> question = window->exitQuestion();
    if (question && !QTest::qWaitFor([&] { return window->exitQuestionChecked(); }, 10000))
        return nullptr;
    return question;
}

inline void clickYes(Controls::MessageDialog *question)
{
    question->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Yes)->click();
}

// The Streaming page streaming a file of twenty seconds to an instrument that takes the
// samples at their rate, past its buffer, RF on.
constexpr double kPacedRate = 200000;
constexpr int kPacedPollMs = 250;
// The most a stream packet at that rate carries: 20 ms of samples and its header.
constexpr quint64 kPacedPacketBytes = 16 * 1024;
inline bool startPacedStream(RunningApplication &app, EmulatedInstrument &instrument)
{
    emulator::InstrumentCore &core = instrument.emu.core;
    core.setPacedStream(true);
    CoreTest::userSets("RF", 0);
    CoreTest::userSets("Mod", 0);
    IBusiness *streaming = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
    if (!app.connect(instrument.emu.port) || !streaming || !app.folder.isValid())
        return false;
    BusinessManager::setCurrentEntryBusiness(streaming);
    QVector<qint16> words(8000000); // 20 s
    for (int i = 0; i < words.size(); ++i)
        words[i] = qint16((i * 13) % 30000 - 15000);
    const QString path = app.folder.filePath(QStringLiteral("paced.wav"));
    WavFixtures::writeFile(path, WavFixtures::plainIqWav(int(kPacedRate), words));
    CoreTest::userSets("Streaming_SampleRate", kPacedRate);
    CoreTest::userSets("Streaming_FileList", QStringList{path});
    CoreTest::userSets("RF", 1);
    RunningApplication::switchPage(streaming, true);
    // What the tests need: RF on, past the instrument's buffer, the packet under way held
    // until the buffer has room (paced), and seconds of the first block still to go.
    constexpr quint64 kBlockBytes = 8000000;
    constexpr quint64 kLeftBytes = quint64(2 * 4 * kPacedRate);
    bool mid = false;
    return QTest::qWaitFor([&] {
        const quint64 streamed = core.streamedSampleBytes();
        mid = streamed < kBlockBytes - kLeftBytes;
        return !mid
               || (streamed > 2 * emulator::InstrumentCore::kPacedBufferBytes && heldOutput(core) == 1
                   && core.streamAnswerDelay().count() > 0);
    }, TestSupport::kSetupWaitMs) && mid;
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
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);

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
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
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
                RunningApplication::switchPage(streaming, true);
            else if (action == "stream stop") {
                QSignalSpy stopped(qobject_cast<StreamingBussiness *>(streaming), &StreamingBussiness::stopFinished);
                RunningApplication::switchPage(streaming, false);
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
            TestSupport::SignalRecorder<DeviceRealTimeStatus> polled(app.manager.get(),
                                                                     &DeviceManager::deviceRealTimeStatusUpdated);
            instrument.emu.server.setFrozen(true);
            if (phase < 0) {
                QTRY_VERIFY(!instrument.emu.server.idle()); // a call waits at the instrument
            } else {
                // A poll that found it frozen has ended.
                QVERIFY(QTest::qWaitFor([&polled] {
                    const std::vector<DeviceRealTimeStatus> polls = polled.values();
                    return std::any_of(polls.cbegin(), polls.cend(),
                                       [](const DeviceRealTimeStatus &poll) { return !poll.responding; });
                }, 20000));
                // The moment in the poll period is what this row is about.
                QTest::qWait(phase * kPoll / 5);
            }
            // A second on the running clock: the GUI thread's waits for a core on a loaded
            // machine do not count, its wait for a frozen call does.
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

    // The user closes with RF on and answers Yes: the instrument answering (a carrier, a
    // stream, a slow download), at ages of a hang from 0.05 s (before the bar says so) to
    // 5 s, or just after it refused the RF off. The question shows at once and warns
    // exactly where the instrument did not answer or refused; the program is gone within a
    // second of Yes; the output off goes before the close's preset; and the instrument
    // holds its output off once it answers, also where it runs again only after the program
    // has ended. Poll and bus time-out keep the defaults' ratio.
    void theExitSwitchesTheOutputOffFirst_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("hangMs");
        QTest::addColumn<bool>("warns");
        QTest::newRow("answering") << QString() << 0 << false;
        QTest::newRow("a stream under way") << QStringLiteral("stream") << 0 << false;
        QTest::newRow("a slow download under way") << QStringLiteral("download") << 0 << false;
        for (const int hangMs : {50, 300, 1000, 2500, 5000})
            QTest::newRow(qPrintable(QStringLiteral("%1 ms into a hang").arg(hangMs)))
                << QStringLiteral("hang") << hangMs << true;
        QTest::newRow("RF off refused just before") << QStringLiteral("refused") << 0 << true;
    }
    void theExitSwitchesTheOutputOffFirst()
    {
        QFETCH(QString, before);
        QFETCH(int, hangMs);
        QFETCH(bool, warns);
        constexpr int kPoll = 250;
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        QString asked;
        qint64 took = 0;
        {
            RunningApplication app(kPoll, 2 * kPoll);
            // The switches as the user left them in the row before: off.
            CoreTest::userSets("RF", 0);
            CoreTest::userSets("Mod", 0);
            QVERIFY(app.connect(instrument.emu.port));
            if (before == QLatin1String("stream")) {
                QVERIFY(app.startStream(instrument));
            } else {
                // Taken by the instrument, and known to the session as taken.
                CoreTest::userSets("RF", 1);
                QTRY_VERIFY_WITH_TIMEOUT(heldOutput(core) == 1 && TxSessionService::instance()->hasAppliedRequest()
                                             && TxSessionService::instance()->appliedPipeline() == TxPipelineKind::FixedCw,
                                         TestSupport::kSetupWaitMs);
            }
            if (before == QLatin1String("download")) {
                // Each packet answered 300 ms late: some 8 MB would take half a minute.
                core.injectFault({emulator::Fault::Delay, emulator::kOpWriteStream, 0, -1, 300});
                QVERIFY(app.startDownload(instrument, 2000000));
            } else if (before == QLatin1String("refused")) {
                // The close comes within the delay before the session tries the off again.
                emulator::Fault refusal{emulator::Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
                refusal.record = kOutputCommand;
                core.injectFault(refusal);
                CoreTest::userSets("RF", 0);
                QTRY_VERIFY_WITH_TIMEOUT(refusedRecords(core, kOutputCommand) > 0, TestSupport::kSetupWaitMs);
            } else if (before == QLatin1String("hang")) {
                const int held = instrument.emu.server.callsHeld();
                instrument.emu.server.setFrozen(true);
                QVERIFY(QTest::qWaitFor([&] { return instrument.emu.server.callsHeld() > held; }, 20000));
                QElapsedTimer clock;
                clock.start();
                QVERIFY(QTest::qWaitFor([&] { return clock.elapsed() >= hangMs; }, 60000));
            }

            MainWindow *window = MainWindow::instance();
            window->setShowExitDialog(true);
            window->close();
            QPointer<Controls::MessageDialog> question = window->exitQuestion();
            QVERIFY(question);
            QTRY_VERIFY_WITH_TIMEOUT(window->exitQuestionChecked(), 10000);
            asked = question->text();
            // An instrument that refuses the off keeps the output on, warned or not: this one
            // takes the exit's.
            core.clearFaults();
            core.clearLog();
            TestSupport::RunningClock exit;
            question->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Yes)->click();
            QVERIFY(!window->isVisible());
            app.shutDown();
            took = exit.elapsed();
        }
        qInfo().noquote() << QStringLiteral("exit, %1: %2 ms running").arg(QTest::currentDataTag()).arg(took);
        QVERIFY2(took < 1000 + TestSupport::kRunningSlackMs, qPrintable(QString::number(took)));
        QCOMPARE(asked.contains(QStringLiteral("may stay on")) || asked.contains(QStringLiteral("may keep it on")),
                 warns);
        QVERIFY2(asked.endsWith(QStringLiteral("Whether to exit the application?")), qPrintable(asked));

        // Runs again once the program has ended.
        instrument.emu.server.setFrozen(false);
        core.clearFaults();
        QTRY_COMPARE_WITH_TIMEOUT(heldOutput(core), 0, 10000);
        // The output off went before the close's preset (which ends in an off of its own).
        const QList<int> records = commandRecords(core);
        const int off = records.indexOf(-kOutputCommand);
        const int preset = records.indexOf(kChannelPresetCommand);
        QVERIFY2(off >= 0 && (preset < 0 || off < preset), qPrintable(describeRecords(records)));
    }

    // Yes, or the user's RF off, while the playback's waveform is on its way (each packet
    // taken 20 ms late, some ten seconds for it all): the download makes way at its next
    // packet and the off reaches the instrument within half a second; nothing starts the
    // output or switches it on after it, and no box is shown. After Yes the program ends.
    void anOffDuringADownloadGoesAtOnce_data()
    {
        QTest::addColumn<bool>("exit");
        QTest::newRow("Yes") << true;
        QTest::newRow("RF off") << false;
    }
    void anOffDuringADownloadGoesAtOnce()
    {
        QFETCH(bool, exit);
        constexpr int kPoll = 250;
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        std::optional<ToldBoxes> boxes; // not the question's
        qint64 offAfter = -1;
        qint64 took = 0;
        quint64 offSeq = 0;
        {
            RunningApplication app(kPoll, 2 * kPoll);
            CoreTest::userSets("RF", 0);
            CoreTest::userSets("Mod", 0);
            QVERIFY(app.connect(instrument.emu.port));
            // RF on, as the user left it, before the page goes on.
            CoreTest::userSets("RF", 1);
            QTRY_VERIFY_WITH_TIMEOUT(heldOutput(core) == 1 && TxSessionService::instance()->hasAppliedRequest()
                                         && TxSessionService::instance()->appliedPipeline() == TxPipelineKind::FixedCw,
                                     TestSupport::kSetupWaitMs);
            if (!exit)
                boxes.emplace();
            core.injectFault({emulator::Fault::Delay, emulator::kOpWriteStream, 0, -1, 20});
            QVERIFY(app.startDownload(instrument, 2000000));
            QCOMPARE(core.waveformSlots(), size_t(0)); // still on its way

            MainWindow *window = MainWindow::instance();
            QPointer<Controls::MessageDialog> question;
            if (exit) {
                question = askToExit(window);
                QVERIFY(question);
            }
            offSeq = core.nextLogSeq();
            TestSupport::RunningClock clock;
            if (exit) {
                clickYes(question);
                QVERIFY(!window->isVisible());
                if (QTest::qWaitFor([&] { return takenSince(core, offSeq).off; }, 10000))
                    offAfter = clock.elapsed();
            } else {
                // The channel stopped for the download: the off is due once the link is
                // free, as a check queued behind the download finds it.
                CoreTest::userSets("RF", 0);
                const auto checked = std::make_shared<bool>(false);
                QVERIFY(DeviceManager::checkCurrentDevice(app.manager.get(), [checked](bool) { *checked = true; }));
                if (QTest::qWaitFor([checked] { return *checked; }, 20000))
                    offAfter = clock.elapsed();
                // What the user wants now goes, nothing turns it on.
                QTRY_VERIFY_WITH_TIMEOUT(heldOutput(core) == 0 || !core.channelRunning(), TestSupport::kSetupWaitMs);
            }
            app.shutDown();
            took = clock.elapsed();
        }
        qInfo().noquote() << QStringLiteral("%1: off %2 ms after, ended after %3 ms")
                                 .arg(QTest::currentDataTag())
                                 .arg(offAfter)
                                 .arg(took);
        QVERIFY2(offAfter >= 0 && offAfter < 500, qPrintable(describeRecords(commandRecords(core))));
        QVERIFY2(!takenSince(core, offSeq).turnedOn, qPrintable(describeRecords(commandRecords(core))));
        QCOMPARE(core.waveformSlots(), size_t(0)); // given up, not finished
        if (boxes)
            QVERIFY2(boxes->texts.isEmpty(), qPrintable(boxes->texts.join(QLatin1Char('\n'))));
        if (exit)
            QVERIFY2(took < 1000 + TestSupport::kRunningSlackMs, qPrintable(QString::number(took)));
    }

    // A stream the instrument takes at 200 kS/s, as a real one's buffer drains (a packet
    // of the block under way every 20 ms): the user's RF off, and the exit's off, reach it
    // within 0.3 s; a program killed 50 ms after Yes has left it off. Nothing more of the
    // stream follows the off.
    void anOffGoesBetweenAPacedStreamsPackets_data()
    {
        QTest::addColumn<bool>("exit");
        QTest::newRow("RF off") << false;
        QTest::newRow("Yes") << true;
    }
    void anOffGoesBetweenAPacedStreamsPackets()
    {
        QFETCH(bool, exit);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        RunningApplication app(kPacedPollMs, 2 * kPacedPollMs);
        QVERIFY(startPacedStream(app, instrument));

        QPointer<Controls::MessageDialog> question;
        if (exit) {
            question = askToExit(MainWindow::instance());
            QVERIFY(question);
        }
        const quint64 seq = core.nextLogSeq();
        TestSupport::RunningClock clock;
        bool offByKill = true;
        std::optional<ToldBoxes> boxes; // not the question's
        qint64 offAfter = -1;
        const auto offTaken = [&] {
            if (offAfter < 0 && takenSince(core, seq).off)
                offAfter = clock.elapsed();
            return offAfter >= 0;
        };
        if (exit) {
            clickYes(question);
            boxes.emplace();
            // A kill 50 ms after Yes leaves what the instrument took by then.
            QVERIFY(QTest::qWaitFor([&] {
                offTaken();
                return clock.elapsed() >= 50;
            }, 10000));
            offByKill = takenSince(core, seq).off;
        } else {
            boxes.emplace();
            CoreTest::userSets("RF", 0);
        }
        const bool offSeen = QTest::qWaitFor(offTaken, 20000);
        qInfo().noquote() << QStringLiteral("%1: off %2 ms after").arg(QTest::currentDataTag()).arg(offAfter);
        QVERIFY2(offSeen && offAfter < 300, qPrintable(QString::number(offAfter)));
        QVERIFY(offByKill);
        QCOMPARE(heldOutput(core), 0);
        // The packet under way when the off was taken is the last: the channel the off
        // stopped, or the program that ends, gets no more samples.
        const quint64 afterOff = core.streamedSampleBytes();
        QVERIFY(!QTest::qWaitFor([&] { return core.streamedSampleBytes() > afterOff + kPacedPacketBytes; }, 2000));
        app.shutDown();
        QCOMPARE(heldOutput(core), 0);
        QVERIFY2(boxes->texts.isEmpty(), qPrintable(boxes->texts.join(QLatin1Char('\n'))));
        // At this rate a packet holds no more than about 20 ms of samples, which is how far
        // an off can be behind.
        for (const emulator::LogEntry &entry : core.log())
            if (entry.opcode == emulator::kOpWriteStream)
                QVERIFY2(entry.size <= kPacedPacketBytes, qPrintable(QString::number(entry.size)));
    }

    // Any act goes between two packets of a stream the instrument takes at 200 kS/s (a block
    // of ten seconds): an edit, and an RF off or on after it, reach the instrument within a
    // second; a newer off is not preceded by the older edit's output on or start.
    void anActGoesBetweenAPacedStreamsPackets_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("then");
        QTest::addColumn<int>("boundMs");
        QTest::newRow("rate edit, then RF off") << QStringLiteral("rate") << QStringLiteral("RF off") << 500;
        QTest::newRow("RF off, then RF on") << QStringLiteral("RF off") << QStringLiteral("RF on") << 1000;
        QTest::newRow("level edit") << QStringLiteral("level") << QString() << 1000;
    }
    void anActGoesBetweenAPacedStreamsPackets()
    {
        QFETCH(QString, first);
        QFETCH(QString, then);
        QFETCH(int, boundMs);
        constexpr double kLevel = -17;
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        RunningApplication app(kPacedPollMs, 2 * kPacedPollMs);
        QVERIFY(startPacedStream(app, instrument));
        const auto act = [](const QString &what) {
            if (what == QLatin1String("rate"))
                CoreTest::userSets("Streaming_SampleRate", 2 * kPacedRate);
            else if (what == QLatin1String("level"))
                CoreTest::userSets("Level", kLevel);
            else
                CoreTest::userSets("RF", what == QLatin1String("RF on") ? 1 : 0);
        };
        // Whether the instrument took the act since log place seq.
        const auto taken = [&core](const QString &what, quint64 seq) {
            if (what == QLatin1String("level"))
                return float(core.outputState().level) == float(kLevel);
            if (what == QLatin1String("rate"))
                return core.outputState().streamRate == 2 * kPacedRate;
            const bool on = what == QLatin1String("RF on");
            for (const emulator::LogEntry &entry : core.log())
                if (entry.seq >= seq && entry.opcode == emulator::kOpWriteCommand && entry.crcValid
                    && !entry.refused && entry.data.size() > 42 && entry.data[0] == kOutputCommand
                    && (entry.data[42] != 0) == on)
                    return true;
            return false;
        };

        const quint64 firstSeq = core.nextLogSeq();
        act(first);
        if (!then.isEmpty()) {
            // The user's next act once the instrument took the first; after an edit, once the
            // block the edit started runs: past the instrument's buffer at the new rate, its
            // packet held until there is room.
            QVERIFY(QTest::qWaitFor([&] { return taken(first, firstSeq); }, TestSupport::kSetupWaitMs));
            if (first == QLatin1String("rate")) {
                const quint64 atRate = core.streamedSampleBytes();
                QVERIFY(QTest::qWaitFor([&] {
                    return core.channelRunning() && core.streamedSampleBytes() > atRate + emulator::InstrumentCore::kPacedBufferBytes
                           && core.streamAnswerDelay().count() > 0;
                }, TestSupport::kSetupWaitMs));
            }
            act(then);
        }
        const QString last = then.isEmpty() ? first : then;
        const quint64 seq = core.nextLogSeq();
        TestSupport::RunningClock clock;
        qint64 takenAfter = -1;
        const bool seen = QTest::qWaitFor([&] {
            if (taken(last, seq))
                takenAfter = clock.elapsed();
            return takenAfter >= 0;
        }, 20000);
        qInfo().noquote() << QStringLiteral("%1: taken %2 ms after").arg(QTest::currentDataTag()).arg(takenAfter);
        QVERIFY2(seen && takenAfter < boundMs, qPrintable(QString::number(takenAfter)));
        if (last == QLatin1String("RF off")) {
            // Quiet for polls past the older edit's end: nothing of it turns the output on.
            TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
            QVERIFY(TestSupport::waitForSignals(polled, 5, 20000));
            QVERIFY2(!takenSince(core, seq).turnedOn, qPrintable(describeRecords(commandRecords(core))));
            QCOMPARE(heldOutput(core), 0);
        }
        QCOMPARE(told.texts, QStringList());
    }

    // Streaming, RF off held at the instrument past the bus time-out (PENDING, then UNKNOWN),
    // then answered: the RF tile reads OFF within half a second of the answer.
    void aLateAnswerToAStreamsOffIsFollowed()
    {
        constexpr int kHeldMs = 4 * kStreamBusTimeoutMs;
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        RunningApplication app(kPacedPollMs, kStreamBusTimeoutMs);
        QVERIFY(startPacedStream(app, instrument));
        emulator::Fault late{emulator::Fault::Delay, emulator::kOpWriteCommand, 0, 1, kHeldMs};
        late.record = kOutputCommand;
        late.matchOffset = 42;
        late.matchValue = 0;
        core.injectFault(late);
        const quint64 seq = core.nextLogSeq();
        CoreTest::userSets("RF", 0);
        QVERIFY(QTest::qWaitFor([&] { return takenSince(core, seq).off; }, TestSupport::kSetupWaitMs));
        TestSupport::RunningClock clock; // the answer comes kHeldMs from here
        TxSessionService *session = TxSessionService::instance();
        using Reading = TxSessionService::SwitchReading;
        QVERIFY(QTest::qWaitFor([&] { return session->rfReading() == Reading::Unknown; }, TestSupport::kSetupWaitMs));
        const bool followed = QTest::qWaitFor([&] { return session->rfReading() == Reading::Off; }, 20000);
        const qint64 afterAnswer = clock.elapsed() - kHeldMs;
        qInfo().noquote() << QStringLiteral("OFF %1 ms after the answer").arg(afterAnswer);
        QVERIFY2(followed && afterAnswer < 500, qPrintable(QString::number(afterAnswer)));
        QCOMPARE(heldOutput(core), 0);
    }

    // RF on, and a disk on which every session file takes two seconds: Yes switches the
    // output off within a second, while the files are still being written.
    void theExitsOffGoesBeforeItsFilesOnASlowDisk()
    {
        constexpr int kPoll = 250;
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        // Opened for good however the test ends, so no write is left waiting.
        const auto disk = std::make_shared<QSemaphore>();
        const auto syncing = std::make_shared<std::atomic<int>>(0);
        Core::Internal::setSessionSyncHook([disk, syncing](const QString &) {
            ++*syncing;
            disk->tryAcquire(1, 2000);
            --*syncing;
        });
        const auto openDisk = qScopeGuard([disk] {
            disk->release(1 << 20);
            Core::Internal::waitForSessionWrites();
            Core::Internal::setSessionSyncHook({});
        });
        RunningApplication app(kPoll, 2 * kPoll);
        QVERIFY(app.connectWithCwOn(instrument));

        MainWindow *window = MainWindow::instance();
        QPointer<Controls::MessageDialog> question = RunningApplication::askExit();
        QVERIFY(question);
        QTRY_VERIFY_WITH_TIMEOUT(*syncing > 0, 10000); // the first close's files are on their way
        TestSupport::RunningClock exit;
        question->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Yes)->click();
        QVERIFY(!window->isVisible());
        QVERIFY2(QTest::qWaitFor([&] { return heldOutput(core) == 0; }, 10000),
                 qPrintable(describeRecords(commandRecords(core))));
        const qint64 offAfter = exit.elapsed();
        QVERIFY2(offAfter < 1000 + TestSupport::kRunningSlackMs, qPrintable(QString::number(offAfter)));
        QVERIFY(*syncing > 0); // still writing
        QCOMPARE(lastOutput(core).second, 0); // modulation off too
        disk->release(1 << 20);
        app.shutDown();
        QCOMPARE(heldOutput(core), 0);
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
    // CW on, the user closes and answers Yes, and the exit's off is not answered in time, so
    // the after-exit box says it was not switched off: the instrument hung before (the off
    // goes past the call it holds, on a connection of its own), or answers this off late.
    // It answers while the box is open, having taken the off: the box now says the output
    // is off, and no box says it may still transmit (also where the instrument drops the
    // link the exit went past).
    void anOffTakenLateWhileTheAfterExitBoxIsOpenIsToldThere_data()
    {
        QTest::addColumn<bool>("hungBefore");
        QTest::newRow("hung before: the off goes aside") << true;
        QTest::newRow("the off answered late") << false;
    }
    void anOffTakenLateWhileTheAfterExitBoxIsOpenIsToldThere()
    {
        QFETCH(bool, hungBefore);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument instrument;
        RunningApplication app(250, 500);
        QVERIFY(app.connectWithCwOn(instrument));
        if (hungBefore) {
            instrument.emu.server.setFrozen(true);
            QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDeviceResponding(), 10000);
        } else {
            // Carried out at once, answered past the bus time-out and the gate.
            emulator::Fault late{emulator::Fault::Delay, emulator::kOpWriteCommand, 0, 1, 3000};
            late.record = kOutputCommand;
            late.matchOffset = 42;
            late.matchValue = 0;
            instrument.emu.core.injectFault(late);
        }

        QPointer<Controls::MessageDialog> question = RunningApplication::askExit();
        QVERIFY(question);
        question->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Yes)->click();
        const QString notOff = QStringLiteral("The instrument did not switch its RF output off: it may still transmit.");
        QTRY_COMPARE_WITH_TIMEOUT(openBoxes(), QStringList{notOff}, 10000);

        instrument.emu.server.setFrozen(false);
        QTRY_COMPARE_WITH_TIMEOUT(heldOutput(instrument.emu.core), 0, 10000);
        if (hungBefore) {
            // The link the exit went past is gone, and what that tells has arrived.
            QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDevice(), 10000);
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(openBoxes(), QStringList{QStringLiteral("The instrument has now switched its RF output off.")},
                                  10000);
        for (Controls::MessageDialog *box : MainWindow::instance()->findChildren<Controls::MessageDialog *>())
            box->reject();
    }
};

QTEST_MAIN(tst_HungInstrument)
#include "tst_hunginstrument.moc"
