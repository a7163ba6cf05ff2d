/*
 * Drives the transmit session, the main window and the minibar protocol against an emulated
 * instrument and checks the command records that reach it. A test brings up the services, opens
 * the instrument and waits for the muted start, then changes settings through properties, widgets
 * or a minibar client. The session applies them asynchronously, so the tests poll its applied
 * request and pipeline before they read the emulator's log, which is cleared beforehand to keep
 * older records out. Session, device manager and property manager are shared by the whole process,
 * so what a test registers there it also removes.
 */
#include "amwaveform.h"
#include "coreservicesfixture.h"
#include "fakeentryhost.h"
#include "helddownload.h"
#include "minibarhelperfixture.h"
#include "vyrnrig.h"

#include <vyrn/modulation/am/ammodulation.h>
#include <vyrn/modulation/am/ammodulator.h>
#include <vyrn/modulation/awgn/awgnmodulation.h>
#include <vyrn/modulation/awgn/awgnmodulator.h>
#include <vyrn/arb/arbmodulationonly.h>
#include <vyrn/multitone/multitonegenerator.h>
#include <vyrn/multitone/multitonemodulation.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/propertymanager.h>
#include <core/businesses/businessmanager.h>
#include <core/devicemanager/devicemanager.h>
#include <core/minibar/minibarhelpercontroller.h>
#include <core/panels/commonpanel.h>
#include <core/panels/devicesettingpanel.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/txpipeline/devicefeatureids.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowsettingscontroller.h>
#include <core/sweep/stepsweeppanel.h>
#include <core/sweep/sweeptype.h>
#include <core/txpipeline/mscantableservice.h>
#include <core/txpipeline/playbackpayload.h>
#include <core/txpipeline/txsessionservice.h>

#include <minibarclient.h>
#include <wavfixtures/wavfixtures.h>

#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <controls/touchnumkeyboard.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Core;
using Core::Internal::MainWindow;
using Core::Internal::TxSessionService;
using CoreTest::userSets;

namespace {

constexpr int kClockCommand = 55; // reference clock source and frequency

// A driver object for the instrument, current and open, with the session's first
// (muted) configuration applied.
bool openMuted(const EmulatedInstrument &instrument)
{
    // With no open instrument there is no apply to wait for, so the failure is reported at once
    // and not after the five-second wait.
    if (!openEmulated(instrument))
        return false;
    TxSessionService *session = TxSessionService::instance();
    // A request has to be applied and it has to be the muted one. Without this wait the first
    // configuration could still be under way when a test clears the log, and its records would be
    // taken for those of the test.
    return QTest::qWaitFor(
        [session] { return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute; },
        5000);
}

// The start-up services and the instrument, current and open, with the session's first
// (muted) configuration applied.
struct MutedRoad
{
    // The services are started on construction, apart from open(), so a test can register
    // properties and a business between the two steps.
    MutedRoad() { services->services()->start(); }
    // A null session gives false here, so a test stops at its first QVERIFY.
    bool open() { return session && openMuted(instrument); }

    // The order of these members matters: they are built from top to bottom and destroyed from
    // bottom to top. The services exist before the session is looked up, and they are torn down
    // while the emulated instrument is still there.
    EmulatedInstrument instrument;
    std::unique_ptr<CoreTest::CoreServicesFixture> services = std::make_unique<CoreTest::CoreServicesFixture>();
    // Looked up once and not owned. A test that keeps this pointer must not use it after the road
    // is gone.
    TxSessionService *session = TxSessionService::instance();
};

// The minibar entered from the window and played by a client of the test's own, on the
// server name and token Core started the helper with.
struct MinibarPlayer
{
    // False when the helper's window did not come up or the session failed.
    bool enter(MainWindow &window)
    {
        controller = window.minibarController();
        program.attach(controller);
        window.requestShowRemoteMiniBar();
        // The server name and the token come from this launch, so the options can be taken only
        // after the request above.
        const MinibarHelperProtocol::HelperLaunchOptions options = program.takeLaunch();
        // The chain stops at the first step that fails, and its order is that of the session:
        // connect, authenticate, report ready, then wait for the minibar to be shown. A failure of
        // the helper ends the wait early, and the last condition then turns it into false.
        return client.connectToServer(options.serverName, CoreTest::FakeHelperProgram::WaitMs) && client.sendAuth(options.token)
               && client.sendReady()
               && QTest::qWaitFor([this] { return controller->isMiniBarShown() || !program.failures().isEmpty(); })
               && program.failures().isEmpty();
    }

    CoreTest::FakeHelperProgram program;
    MinibarClient client;
    // Built from the address of client, so it has to stay declared after it. It listens from
    // construction, before the connection is made, so the first snapshot is recorded too.
    QSignalSpy snapshots{&client, &MinibarClient::snapshotReceived};
    // Null until enter() has run. The tests use it afterwards to shut the helper down.
    Core::Internal::MinibarHelperController *controller = nullptr;
};

// The keypad a value button opened, or null.
Controls::TouchNumKeyboard *shownKeypad()
{
    // With several keypads visible the last one in the list would win, and that list has no
    // promised order. Callers therefore have one keypad open at a time.
    Controls::TouchNumKeyboard *keypad = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *candidate = qobject_cast<Controls::TouchNumKeyboard *>(widget); candidate && candidate->isVisible())
            keypad = candidate;
    }
    return keypad;
}

} // namespace

