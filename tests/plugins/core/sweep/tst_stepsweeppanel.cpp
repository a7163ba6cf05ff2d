#include "coreservicesfixture.h"
#include "fakedevice.h"
#include "messagecapture.h"

#include <core/devicemanager/devicemanager.h>
#include <core/shell/mainwindow.h>
#include <core/sweep/stepsweeppanel.h>
#include <core/txpipeline/mscantableservice.h>
#include <core/txpipeline/txsessionservice.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>

#include <QtTest>

#include <memory>

using namespace Core;
using Core::Internal::MScanTableService;
using Core::Internal::TxSessionService;
using Sweep::StepSweepPanel;

namespace {

void set(const char *name, const QVariant &value)
{
    PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->setValue(value);
}

} // namespace

// The carrier plan the step-sweep page hands to the TX session.
class TstStepSweepPanel : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;

    void openDevice()
    {
        auto *device = new CoreTest::FakeDevice(7);
        device->setPlayableCapabilities();
        QVERIFY(CoreTest::makeCurrentDevice(device));
        DeviceManager::stopStatusUpdates();
    }

private slots:
    void init() { m_services = std::make_unique<CoreTest::CoreServicesFixture>(); }
    void cleanup() { m_services.reset(); }

    void analogPlans_data()
    {
        QTest::addColumn<int>("sweepType");
        QTest::addColumn<int>("kind");
        QTest::newRow("frequency") << 0 << int(CarrierPlanKind::FScan);
        QTest::newRow("level") << 1 << int(CarrierPlanKind::LScan);
    }

    void analogPlans()
    {
        QFETCH(int, sweepType);
        StepSweepPanel panel;
        QVERIFY(!panel.fillCarrierPlanContext(nullptr));
        set("StepSweep_SweepType", sweepType);
        set("StepSweep_StartFreq", 1e9);
        set("StepSweep_StopFreq", 2e9);
        set("StepSweep_FreqStep", 1e7);
        set("StepSweep_StartLevel", -20.0);
        set("StepSweep_StopLevel", -19.0);
        set("StepSweep_LevelStep", 0.5);
        set("StepSweep_DwellTimeAnalog", 0.002);
        TxCarrierPlanContext carrier;
        carrier.points.append({1, 2, 3});
        carrier.submissionRevision = 9;
        QVERIFY(panel.fillCarrierPlanContext(&carrier));
        QTEST(int(carrier.kind), "kind");
        // Both trios, whatever the kind.
        QCOMPARE(carrier.startFrequency, 1e9);
        QCOMPARE(carrier.stopFrequency, 2e9);
        QCOMPARE(carrier.frequencyStep, 1e7);
        QCOMPARE(carrier.startLevel, -20.0);
        QCOMPARE(carrier.stopLevel, -19.0);
        QCOMPARE(carrier.levelStep, 0.5);
        QCOMPARE(carrier.dwellTime, 0.002);
        QVERIFY(carrier.points.isEmpty());
        QCOMPARE(carrier.submissionRevision, 0ull);
    }

    void listPlanComesFromTheSubmittedTable()
    {
        StepSweepPanel panel;
        set("StepSweep_SweepType", 2);
        QCOMPARE(int(panel.carrierPlanKind()), int(CarrierPlanKind::MScan));
        TxCarrierPlanContext carrier;
        QVERIFY(!panel.fillCarrierPlanContext(&carrier)); // nothing submitted
        QCOMPARE(int(carrier.kind), int(CarrierPlanKind::MScan));

        openDevice();
        MScanDraftSnapshot draft;
        draft.frequencies = {1e9, 2e9};
        draft.levels = {-10, -11};
        draft.dwellTimes = {0.01, 0.01};
        draft.rangeStop = 1;
        MScanTableService *mscan = MScanTableService::instance();
        QVERIFY(mscan->replaceDraft(draft));
        QVERIFY(mscan->prepareSubmittedSnapshot());
        QVERIFY(panel.fillCarrierPlanContext(&carrier));
        QCOMPARE(carrier.points, mscan->submitted().points);
    }

    void mainWindowProvidesThePlanToTheSession()
    {
        openDevice();
        TxSessionService *session = TxSessionService::instance();
        auto window = std::make_unique<Core::Internal::MainWindow>();
        set("StepSweep_StartFreq", 1.5e9);
        set("StepSweep_StopFreq", 2.5e9);
        set("StepSweep_FreqStep", 1e8);
        session->setCarrierPlan(CarrierPlanKind::FScan);
        set("RF", 1);
        session->requestRefresh();
        QTRY_VERIFY(session->appliedPipeline() == TxPipelineKind::SweepCw);
        QCOMPARE(session->appliedRequest().carrier.startFrequency, 1.5e9);
        QCOMPARE(session->appliedRequest().carrier.frequencyStep, 1e8);

        // Gone with the window.
        window.reset();
        CoreTest::WarningCapture log;
        session->requestRefresh();
        QTRY_VERIFY(log.contains(QStringLiteral("[TxPipelineBridge] Carrier context is incomplete for FScan")));
    }
};

QTEST_MAIN(TstStepSweepPanel)
#include "tst_stepsweeppanel.moc"
