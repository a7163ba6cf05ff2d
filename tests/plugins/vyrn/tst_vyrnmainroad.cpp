#include "amwaveform.h"
#include "coreservicesfixture.h"
#include "minibarhelperfixture.h"
#include "vyrnrig.h"

#include <vyrn/modulation/am/ammodulation.h>
#include <vyrn/modulation/am/ammodulator.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/propertymanager.h>
#include <core/businesses/businessmanager.h>
#include <core/devicemanager/devicemanager.h>
#include <core/minibar/minibarhelpercontroller.h>
#include <core/shell/mainwindow.h>
#include <core/sweep/stepsweeppanel.h>
#include <core/txpipeline/mscantableservice.h>
#include <core/txpipeline/txsessionservice.h>

#include <minibarclient.h>

#include <controls/switchbutton.h>

#include <QPushButton>
#include <QTableWidget>

#include <QtTest>

#include <memory>

using namespace Core;
using Core::Internal::MainWindow;
using Core::Internal::TxSessionService;
using CoreTest::userSets;

namespace {

// A driver object for the instrument, current and open, with the session's first
// (muted) configuration applied.
bool openMuted(const EmulatedInstrument &instrument)
{
    auto *device = new TestDevice; // the manager owns it once registered
    if (!device->configureManualEthTarget("127.0.0.1", instrument.emu.port, 500))
        return false;
    DeviceManager::setStartupAutoSelectSuppressed(true, false);
    if (!switchTo(device))
        return false;
    DeviceManager::stopStatusUpdates();
    TxSessionService *session = TxSessionService::instance();
    return QTest::qWaitFor(
        [session] { return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute; },
        5000);
}

} // namespace

