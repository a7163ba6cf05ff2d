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
        VirtualClock clock;
        CalFileFixture calFiles(132, kModelLimits);
        EmulatorFixture emu;
        emu.core.setIdentity(132, kUid, 0xCAFE);
        auto services = std::make_unique<CoreTest::CoreServicesFixture>();
        services->services()->start();
        TxSessionService *session = TxSessionService::instance();
        QVERIFY(session);

        auto *device = new TestDevice; // the manager owns it once registered
        QVERIFY(device->configureManualEthTarget("127.0.0.1", emu.port, 500));
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        DeviceManager::registerDevice(device);
        QSignalSpy switched(DeviceManager::instance(), &DeviceManager::deviceSwitchFinished);
        DeviceManager::setCurrentDevice(device);
        QVERIFY(switched.wait(5000));
        QCOMPARE(switched.last().at(1).toBool(), true);
        DeviceManager::stopStatusUpdates();
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute);
        emu.core.clearLog();

        userSets("Center", 2.5e9);
        userSets("Level", -7.5);
        userSets("RF", 1);
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);

        const auto carrier = Records(emu.core, kFixedCarrierCommand);
        QVERIFY(!carrier.empty());
        QCOMPARE(dorvik::LoadLe<double>(carrier.back().data() + 16), 2.5e9);
        QCOMPARE(dorvik::LoadLe<double>(carrier.back().data() + 24), -7.5);
        QVERIFY(!Records(emu.core, kPlainStreamCommand).empty());
        const auto output = Records(emu.core, kOutputCommand);
        QVERIFY(!output.empty());
        services.reset();
    }
};

QTEST_MAIN(tst_VyrnMainRoad)
#include "tst_vyrnmainroad.moc"