// The TX session on the start-up services drives a VYRN instrument (the emulator) through
// the device manager's I/O thread.
class tst_VyrnMainRoad : public QObject
{
    Q_OBJECT

private slots:
    // Keeps debug and warning output out of the test log. Setting the environment variable to any
    // non-empty text leaves it on, which also brings back the mismatch report of the list-sweep
    // views.
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("KESTRAVA_TEST_LOG"))
            QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
    }

    void rfOnGivesContinuousWave()
    {
        MutedRoad road;
        QVERIFY(road.open());
        EmulatedInstrument &instrument = road.instrument;
        TxSessionService *session = road.session;
        // The muted start has already sent records. Clearing them makes every record found below
        // one that the settings of this test caused.
        instrument.emu.core.clearLog();

        // Frequency and level are set while RF is still off, so the carrier that RF on brings is
        // expected to have both values already.
        userSets("Center", 2.5e9);
        userSets("Level", -7.5);
        userSets("RF", 1);
        // The setting returns before the instrument has been configured through the I/O thread, so
        // the outcome is polled.
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);

        // The pair is frequency in hertz and level in dBm, compared exactly. A level of -7.5 has
        // an exact single-precision form, so no rounding has to be allowed for.
        QCOMPARE(instrument.lastCarrier(), qMakePair(2.5e9, -7.5));
        QVERIFY(!Records(instrument.emu.core, kPlainStreamCommand).empty());
        const auto output = Records(instrument.emu.core, kOutputCommand);
        QVERIFY(!output.empty());
    }

    // The user's way to a carrier in the window: Preset from the output-mode buttons
    // resets the instrument and the settings, then RF on gives CW at the centre frequency.
    void presetThenRfOnThroughTheWindow()
    {
        MutedRoad road;
        QVERIFY(road.open());
        EmulatedInstrument &instrument = road.instrument;
        TxSessionService *session = road.session;
        {
            // The block ends the window's life before the road, so the window never outlives the
            // services and the instrument it works with.
            MainWindow window;
            // These two values differ from the 1 GHz and -20 dBm expected after the preset. If the
            // preset left the settings alone, the carrier check below would find 2.5 GHz and -7.5
            // dBm and fail.
            userSets("Center", 2.5e9);
            userSets("Level", -7.5);
            instrument.emu.core.clearLog();

            QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnPreset")), Qt::LeftButton);
            // RF is switched on only after the preset has reached the instrument, so the reset and
            // the new setting cannot change places.
            QTRY_VERIFY(!Records(instrument.emu.core, kChannelPresetCommand).empty());
            userSets("RF", 1);
            QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
            // The frequency and level of the reset settings, not the ones entered before the
            // button was clicked.
            QCOMPARE(instrument.lastCarrier(), qMakePair(1e9, -20.0));
            QVERIFY(!Records(instrument.emu.core, kOutputCommand).empty());
            QCOMPARE(window.windowTitle(), QStringLiteral("FixedCw"));
        }
    }

    // RF switched on from the minibar: the helper's client asks Core, which turns the
    // instrument's output on with a continuous wave.
    void rfOnFromTheMinibarGivesContinuousWave()
    {
        MutedRoad road;
        QVERIFY(road.open());
        EmulatedInstrument &instrument = road.instrument;
        TxSessionService *session = road.session;
        {
            MainWindow window;
            window.show();
            instrument.emu.core.clearLog();
            userSets("Center", 2.5e9);
            userSets("Level", -7.5);
            MinibarPlayer minibar;
            QVERIFY(minibar.enter(window));

            // The spy is in place before the request goes out, so the answer cannot slip past it.
            QSignalSpy resolved(&minibar.client, &MinibarClient::rfRequestResolved);
            minibar.client.requestRf(true);
            // The answer to the client and the apply on the instrument are two separate events, so
            // each has its own wait. The first argument of the answer tells whether the request
            // was taken.
            QTRY_COMPARE(resolved.size(), 1);
            QCOMPARE(resolved.at(0).at(0).toBool(), true);
            QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
            QCOMPARE(instrument.lastCarrier(), qMakePair(2.5e9, -7.5));
            QVERIFY(!Records(instrument.emu.core, kOutputCommand).empty());
            // The helper is shut down while the client and the window still exist, and the
            // failures are read afterwards, so trouble during the shutdown counts as well.
            minibar.controller->shutdown();
            QCOMPARE(minibar.program.failures(), QStringList());
        }
    }

    // One sweep applied from the page starts the channel once and triggers it once: the
    // configuration before it leaves the channel to the sweep's own start.
    void aSweepFromThePageStartsOnce_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("frequency") << int(Sweep::Freq);
        QTest::newRow("level") << int(Sweep::Power);
    }
    void aSweepFromThePageStartsOnce()
    {
        QFETCH(int, type);
        MutedRoad road;
        QVERIFY(road.open());
        EmulatedInstrument &instrument = road.instrument;
        TxSessionService *session = road.session;
        {
            MainWindow window;
            // The spy is made before the sweep is switched on. Its signal marks the end of the
            // sweep's configuration, after which the pipeline is checked without polling.
            QSignalSpy readBack(session, &TxSessionService::sweepConfigurationDone);
            userSets("StepSweep_SweepType", type);
            userSets("RF", 1);
            // RF on first gives a fixed carrier, which may start the channel itself. Waiting for
            // it and clearing the log afterwards leaves only the sweep's own starts to be counted.
            QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
            instrument.emu.core.clearLog();
            window.sweepPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
            QTRY_VERIFY(!readBack.isEmpty());
            QVERIFY(session->appliedPipeline() == TxPipelineKind::SweepCw);
            // A second start would come late, from a retry or a refresh: counted once the session
            // has settled and two polls have gone through the I/O thread after it.
            QTRY_VERIFY(session->applyState() == ApplyTracker::State::Idle);
            // Counts status updates from this point on, so polls finished earlier do not add to
            // the two that are needed.
            TestSupport::SignalCounter polled(DeviceManager::instance(), &DeviceManager::deviceRealTimeStatusUpdated);
            DeviceManager::startStatusUpdates();
            QTRY_VERIFY_WITH_TIMEOUT(polled.count() >= 2 && session->applyState() == ApplyTracker::State::Idle,
                                     TestSupport::kSetupWaitMs);
            // Polling was switched on for this check alone and ends before the records are
            // counted.
            DeviceManager::stopStatusUpdates();
            // The row decides which record is expected: a frequency sweep and a level sweep have
            // commands of their own.
            QCOMPARE(int(Records(instrument.emu.core, type == int(Sweep::Freq) ? kFrequencySweepCommand : kLevelSweepCommand).size()),
                     1);
            // Exact counts are the point here. A retry or a second configuration would leave two
            // starts or two triggers, even though the sweep itself would look right.
            QCOMPARE(int(Records(instrument.emu.core, kStartCommand).size()), 1);
            QCOMPARE(int(Records(instrument.emu.core, kBusTriggerCommand).size()), 1);
        }
    }

    // A list sweep typed into the step-sweep page's table: the instrument receives those
    // three points, and the read-back leaves the table as it was typed.
    void listSweepAuthoredInThePanel()
    {
        MutedRoad road;
        QVERIFY(road.open());
        EmulatedInstrument &instrument = road.instrument;
        TxSessionService *session = road.session;
        {
            MainWindow window;
            Sweep::StepSweepPanel *panel = window.sweepPanel();
            userSets("StepSweep_SweepType", 2); // the list page is made when first chosen
            auto *table = panel->findChild<QTableWidget *>(QStringLiteral("tableList"));
            auto *add = panel->findChild<QPushButton *>(QStringLiteral("btnAddPoint"));
            QVERIFY(table && add);
            // One row for each point: frequency in hertz, level in dBm, dwell in seconds.
            const double typed[3][3] = {{1.1e9, -12, 0.01}, {1.7e9, -9.5, 0.02}, {2.3e9, -4, 0.03}};
            for (int row = 0; row < 3; ++row) {
                // The click has to come before the cells are filled, because it creates the row
                // whose items are written next.
                add->click();
                // Twelve significant digits write a frequency without an exponent or loss: 1.1e9
                // becomes 1100000000.
                for (int column = 0; column < 3; ++column)
                    table->item(row, column)->setText(QString::number(typed[row][column], 'g', 12));
            }
            userSets("RF", 1);
            // Cleared after the typing and RF on, so the single list record expected below belongs
            // to the switch that follows.
            instrument.emu.core.clearLog();
            panel->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
            QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::SweepCw);

            const auto lists = Records(instrument.emu.core, kListSweepCommand);
            // The whole list travels in one record, not in one for each point, and it is sent
            // once.
            QCOMPARE(int(lists.size()), 1);
            const std::vector<uint8_t> &record = lists.back();
            // Byte 14 of the record holds the number of points.
            QCOMPARE(int(record[14]), 3);
            for (int p = 0; p < 3; ++p) {
                // The points begin at byte 16 and take 24 bytes each, so the third one starts at
                // 16 + 2 * 24 = 64. Within a point the frequency is a double at 0, the level a
                // double at 8 and the dwell a float at 16.
                const size_t at = 16 + size_t(p) * 24;
                QCOMPARE(dorvik::LoadLe<double>(record.data() + at), typed[p][0]);
                QCOMPARE(dorvik::LoadLe<double>(record.data() + at + 8), typed[p][1]);
                // The dwell is single precision in the record. The typed 0.01 has no exact float,
                // so the expected value is narrowed in the same way before the two are compared.
                QCOMPARE(dorvik::LoadLe<float>(record.data() + at + 16), float(typed[p][2]));
            }
            const MScanDraftSnapshot draft = Internal::MScanTableService::instance()->draft();
            // Compared exactly with the typed values: the read-back must not have rounded,
            // reordered or dropped a row.
            QCOMPARE(draft.frequencies, QVector<double>({1.1e9, 1.7e9, 2.3e9}));
            // The range counts rows from zero, so 2 takes in the third and last point.
            QCOMPARE(draft.rangeStop, 2);
        }
    }

    // The views of the output account that the list-sweep table and the session keep for
    // their followers read what the instrument holds: after a list sweep taken, the list
    // sweep left for the fixed carrier, and a list sweep refused.
    void theAccountsViewsFollowTheListSweep()
    {
        MutedRoad road;
        QVERIFY(road.open());
        EmulatedInstrument &instrument = road.instrument;
        TxSessionService *session = road.session;
        const Internal::MScanTableService *mscan = Internal::MScanTableService::instance();
        // Each view against the instrument: the table's applied list is the list it holds,
        // none when it holds another carrier; the session's pipeline sweeps exactly then.
        const auto viewsRead = [&](const char *when) {
            // The emulator's own state is the reference. Both views are compared with it and not
            // with each other, since they could agree and still both be out of date.
            const emulator::OutputState held = instrument.emu.core.outputState();
            const bool list = held.carrier == emulator::OutputState::Carrier::List;
            QVector<double> heldLevels;
            for (const auto &point : held.list)
                heldLevels << point.level;
            // Points are matched by their levels in order. The levels used here are whole
            // decibels, so they come through single precision unchanged and can be compared
            // exactly.
            QVector<double> appliedLevels;
            const MScanAppliedSnapshot applied = mscan->applied();
            for (const TxMScanPoint &point : applied.points)
                appliedLevels << point.level;
            // Without a list on the instrument, the snapshot has to be invalid and its points gone
            // as well. With one, the levels must match, the session must be sweeping and the list
            // must carry this instrument's identifier.
            const bool agree = applied.valid == list && appliedLevels == (list ? heldLevels : QVector<double>())
                               && session->hasAppliedRequest()
                               && (session->appliedPipeline() == TxPipelineKind::SweepCw) == list
                               && (!applied.valid || applied.deviceUid == kUid);
            // This runs inside polling waits, so a mismatch may be reported several times before
            // the views settle. The last report before a failure is the one that matters.
            if (!agree)
                qWarning("%s: the instrument holds %s of %d points; the table's applied list %s of %d points",
                         when, list ? "a list" : "no list", int(held.list.size()), applied.valid ? "valid" : "none",
                         int(applied.points.size()));
            return agree;
        };
        {
            MainWindow window;
            Sweep::StepSweepPanel *panel = window.sweepPanel();
            userSets("StepSweep_SweepType", 2);
            auto *table = panel->findChild<QTableWidget *>(QStringLiteral("tableList"));
            auto *add = panel->findChild<QPushButton *>(QStringLiteral("btnAddPoint"));
            QVERIFY(table && add);
            // Gives 1.1 GHz at -12 dBm and 1.6 GHz at -11 dBm. The dwell cells keep what the new
            // row came with.
            for (int row = 0; row < 2; ++row) {
                add->click();
                table->item(row, 0)->setText(QString::number(1.1e9 + row * 0.5e9, 'g', 12));
                table->item(row, 1)->setText(QString::number(-12 + row));
            }
            userSets("RF", 1);
            auto *enabled = panel->findChild<SwitchButton *>(QStringLiteral("enabled"));
            enabled->trigger(true);
            // Agreement alone is not enough: before the list arrives neither side has one, and
            // that counts as agreement too. The valid flag makes the wait go on until the list is
            // really applied.
            QTRY_VERIFY(viewsRead("taken") && mscan->applied().valid);

            // Left for the fixed carrier: no list applied any more.
            enabled->trigger(false);
            // The views also agree while the list is still running, so the wait asks for the fixed
            // carrier as well.
            QTRY_VERIFY(viewsRead("left") && session->appliedPipeline() == TxPipelineKind::FixedCw);
            QVERIFY(!mscan->applied().valid);

            // Asked again with the list refused for good: the instrument keeps the fixed carrier.
            instrument.emu.core.clearLog();
            // The fault is aimed at writes of the list-sweep command, so the refusal concerns the
            // list and not the fixed carrier already in place.
            instrument.emu.core.injectFault(
                {Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67, kListSweepCommand});
            enabled->trigger(true);
            // Refused, tried again and refused for good: the session has settled on it.
            QTRY_VERIFY(instrument.emu.core.refusedCount(kListSweepCommand) >= 2
                        && session->applyState() == ApplyTracker::State::Refused);
            QVERIFY(TestSupport::waitForTurn(100));
            // Checked once and without polling, because the session has settled. A view that still
            // announced the refused list would fail here.
            QVERIFY(viewsRead("refused"));
            QVERIFY(!mscan->applied().valid);
        }
    }

    // Shown is sent: a value typed on the strip reaches the instrument as the strip,
    // a keypad opened on it again and the minibar show it.
    void stripKeypadAndMinibarShowWhatIsSent_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("unitKey");
        QTest::addColumn<double>("sent");
        QTest::addColumn<QString>("shown");
        QTest::newRow("frequency to the hertz") << "freq" << "1234.567891" << "unit_MHz" << 1234567891.0 << "1.234567891 GHz";
        // The typed value is 1234567891.4 Hz. It is rounded to the whole hertz, and both the
        // instrument and the display get 1234567891.
        QTest::newRow("frequency below the hertz") << "freq" << "1.2345678914" << "unit_GHz" << 1234567891.0 << "1.234567891 GHz";
        // One hertz below 6 GHz, where a display with too few digits would round up and show a
        // different frequency from the one sent.
        QTest::newRow("frequency at the top") << "freq" << "5999.999999" << "unit_MHz" << 5999999999.0 << "5.999999999 GHz";
        QTest::newRow("level") << "level" << "-12.34" << "unit_dBm" << -12.34 << "-12.34 dBm";
        // Levels go in steps of 0.01 dB, so -12.346 is rounded to -12.35 before it is sent, and
        // not just for display.
        QTest::newRow("level below its resolution") << "level" << "-12.346" << "unit_dBm" << -12.35 << "-12.35 dBm";
    }

    void stripKeypadAndMinibarShowWhatIsSent()
    {
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(QString, unitKey);
        QFETCH(double, sent);
        QFETCH(QString, shown);
        const bool frequency = button == QLatin1String("freq");
        MutedRoad road;
        QVERIFY(road.open());
        EmulatedInstrument &instrument = road.instrument;
        TxSessionService *session = road.session;
        {
            MainWindow window;
            window.show();
            userSets("RF", 1);
            QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
            MinibarPlayer minibar;
            QVERIFY(minibar.enter(window));
            instrument.emu.core.clearLog();

            auto *tile = window.commonPanel()->findChild<LabelButton *>(button);
            QVERIFY(tile);
            // Matching the window title to the tile's text picks the keypad of this tile, even if
            // some other keypad is visible. The title is compared at the time of the call, so the
            // lambda works for both openings.
            const auto keypadOf = [tile]() -> Controls::TouchNumKeyboard * {
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    if (auto *candidate = qobject_cast<Controls::TouchNumKeyboard *>(widget);
                        candidate && candidate->isVisible() && candidate->windowTitle() == tile->text())
                        return candidate;
                }
                return nullptr;
            };
            tile->click();
            // A guarded pointer, since the keypad may be deleted when its entry is taken. A plain
            // pointer would then be left dangling.
            QPointer<Controls::TouchNumKeyboard> keypad = keypadOf();
            QVERIFY(keypad);
            QTest::keyClick(keypad, Qt::Key_Backspace);
            QTest::keyClicks(keypad, typed);
            // The unit key scales the typed number and also ends the entry: 1234.567891 with MHz
            // becomes 1234567891 Hz. The tile being unchecked shows that the entry is over.
            keypad->findChild<QPushButton *>(unitKey)->click();
            QVERIFY(!tile->isChecked());

            // The instrument holds a level in single precision: the float nearest to it.
            const double received = frequency ? sent : double(float(sent));
            QTRY_VERIFY(!Records(instrument.emu.core, kFixedCarrierCommand).empty());
            QCOMPARE(frequency ? instrument.lastCarrier().first : instrument.lastCarrier().second, received);
            QCOMPARE(tile->labelText(), shown);
            // Gives an empty text while no snapshot has come, which keeps the polling below going.
            // Otherwise it reads the newest snapshot, since older ones still carry the previous
            // value.
            const auto minibarText = [&minibar, frequency] {
                if (minibar.snapshots.isEmpty())
                    return QString();
                const QJsonObject tx = minibar.snapshots.last().at(0).toJsonObject().value("tx").toObject();
                return tx.value(frequency ? "centerText" : "levelText").toString();
            };
            // The snapshot reaches the client over its connection, later than the change on the
            // strip, so this comparison is polled.
            QTRY_COMPARE(minibarText(), shown);

            // Opened again and taken as it stands, the value does not move.
            tile->click();
            // Looked up again, because the keypad of the first entry is finished.
            keypad = keypadOf();
            QVERIFY(keypad);
            // The keypad opens with the value that was sent, not the digits typed: after -12.346
            // it shows -12.35 dBm.
            QCOMPARE(keypad->indicatorText(), shown);
            // Return takes the entry without a unit key. Reading back the displayed text must give
            // the same value, or each opening of the keypad would shift it a little.
            QTest::keyClick(keypad, Qt::Key_Return);
            QVERIFY(!tile->isChecked());
            QCOMPARE(tile->labelText(), shown);
            QCOMPARE(frequency ? instrument.lastCarrier().first : instrument.lastCarrier().second, received);
            minibar.controller->shutdown();
            QCOMPARE(minibar.program.failures(), QStringList());
        }
    }

    // The external reference's keypad states the range the reference input takes: an
    // entry inside reaches the instrument as typed and shown; one beyond either end, by
    // as little as one shown step, is refused with the range and nothing is sent.
    void referenceKeypadReachesTheInstrument_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("unitKey");
        QTest::addColumn<double>("sent"); // 0: refused
        QTest::addColumn<QString>("shown");
        QTest::newRow("12.345678 MHz") << "12.345678" << "unit_MHz" << 12345678.0 << "12.345678 MHz";
        QTest::newRow("1 MHz, the minimum") << "1" << "unit_MHz" << 1e6 << "1 MHz";
        QTest::newRow("100 MHz, the maximum") << "100" << "unit_MHz" << 1e8 << "100 MHz";
        // This row and the next lie one hertz outside the range at either end, 999999 Hz and
        // 100000001 Hz. The two rows above sit exactly on the limits and are accepted, so both
        // limits are part of the range.
        QTest::newRow("999999 Hz") << "999999" << "unit_Hz" << 0.0 << QString();
        QTest::newRow("100.000001 MHz") << "100.000001" << "unit_MHz" << 0.0 << QString();
        QTest::newRow("50 GHz") << "50" << "unit_GHz" << 0.0 << QString();
        QTest::newRow("0.5 Hz") << "0.5" << "unit_Hz" << 0.0 << QString();
        QTest::newRow("-7 MHz") << "-7" << "unit_MHz" << 0.0 << QString();
    }

    void referenceKeypadReachesTheInstrument()
    {
        QFETCH(QString, typed);
        QFETCH(QString, unitKey);
        QFETCH(double, sent);
        QFETCH(QString, shown);
        MutedRoad road;
        QVERIFY(road.open());
        EmulatedInstrument &instrument = road.instrument;
        TxSessionService *session = road.session;
        MainWindow window;
        userSets("RF", 1);
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
        instrument.emu.core.clearLog();
        userSets("RefClockSource", Core::Internal::idValue(FeatureIds::ReferenceClockSourceExternal));
        // Choosing the external source sends a clock record of its own. It has to arrive before
        // the log is cleared, or it would pass for the result of the keypad entry.
        QTRY_VERIFY(!Records(instrument.emu.core, kClockCommand).empty());
        auto *tile = window.deviceSettingPanel()->findChild<LabelButton *>(QStringLiteral("refClockFreqBtn"));
        QVERIFY(tile);
        // The frequency button may be enabled some time after the source changes, and a click
        // before that would open no keypad.
        QTRY_VERIFY(tile->isEnabled());
        instrument.emu.core.clearLog();
        PropertySystem::IProperty *frequency = PropertySystem::PropertyManager::instance()->getProperty("RefClockFrequency");
        // Kept to show that a refused entry leaves the property as it was.
        const double before = frequency->value().toDouble();

        tile->click();
        QPointer<Controls::TouchNumKeyboard> keypad = shownKeypad();
        QVERIFY(keypad);
        auto *rangeLabel = keypad->findChild<QLabel *>(QStringLiteral("rangeLabel"));
        const QString range = QStringLiteral("Min 1 MHz   Max 100 MHz");
        // The range is on display before anything is typed, and the refused rows check that it
        // still stands there afterwards.
        QCOMPARE(rangeLabel->text(), range);
        QTest::keyClick(keypad, Qt::Key_Backspace);
        QTest::keyClicks(keypad, typed);
        keypad->findChild<QPushButton *>(unitKey)->click();
        // Zero is the table's mark for a refused entry, not a frequency that was sent.
        if (sent == 0) {
            // A refused entry keeps the keypad open and marks it invalid. The pointer is tested
            // first because it turns null if the keypad has been deleted.
            QVERIFY(keypad && keypad->isVisible() && keypad->isInvalid());
            QCOMPARE(rangeLabel->text(), range);
            // Closes the keypad without taking the entry. The checks that follow cover the refusal
            // and this cancel together.
            keypad->reject();
            QCOMPARE(frequency->value().toDouble(), before);
            QVERIFY(Records(instrument.emu.core, kClockCommand).empty());
            return;
        }
        QTRY_VERIFY(!Records(instrument.emu.core, kClockCommand).empty());
        // The clock record holds the frequency as a little-endian double at byte 16. The newest
        // record is read, in case the entry caused more than one.
        QCOMPARE(dorvik::LoadLe<double>(Records(instrument.emu.core, kClockCommand).back().data() + 16), sent);
        QCOMPARE(tile->labelText(), shown);
    }

    // Every sweep keypad holds the instrument's ranges: an entry inside reaches the
    // instrument as typed, one outside is refused in red with the range and nothing is sent.
    void sweepKeypadsHoldTheInstrumentRanges_data()
    {
        QTest::addColumn<int>("sweepType");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("unitKey");
        // Two places in the record are used: the start value at byte 16 and the step at byte 32,
        // in frequency and level sweeps alike.
        QTest::addColumn<int>("field"); // byte offset in the sweep record; 0: refused
        QTest::addColumn<double>("sent");
        QTest::addColumn<QString>("range");
        const QString frequencies = QStringLiteral("Min 100 kHz   Max 6 GHz");
        const QString levels = QStringLiteral("Min -120 dBm   Max 20 dBm");
        QTest::newRow("start frequency") << 0 << "btnStartFreq" << "1234.567891" << "unit_MHz" << 16 << 1234567891.0 << frequencies;
        QTest::newRow("stop frequency 999 GHz") << 0 << "btnStopFreq" << "999" << "unit_GHz" << 0 << 0.0 << frequencies;
        QTest::newRow("start frequency -5 GHz") << 0 << "btnStartFreq" << "-5" << "unit_GHz" << 0 << 0.0 << frequencies;
        // Exactly the upper limit, which is still accepted. The row after it, at 99 GHz, is
        // refused.
        QTest::newRow("frequency step") << 0 << "btnStepFreq" << "1" << "unit_GHz" << 32 << 1e9 << "Min 1 Hz   Max 1 GHz";
        QTest::newRow("frequency step 99 GHz") << 0 << "btnStepFreq" << "99" << "unit_GHz" << 0 << 0.0 << "Min 1 Hz   Max 1 GHz";
        QTest::newRow("start level") << 1 << "btnStartLevel" << "-12.5" << "unit_dBm" << 16 << -12.5 << levels;
        QTest::newRow("start level 999") << 1 << "btnStartLevel" << "999" << "unit_dBm" << 0 << 0.0 << levels;
        QTest::newRow("level step 50") << 1 << "btnStepLevel" << "50" << "unit_dB" << 0 << 0.0 << "Min 0.01 dB   Max 10 dB";
        // A step of zero is below the 0.01 dB minimum and is refused. The next row takes exactly
        // that minimum and is sent.
        QTest::newRow("level step 0") << 1 << "btnStepLevel" << "0" << "unit_dB" << 0 << 0.0 << "Min 0.01 dB   Max 10 dB";
        QTest::newRow("level step 0.01") << 1 << "btnStepLevel" << "0.01" << "unit_dB" << 32 << 0.01 << "Min 0.01 dB   Max 10 dB";
    }

    void sweepKeypadsHoldTheInstrumentRanges()
    {
        QFETCH(int, sweepType);
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(QString, unitKey);
        QFETCH(int, field);
        QFETCH(double, sent);
        QFETCH(QString, range);
        MutedRoad road;
        QVERIFY(road.open());
        EmulatedInstrument &instrument = road.instrument;
        TxSessionService *session = road.session;
        MainWindow window;
        Sweep::StepSweepPanel *panel = window.sweepPanel();
        // The type is chosen before the sweep is switched on, so the sweep that gets armed is the
        // one whose keypads are tested.
        userSets("StepSweep_SweepType", sweepType);
        userSets("RF", 1);
        QSignalSpy readBack(session, &TxSessionService::sweepConfigurationDone);
        panel->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
        // The sweep is running before any keypad opens, so an accepted entry shows up as a fresh
        // sweep record without another switch.
        QTRY_VERIFY(!readBack.isEmpty());
        QVERIFY(session->appliedPipeline() == TxPipelineKind::SweepCw);
        // Type 1 is the level sweep. The table has no types other than 0 and 1, so everything else
        // counts as a frequency sweep.
        const int command = sweepType == 1 ? kLevelSweepCommand : kFrequencySweepCommand;
        QVERIFY(!Records(instrument.emu.core, command).empty());
        instrument.emu.core.clearLog();
        // The log and the spy are emptied together: the next read-back and the next record then
        // both belong to the keypad entry.
        readBack.clear();
        // Taken after the read-back of the first sweep, so values the instrument may have adjusted
        // are already in it and do not look like an effect of the refused entry.
        const QVariantMap before = panel->analogProfileMap();

        auto *tile = panel->findChild<LabelButton *>(button);
        QVERIFY(tile);
        tile->click();
        QPointer<Controls::TouchNumKeyboard> keypad = shownKeypad();
        QVERIFY(keypad);
        auto *rangeLabel = keypad->findChild<QLabel *>(QStringLiteral("rangeLabel"));
        QCOMPARE(rangeLabel->text(), range);
        QTest::keyClicks(keypad, typed);
        keypad->findChild<QPushButton *>(unitKey)->click();
        if (field == 0) {
            // As in the reference test, a refusal leaves the keypad open and marked, and the range
            // label keeps its text.
            QVERIFY(keypad && keypad->isVisible() && keypad->isInvalid());
            QCOMPARE(rangeLabel->text(), range);
            keypad->reject();
            // Nothing was written, so nothing is asked of the instrument.
            QCOMPARE(panel->analogProfileMap(), before);
            QVERIFY(Records(instrument.emu.core, command).empty());
            return;
        }
        // The read-back comes after the new sweep has gone out, so the record is there by then and
        // its newest copy can be read directly.
        QTRY_VERIFY(!readBack.isEmpty());
        const auto records = Records(instrument.emu.core, command);
        QVERIFY(!records.empty());
        // The table's offset picks the field: for the 0.01 dB step the double at byte 32 is read,
        // for the start level the one at byte 16.
        QCOMPARE(dorvik::LoadLe<double>(records.back().data() + field), sent);
    }

    // Two sweep requests from the minibar, each with the revision the answer to the one
    // before gave: both are taken. The instrument keeps the dwell in single precision,
    // and its read-back of the armed sweep, which comes after each answer, is no change.
    void sweepRequestsInARowFromTheMinibar()
    {
        MutedRoad road;
        QVERIFY(road.open());
        TxSessionService *session = road.session;
        {
            MainWindow window;
            window.show();
            userSets("RF", 1);
            QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
            MinibarPlayer minibar;
            QVERIFY(minibar.enter(window));
            // The first request needs a revision to refer to, and that comes from a snapshot, so
            // at least one must have arrived.
            QTRY_VERIFY(!minibar.snapshots.isEmpty());
            // A missing sweep object or revision yields 0 here, which is what Qt's JSON lookups
            // return by default.
            const auto sweepRevision = [](const QJsonObject &snapshot) {
                return snapshot.value("sweep").toObject().value("revision").toInt();
            };
            int revision = sweepRevision(minibar.snapshots.last().at(0).toJsonObject());

            QSignalSpy resolved(&minibar.client, &MinibarClient::sweepRequestResolved);
            QSignalSpy readBack(session, &TxSessionService::sweepConfigurationDone);
            const double dwells[] = {0.01, 0.02};
            for (int i = 0; i < 2; ++i) {
                MinibarHelperProtocol::SweepChangeRequest request;
                // Names the state the client believes it is changing. It has to be the revision
                // from the latest answer, so it is carried over from one round to the next.
                request.expectedRevision = revision;
                request.settings.enabled = true;
                request.settings.selectedPlanId = MinibarHelperProtocol::FScan;
                request.settings.startHz = 1e9;
                // The stop frequency moves from 1.5 GHz to 1.6 GHz and the dwell from 0.01 s to
                // 0.02 s, so the second request is a real change and not a repeat.
                request.settings.stopHz = 1.5e9 + i * 1e8;
                request.settings.stepHz = 1e7;
                request.settings.dwellSeconds = dwells[i];
                minibar.client.requestSweep(request);
                QTRY_COMPARE(resolved.size(), i + 1);
                // The answer carries whether the request was taken, the resulting snapshot and a
                // text. The text is printed if the request was turned down.
                QVERIFY2(resolved.at(i).at(0).toBool(), qPrintable(resolved.at(i).at(2).toString()));
                const int answered = sweepRevision(resolved.at(i).at(1).toJsonObject());
                // One accepted request moves the revision by exactly one. Had the read-back of the
                // previous sweep counted as a change, the client's number would be behind and the
                // next request would not match.
                QCOMPARE(answered, revision + 1);
                revision = answered;
                // The next round starts after this read-back, so the second request is made with
                // the first one's rounded values already returned.
                QTRY_COMPARE(readBack.size(), i + 1);
                QVERIFY(session->appliedPipeline() == TxPipelineKind::SweepCw);
                // The float nearest to 0.01 is about 0.0099999998. That is too far off for
                // QCOMPARE on doubles, so this fails if the read-back replaces the requested
                // dwell.
                QCOMPARE(window.sweepPanel()->getProfile()->DwellTime_Analog, dwells[i]);
            }
            minibar.controller->shutdown();
            QCOMPARE(minibar.program.failures(), QStringList());
        }
    }

    // A step sweep's dwell of 0.002 s, which the instrument holds as the nearest float:
    // the page, the stored profile and the profile loaded again all keep 0.002.
    void stepSweepDwellIsStoredAsTyped()
    {
        MutedRoad road;
        QVERIFY(road.open());
        TxSessionService *session = road.session;
        QTemporaryDir dir;
        {
            MainWindow window;
            Sweep::StepSweepPanel *panel = window.sweepPanel();
            QSignalSpy readBack(session, &TxSessionService::sweepConfigurationDone);
            // Set before the sweep is switched on, so the first configuration already carries this
            // dwell and its read-back is the one checked.
            userSets("StepSweep_DwellTimeAnalog", 0.002);
            userSets("RF", 1);
            panel->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
            QTRY_VERIFY(!readBack.isEmpty());
            QVERIFY(session->appliedPipeline() == TxPipelineKind::SweepCw);
            // As a float, 0.002 reads back as about 0.00200000009. The page must still hold the
            // typed double after that.
            QCOMPARE(panel->getProfile()->DwellTime_Analog, 0.002);

            const QString path = dir.filePath(QStringLiteral("Profile.json"));
            QString error;
            QVERIFY2(window.settingsController()->saveSettingsFile(path, &error), qPrintable(error));
            QFile stored(path);
            QVERIFY(stored.open(QIODevice::ReadOnly));
            const QByteArray text = stored.readAll();
            QVERIFY(text.contains("0.002"));
            // Finds a dwell stored from the float, which would be written as 0.00200000009 and so
            // on. The check above would let that text through, because it contains 0.002 as well.
            QVERIFY(!text.contains("0.0020000000"));
            // Moves the page away from the stored value. Without this the last check would hold
            // even if loading did nothing.
            userSets("StepSweep_DwellTimeAnalog", 0.5);
            QVERIFY2(window.settingsController()->loadSettingsFile(path, &error), qPrintable(error));
            QCOMPARE(panel->getProfile()->DwellTime_Analog, 0.002);
        }
    }

    // The AM output mode with RF and modulation on: its period is played from the
    // instrument's memory, and a new rate on the page replaces it.
    void amWaveformIsDownloaded()
    {
        // The parts are held separately here and not in a MutedRoad, because the services are
        // released by hand at the end, after the modulation and before its properties.
        EmulatedInstrument instrument;
        auto services = std::make_unique<CoreTest::CoreServicesFixture>();
        services->services()->start();
        // The modulation's properties are registered before the modulation is built, and both are
        // in place before the instrument is opened.
        Vyrn::Properties::registerAm();
        auto am = std::make_unique<VYRN::AmModulation>();
        BusinessManager::registerBusiness(am.get());
        TxSessionService *session = TxSessionService::instance();
        session->setSelectedBusiness(am.get());
        // Passes the modulation's own changes on to the session, such as a waveform that has just
        // been finished. The wait for a ready payload below relies on this second apply.
        connect(am.get(), &IBusiness::providerExecutionContextChanged, session, &TxSessionService::followChange);

        QVERIFY(openMuted(instrument));

        // Until its waveform is ready the mode is applied without one; the finished waveform
        // is applied again, and that is the apply this waits for.
        const auto playing = [session] {
            // The pipeline kind alone would be true too early, while the mode is applied without a
            // waveform. The payload flag tells the two applies apart.
            return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedPlayback
                   && session->appliedRequest().provider.payloadReady;
        };
        userSets("RF", 1);
        userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), 10000);
        const VYRN::AmModulator *modulator = am->modulator();
        QCOMPARE(session->appliedRequest().provider.sampleRate, modulator->generationPlan().sampleRate);
        QCOMPARE(instrument.emu.core.waveformSlots(), size_t(1));
        // The bytes expected from the modulator's present settings. They are kept in a copy,
        // because the modulator moves on when the rate changes.
        const std::vector<uint8_t> first = amWaveform(modulator);
        QVERIFY(!first.empty());
        QVERIFY(instrument.emu.core.waveform(0) == first);

        userSets("Am_Rate", 5000.0);
        // One AM period fills the layout's samples, so the sample rate is the AM rate times their
        // number: 1000 samples at 5000 Hz would need 5 MHz. Waiting on playing() alone would end
        // at once, since the first waveform is still applied.
        QTRY_VERIFY_WITH_TIMEOUT(playing()
                                     && session->appliedRequest().provider.sampleRate
                                            == 5000.0 * modulator->generationPlan().layout.sampleCount,
                                 10000);
        // Still one slot: the new waveform took the place of the first and was not stored beside
        // it.
        QCOMPARE(instrument.emu.core.waveformSlots(), size_t(1));
        QVERIFY(instrument.emu.core.waveform(0) != first);
        QVERIFY(instrument.emu.core.waveform(0) == amWaveform(modulator));

        // Still in the instrument's memory, the waveform is played again without a download.
        const auto playingAt = [&](double center) {
            // The centre frequency in the applied request tells this apply from the one before,
            // which was also playing.
            return playing() && session->appliedRequest().common.center == center;
        };
        // A running total of streamed bytes. If it is unchanged after the retune, no waveform data
        // was sent again.
        const size_t downloaded = instrument.emu.core.streamBytes();
        userSets("Center", 1.1e9);
        QTRY_VERIFY_WITH_TIMEOUT(playingAt(1.1e9), 10000);
        QCOMPARE(instrument.emu.core.streamBytes(), downloaded);

        // Another download took the memory meanwhile: the waveform is made and downloaded again.
        const QVector<short> other(2000, 7);
        QVERIFY(DeviceManager::currentDevice()->downloadData(other.constData(), 1000,
                                                             session->appliedRequest().provider.sampleRate, 0, nullptr));
        // Confirms that the foreign waveform really sits in memory next to the AM one, so that the
        // retune below has something to recover from.
        QCOMPARE(instrument.emu.core.waveformSlots(), size_t(2));
        userSets("Center", 1.2e9);
        // All three have to hold together: the new centre is applied, the foreign waveform is
        // gone, and the slot left holds the AM waveform byte for byte.
        QTRY_VERIFY_WITH_TIMEOUT(playingAt(1.2e9) && instrument.emu.core.waveformSlots() == 1
                                     && instrument.emu.core.waveform(0) == amWaveform(modulator),
                                 10000);

        // The modulation is taken off the manager's list before it is destroyed, so the list is
        // not left pointing at a deleted object. The services follow, and the properties go last,
        // when nothing here uses them any more.
        BusinessManager::unregisterBusiness(am.get());
        am.reset();
        services.reset();
        // These properties live in the process-wide manager and would stay there for later tests
        // if they were not deleted by name.
        for (const char *name : {"Am_Rate", "Am_Depth", "Am_Shape"})
            delete PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
    }

    // An edit made while an extended waveform downloads, the transfer held up in its
    // middle by the instrument: the newest settings are what plays afterwards, at their
    // rate, with no message, the page on and playing.
    void editDuringLargeDownloadIsPlayedAfterIt_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QVariantList>("large"); // name, value, ...: settings of an extended waveform
        QTest::addColumn<QString>("edited");
        QTest::addColumn<double>("value");
        // For AWGN the rate is 1.25 times the bandwidth, so 4 MHz gives 5 MHz. A zero means the
        // rate is not known in advance and is read from the page's generator after the edit.
        QTest::addColumn<double>("rate"); // the play list's rate afterwards
        // 0.2 s at 10 MHz: 8 MB, and 4 MB at 5 MHz.
        QTest::newRow("AWGN") << "AWGN" << QVariantList{"Awgn_Length", 0.2, "Awgn_Bandwith", 8e6} << "Awgn_Bandwith"
                              << 4e6 << 5e6;
        // 10 ms of 100 tones 1 MHz apart: some 5 MB.
        QTest::newRow("Multitone") << "Multitone" << QVariantList{"Multitone_Count", 100} << "Multitone_Count" << 120.0
                                   << 0.0;
        // A file of 20000 samples played in a period of a million: 4 MB.
        QTest::newRow("Playback") << "Playback" << QVariantList{"Arb_Period", 1e6} << "Arb_SampleRate" << 2e7 << 2e7;
    }
    void editDuringLargeDownloadIsPlayedAfterIt()
    {
        QFETCH(QString, page);
        QFETCH(QVariantList, large);
        QFETCH(QString, edited);
        QFETCH(double, value);
        QFETCH(double, rate);
        MutedRoad road;
        // Gathers the names of the properties that the page registers, so the end of the test can
        // delete exactly those.
        QStringList names;
        const auto added = connect(PropertySystem::PropertyManager::instance(), &PropertySystem::PropertyManager::propertyAdded,
                                   [&names](PropertySystem::IProperty *p) { names.append(p->name()); });
        std::unique_ptr<IBusiness> business;
        // These functions hide the differences between the three pages, so the steps below are
        // written once. They capture plain pointers to objects owned by business and must not be
        // called after it is reset.
        std::function<PlaybackPayload()> payload;
        // Stays like this for the playback page, which sets no error function. Its failures are
        // looked for in the messages alone.
        std::function<QString()> lastError = [] { return QString(); };
        // Filled in for the multitone page only. Calling it for another page would throw, and the
        // zero in the rate column is what keeps the call to that page.
        std::function<double()> pageRate;
        if (page == QLatin1String("AWGN")) {
            Vyrn::Properties::registerAwgn();
            auto *awgn = new VYRN::AwgnModulation;
            business.reset(awgn);
            payload = [awgn] { return awgn->modulator()->currentPayload(); };
            lastError = [awgn] { return awgn->modulator()->lastError(); };
        } else if (page == QLatin1String("Multitone")) {
            Vyrn::Properties::registerMultitoneStreamingArb();
            auto *multitone = new VYRN::MultitoneModulation;
            business.reset(multitone);
            payload = [multitone] { return multitone->generator()->payload(); };
            lastError = [multitone] { return multitone->generator()->lastError(); };
            pageRate = [multitone] { return multitone->generator()->sampleRate(); };
        } else {
            Vyrn::Properties::registerMultitoneStreamingArb();
            auto *arb = new Arb::ArbModulationOnly;
            business.reset(arb);
            payload = [arb] { return arb->generator()->playbackPayload(); };
        }
        // Ends the collecting before anything else is set up. Properties added later belong to
        // others and must not be deleted with the page's own.
        disconnect(added);
        BusinessManager::registerBusiness(business.get());
        // A local object whose address is handed to the manager, so it has to be detached again
        // before the test returns normally.
        CoreTest::FakeEntryHost host;
        host.selected = business.get();
        BusinessManager::attachBusinessEntryHost(&host);
        TxSessionService *session = road.session;
        session->setSelectedBusiness(business.get());
        connect(business.get(), &IBusiness::providerExecutionContextChanged, session, &TxSessionService::followChange);
        QVERIFY(road.open());
        QSignalSpy messages(business.get(), &IBusiness::errorOccored);
        // Rates are compared with a relative tolerance of 1e-9, which is 0.01 Hz at 10 MHz, since
        // the multitone rate is computed and need not be a round number.
        const auto playing = [session](double rate) {
            return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedPlayback
                   && session->appliedRequest().provider.payloadReady
                   && std::abs(session->appliedRequest().provider.sampleRate - rate) <= 1e-9 * rate;
        };
        // Declared at this level so that the wave file stays on disk while the page plays it, and
        // not just until the file name is set.
        QTemporaryDir folder;
        if (page == QLatin1String("Playback")) {
            QVector<qint16> words;
            // Writes pairs of k and -k. The largest value, 19999, fits a 16-bit word, so nothing
            // wraps around.
            for (int k = 0; k < 20000; ++k)
                words << qint16(k) << qint16(-k);
            const QString file = folder.filePath(QStringLiteral("played.wav"));
            QVERIFY(WavFixtures::writeFile(file, WavFixtures::plainIqWav(10000000, words)));
            PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Arb_FileName"))->setValue(file);
        }

        // Set up before the settings that start the waveform, so the large download is caught from
        // its beginning.
        VyrnTest::HeldDownload download(road.instrument);
        // The list is read in pairs of name and value. The bound leaves out a name without a
        // value.
        for (int k = 0; k + 1 < large.size(); k += 2)
            userSets(qPrintable(large.at(k).toString()), large.at(k + 1));
        userSets("RF", 1);
        userSets("Mod", 1);
        // A message or an error ends the wait as well, so a failed generation is reported by the
        // next check and not as a timeout a minute later.
        QTRY_VERIFY_WITH_TIMEOUT(payload().hasStorage() || !messages.isEmpty() || !lastError().isEmpty(), 60000);
        QVERIFY2(lastError().isEmpty(), qPrintable(lastError()));
        const quint64 bytes = payload().byteCount();
        // Makes sure the waveform is large enough for the extended path. A smaller one would let
        // the test pass without covering the case it is for.
        QVERIFY2(PlaybackPayloadReservation::needsExtendedClaim(bytes), qPrintable(QString::number(bytes)));
        // The edit has to fall inside the transfer. Without this check it could come before or
        // after, and the result would prove nothing.
        QVERIFY(download.inItsMiddle());
        const double before = session->appliedRequest().provider.sampleRate;

        // Made while the transfer is held, so the session has to carry the old download to its end
        // and still take up the new settings.
        userSets(qPrintable(edited), value);
        if (rate == 0) { // the page's own rate, which the edit moves
            // The generator first has to recompute: its rate must be positive and different from
            // the one in the request of the first waveform. From then on that rate is the expected
            // one.
            QTRY_VERIFY_WITH_TIMEOUT(pageRate() > 0 && pageRate() != before, 60000);
            rate = pageRate();
        }
        // Covers the rest of the first download, the new waveform and its own transfer, hence the
        // long limit. An error again ends it early.
        QTRY_VERIFY_WITH_TIMEOUT(playing(rate) || !messages.isEmpty() || !lastError().isEmpty(), 120000);
        // The text for a failure may be built even when the check passes, so an empty list is
        // dealt with before its first entry is read.
        QVERIFY2(messages.isEmpty(), qPrintable(messages.isEmpty() ? QString() : messages.first().first().toString()));
        QVERIFY2(lastError().isEmpty(), qPrintable(lastError()));
        // The session's applied rate has been checked already. This one comes from the
        // instrument's side and shows that the newest settings are what it plays.
        QCOMPARE(download.playedRate(), rate);
        // The stored size must be that of the new payload, so neither the held waveform nor a
        // partial one is left in memory.
        QTRY_VERIFY(download.storedBytes() == session->appliedRequest().provider.payload.byteCount());
        QVERIFY(PlaybackPayloadReservation::needsExtendedClaim(download.storedBytes()));

        // The host and the business are taken off the manager before they go away. The business is
        // destroyed next, and its properties last, so it never runs without them.
        BusinessManager::detachBusinessEntryHost(&host);
        BusinessManager::unregisterBusiness(business.get());
        business.reset();
        for (const QString &name : qAsConst(names))
            delete PropertySystem::PropertyManager::instance()->getProperty(name).data();
    }
};

// Supplies the application object that the windows and keypads in these tests need, and runs the
// private slots one after another in a single process.
QTEST_MAIN(tst_VyrnMainRoad)
#include "tst_vyrnmainroad.moc"