// The TX session on the start-up services drives a VYRN instrument (the emulator) through
// the device manager's I/O thread.
class tst_VyrnMainRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void rfOnGivesContinuousWave()
    {
        EmulatedInstrument instrument;
        auto services = std::make_unique<CoreTest::CoreServicesFixture>();
        services->services()->start();
        TxSessionService *session = TxSessionService::instance();
        QVERIFY(session);
        QVERIFY(openMuted(instrument));
        instrument.emu.core.clearLog();

        userSets("Center", 2.5e9);
        userSets("Level", -7.5);
        userSets("RF", 1);
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);

        QCOMPARE(instrument.lastCarrier(), qMakePair(2.5e9, -7.5));
        QVERIFY(!Records(instrument.emu.core, kPlainStreamCommand).empty());
        const auto output = Records(instrument.emu.core, kOutputCommand);
        QVERIFY(!output.empty());
        services.reset();
    }

    // The user's way to a carrier in the window: Preset from the output-mode buttons
    // resets the instrument and the settings, then RF on gives CW at the centre frequency.
    void presetThenRfOnThroughTheWindow()
    {
        EmulatedInstrument instrument;
        auto services = std::make_unique<CoreTest::CoreServicesFixture>();
        services->services()->start();
        TxSessionService *session = TxSessionService::instance();
        QVERIFY(openMuted(instrument));
        {
            MainWindow window;
            userSets("Center", 2.5e9);
            userSets("Level", -7.5);
            instrument.emu.core.clearLog();

            QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnPreset")), Qt::LeftButton);
            QTRY_VERIFY(!Records(instrument.emu.core, kChannelPresetCommand).empty());
            userSets("RF", 1);
            QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
            QCOMPARE(instrument.lastCarrier(), qMakePair(1e9, -20.0));
            QVERIFY(!Records(instrument.emu.core, kOutputCommand).empty());
            QCOMPARE(window.windowTitle(), QStringLiteral("FixedCw"));
        }
        services.reset();
    }

    // RF switched on from the minibar: the helper's client asks Core, which turns the
    // instrument's output on with a continuous wave.
    void rfOnFromTheMinibarGivesContinuousWave()
    {
        EmulatedInstrument instrument;
        auto services = std::make_unique<CoreTest::CoreServicesFixture>();
        services->services()->start();
        TxSessionService *session = TxSessionService::instance();
        QVERIFY(openMuted(instrument));
        CoreTest::FakeHelperProgram helperProgram;
        {
            MainWindow window;
            window.show();
            instrument.emu.core.clearLog();
            userSets("Center", 2.5e9);
            userSets("Level", -7.5);
            Core::Internal::MinibarHelperController *controller = window.minibarController();
            controller->setHelperDirectory(helperProgram.directory());
            window.requestShowRemoteMiniBar();
            const MinibarHelperProtocol::HelperLaunchOptions options = helperProgram.takeLaunch();
            MinibarClient client;
            QVERIFY(client.connectToServer(options.serverName, 3000));
            QVERIFY(client.sendAuth(options.token) && client.sendReady());
            QTRY_VERIFY(controller->isMiniBarShown());

            QSignalSpy resolved(&client, &MinibarClient::rfRequestResolved);
            client.requestRf(true);
            QTRY_COMPARE(resolved.size(), 1);
            QCOMPARE(resolved.at(0).at(0).toBool(), true);
            QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
            QCOMPARE(instrument.lastCarrier(), qMakePair(2.5e9, -7.5));
            QVERIFY(!Records(instrument.emu.core, kOutputCommand).empty());
            controller->shutdown();
        }
        services.reset();
    }

    // A list sweep typed into the step-sweep page's table: the instrument receives those
    // three points, and the read-back leaves the table as it was typed.
    void listSweepAuthoredInThePanel()
    {
        EmulatedInstrument instrument;
        auto services = std::make_unique<CoreTest::CoreServicesFixture>();
        services->services()->start();
        TxSessionService *session = TxSessionService::instance();
        QVERIFY(openMuted(instrument));
        {
            MainWindow window;
            Sweep::StepSweepPanel *panel = window.sweepPanel();
            auto *table = panel->findChild<QTableWidget *>(QStringLiteral("tableList"));
            auto *add = panel->findChild<QPushButton *>(QStringLiteral("btnAddPoint"));
            QVERIFY(table && add);
            const double typed[3][3] = {{1.1e9, -12, 0.01}, {1.7e9, -9.5, 0.02}, {2.3e9, -4, 0.03}};
            for (int row = 0; row < 3; ++row) {
                add->click();
                for (int column = 0; column < 3; ++column)
                    table->item(row, column)->setText(QString::number(typed[row][column], 'g', 12));
            }
            userSets("StepSweep_SweepType", 2);
            userSets("RF", 1);
            instrument.emu.core.clearLog();
            panel->findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
            QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::SweepCw);

            const auto lists = Records(instrument.emu.core, kListSweepCommand);
            QCOMPARE(int(lists.size()), 1);
            const std::vector<uint8_t> &record = lists.back();
            QCOMPARE(int(record[14]), 3);
            for (int p = 0; p < 3; ++p) {
                const size_t at = 16 + size_t(p) * 24;
                QCOMPARE(dorvik::LoadLe<double>(record.data() + at), typed[p][0]);
                QCOMPARE(dorvik::LoadLe<double>(record.data() + at + 8), typed[p][1]);
                QCOMPARE(dorvik::LoadLe<float>(record.data() + at + 16), float(typed[p][2]));
            }
            const MScanDraftSnapshot draft = Internal::MScanTableService::instance()->draft();
            QCOMPARE(draft.frequencies, QVector<double>({1.1e9, 1.7e9, 2.3e9}));
            QCOMPARE(draft.rangeStop, 2);
        }
        services.reset();
    }

    // The AM output mode with RF and modulation on: its period is played from the
    // instrument's memory, and a new rate on the page replaces it.
    void amWaveformIsDownloaded()
    {
        EmulatedInstrument instrument;
        auto services = std::make_unique<CoreTest::CoreServicesFixture>();
        services->services()->start();
        Vyrn::Properties::registerAm();
        auto am = std::make_unique<VYRN::AmModulation>();
        BusinessManager::registerBusiness(am.get());
        TxSessionService *session = TxSessionService::instance();
        session->setSelectedBusiness(am.get());
        connect(am.get(), &IBusiness::providerExecutionContextChanged, session, &TxSessionService::requestRefresh);

        auto *device = new TestDevice;
        QVERIFY(device->configureManualEthTarget("127.0.0.1", instrument.emu.port, 500));
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        QVERIFY(switchTo(device));
        DeviceManager::stopStatusUpdates();
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute);

        // Until its waveform is ready the mode is applied without one; the finished waveform
        // is applied again, and that is the apply this waits for.
        const auto playing = [session] {
            return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedPlayback
                   && session->appliedRequest().provider.payloadReady;
        };
        userSets("RF", 1);
        userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), 10000);
        const VYRN::AmModulator *modulator = am->modulator();
        QCOMPARE(session->appliedRequest().provider.sampleRate, modulator->generationPlan().sampleRate);
        QCOMPARE(instrument.emu.core.waveformSlots(), size_t(1));
        const std::vector<uint8_t> first = amWaveform(modulator);
        QVERIFY(!first.empty());
        QVERIFY(instrument.emu.core.waveform(0) == first);

        userSets("Am_Rate", 5000.0);
        QTRY_VERIFY_WITH_TIMEOUT(playing()
                                     && session->appliedRequest().provider.sampleRate
                                            == 5000.0 * modulator->generationPlan().layout.sampleCount,
                                 10000);
        QCOMPARE(instrument.emu.core.waveformSlots(), size_t(1));
        QVERIFY(instrument.emu.core.waveform(0) != first);
        QVERIFY(instrument.emu.core.waveform(0) == amWaveform(modulator));

        BusinessManager::unregisterBusiness(am.get());
        am.reset();
        services.reset();
        for (const char *name : {"Am_Rate", "Am_Depth", "Am_Shape"})
            delete PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
    }
};

QTEST_MAIN(tst_VyrnMainRoad)
#include "tst_vyrnmainroad.moc"
