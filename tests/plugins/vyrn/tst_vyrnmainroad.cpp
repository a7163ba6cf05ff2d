#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/txsessionservice.h>

#include <QtTest>

#include <memory>

using namespace Core;
using Core::Internal::TxSessionService;
using CoreTest::userSets;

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

        auto *device = new TestDevice; // the manager owns it once registered
        QVERIFY(device->configureManualEthTarget("127.0.0.1", instrument.emu.port, 500));
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        QVERIFY(switchTo(device));
        DeviceManager::stopStatusUpdates();
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute);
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
};

QTEST_MAIN(tst_VyrnMainRoad)
#include "tst_vyrnmainroad.moc"
