#include "deviceioturn.h"
#include "fakedevice.h"
#include "messagecapture.h"
#include "signalwait.h"
#include "txrequests.h"

#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/devicefeatureids.h>
#include <core/txpipeline/txpipelineruntime.h>

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Core;
using CoreTest::FakeDevice;
using CoreTest::WarningCapture;

namespace {

const QString Configure = QStringLiteral("configuration");

// Already in the form the executor normalises to, so its effective request equals it.
TxApplyRequest cw(double level)
{
    TxApplyRequest r = CoreTest::requestForCurrentDevice(TxPipelineKind::FixedCw, level, -1);
    r.common.triggerSource = FeatureIds::TriggerSourceBus;
    r.common.rfPort = FeatureIds::RfPortStandard;
    return r;
}

PlaybackPayload releasedPayload()
{
    PlaybackPayload payload = PlaybackPayload::fromOwnedData(QVector<short>(1000, 1), nullptr);
    payload.releaseStorage();
    return payload;
}

} // namespace

// The apply queue against a fake device on the real I/O thread. `configuration` waits on a
// gate, so a test decides when the job in flight completes.
class TstTxPipelineRuntime : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DeviceManager> m_manager;
    std::unique_ptr<TxPipelineRuntime> m_runtime;
    FakeDevice *m_device = nullptr;
    QSemaphore m_gate;

    // Lets the job on the device finish.
    void releaseOne() { m_gate.release(1); }

    void waitForConfigurations(int count) { QTRY_COMPARE(m_device->callCount(Configure), count); }

    QList<double> configuredLevels() const
    {
        QList<double> levels;
        for (const FakeDevice::Call &call : m_device->calls()) {
            if (call.name == Configure)
                levels.append(call.args.value(2).toDouble());
        }
        return levels;
    }

    // The answer the worker would give to the job of this generation.
    static TxApplyResult resultFor(quint64 generation, const TxApplyRequest &request, bool success,
                                   TxApplyFailureReason reason = TxApplyFailureReason::NoFailure)
    {
        TxApplyResult result;
        result.epoch = 1;
        result.generation = generation;
        result.request = request;
        result.effectiveRequest = request;
        result.success = success;
        result.failureReason = reason;
        return result;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<TxApplyRequest>();
        qRegisterMetaType<TxApplyResult>();
        qRegisterMetaType<IDevice::Profile>();
        qRegisterMetaType<TxCarrierPlanContext>();
    }

    void init()
    {
        m_manager = std::make_unique<DeviceManager>();
        m_device = new FakeDevice(7);
        m_device->setPlayableCapabilities();
        QVERIFY(CoreTest::makeCurrentDevice(m_device));
        DeviceManager::stopStatusUpdates();
        m_device->clearCalls();
        m_gate.acquire(m_gate.available()); // what the last cleanup left
        m_device->setGate(Configure, &m_gate);
        m_runtime = std::make_unique<TxPipelineRuntime>();
    }

    void cleanup()
    {
        m_runtime.reset();
        m_gate.release(1000);
        m_manager.reset();
    }

    void classification_data()
    {
        QTest::addColumn<TxPipelineKind>("pipeline");
        QTest::addColumn<CarrierPlanKind>("carrier");
        QTest::addColumn<bool>("coreExecutable");
        QTest::addColumn<bool>("coreManaged");
        QTest::addColumn<bool>("manageable");
        QTest::newRow("mute") << TxPipelineKind::Mute << CarrierPlanKind::Fixed << false << true << true;
        QTest::newRow("sweep cw") << TxPipelineKind::SweepCw << CarrierPlanKind::Fixed << false << true << true;
        QTest::newRow("playback") << TxPipelineKind::FixedPlayback << CarrierPlanKind::Fixed << true << true << true;
        QTest::newRow("playback not core") << TxPipelineKind::FixedPlayback << CarrierPlanKind::Fixed << false << true
                                           << false;
        QTest::newRow("sweep playback list") << TxPipelineKind::SweepPlayback << CarrierPlanKind::MScan << true
                                             << true << true;
        QTest::newRow("sweep playback fixed") << TxPipelineKind::SweepPlayback << CarrierPlanKind::Fixed << true
                                              << true << false;
        QTest::newRow("stream") << TxPipelineKind::FixedStream << CarrierPlanKind::Fixed << true << false << false;
        QTest::newRow("invalid") << TxPipelineKind::Invalid << CarrierPlanKind::Fixed << true << false << false;
    }

    void classification()
    {
        QFETCH(TxPipelineKind, pipeline);
        QFETCH(CarrierPlanKind, carrier);
        QFETCH(bool, coreExecutable);
        TxApplyRequest r;
        r.pipeline = pipeline;
        r.carrier.kind = carrier;
        r.provider.coreExecutable = coreExecutable;
        QTEST(TxPipelineRuntime::isCoreManaged(pipeline), "coreManaged");
        QTEST(TxPipelineRuntime::canManageRequest(r), "manageable");
    }

    // One job at a time, each exactly as asked: nothing is coalesced, queued behind the
    // one in flight or answered from a copy of what the hardware holds (the session decides).
    void oneJobAtATime()
    {
        QCOMPARE(int(m_runtime->currentPipeline()), int(TxPipelineKind::Invalid));
        QSignalSpy ended(m_runtime.get(), &TxPipelineRuntime::jobEnded);
        QSignalSpy state(m_runtime.get(), &TxPipelineRuntime::applyStateChanged);
        QSignalSpy idle(m_runtime.get(), &TxPipelineRuntime::applyQueueIdle);
        QVERIFY(m_runtime->requestApply(cw(-10), false));
        waitForConfigurations(1);
        QVERIFY(!m_runtime->requestApply(cw(-11), false));
        QVERIFY(!m_runtime->requestApply(cw(-10), true));
        QCOMPARE(int(m_runtime->currentPipeline()), int(TxPipelineKind::FixedCw)); // dispatched
        QVERIFY(!m_runtime->hasApplied());
        releaseOne();
        QVERIFY(TestSupport::waitForSignals(idle));
        QCOMPARE(ended.count(), 1);
        QVERIFY(ended.at(0).at(0).value<TxApplyResult>().success);
        QCOMPARE(state.count(), 1);
        QVERIFY(state.at(0).at(1).toBool());
        QVERIFY(m_runtime->hasApplied());
        QCOMPARE(m_runtime->currentRequest().common.level, -10.0);

        // The same request again is a job of its own.
        QVERIFY(m_runtime->requestApply(cw(-10), false));
        releaseOne();
        QVERIFY(TestSupport::waitForSignals(idle, 2));
        m_gate.release(10); // a configuration more would not wait
        QVERIFY(CoreTest::waitForDeviceIoTurn());
        QCOMPARE(configuredLevels(), QList<double>({-10, -10}));
    }

    void deactivateDropsTheLateResult()
    {
        {
            WarningCapture log;
            TxPipelineRuntime fresh;
            fresh.deactivate();
            QVERIFY(log.lines().isEmpty());
        }
        WarningCapture log;
        QSignalSpy idle(m_runtime.get(), &TxPipelineRuntime::applyQueueIdle);
        QSignalSpy ended(m_runtime.get(), &TxPipelineRuntime::jobEnded);
        QSignalSpy state(m_runtime.get(), &TxPipelineRuntime::applyStateChanged);
        m_runtime->requestApply(cw(-10), false);
        waitForConfigurations(1);
        m_runtime->deactivate();
        QVERIFY(log.contains(QStringLiteral("[TxApplyQueue] invalidated coordinator state: newEpoch=2 inFlight=yes")));
        QVERIFY(!m_runtime->isActive());
        QCOMPARE(int(m_runtime->currentPipeline()), int(TxPipelineKind::Invalid));
        releaseOne();
        QVERIFY(TestSupport::waitForSignals(idle));
        // Ended, successfully, and reported as nothing applied.
        QCOMPARE(ended.count(), 1);
        QVERIFY(ended.at(0).at(0).value<TxApplyResult>().success);
        QCOMPARE(state.count(), 0);
        QVERIFY(!m_runtime->hasApplied());
        QCOMPARE(int(m_runtime->currentPipeline()), int(TxPipelineKind::Invalid));
    }

    void materializationIgnoresTheReleasedPayloadUntilANewOne()
    {
        TxApplyRequest r = CoreTest::requestForCurrentDevice(TxPipelineKind::FixedPlayback, -10, -1);
        r.provider.providerDebugName = QStringLiteral("AM");
        r.provider.coreExecutable = true;
        r.provider.payload = releasedPayload();
        QSignalSpy materialize(m_runtime.get(), &TxPipelineRuntime::playbackPayloadMaterializationRequired);
        QSignalSpy idle(m_runtime.get(), &TxPipelineRuntime::applyQueueIdle);
        WarningCapture log;
        m_runtime->requestApply(r, false);
        emit m_manager->txApplyFinished(
            resultFor(1, r, false, TxApplyFailureReason::PayloadMaterializationRequired));
        QCOMPARE(materialize.count(), 1);
        QCOMPARE(materialize.at(0).at(0).value<TxApplyRequest>(), r);
        QCOMPARE(idle.count(), 1);
        QVERIFY(log.contains(QStringLiteral("request playback payload materialization: epoch=1 generation=1 "
                                            "provider=\"AM\" payloadId=%1")
                                 .arg(r.provider.payload.identity())));

        m_runtime->requestApply(r, true);
        QVERIFY(log.contains(QStringLiteral("released payload snapshot ignored while awaiting materialization: "
                                            "epoch=1 provider=\"AM\" payloadId=%1")
                                 .arg(r.provider.payload.identity())));
        QVERIFY(!m_runtime->isApplyInFlight());

        r.provider.payload = PlaybackPayload::fromOwnedData(QVector<short>(1000, 2), nullptr);
        m_runtime->requestApply(r, false);
        QVERIFY(m_runtime->isApplyInFlight());
    }

    void resultForAnotherDeviceChangesNothing()
    {
        QSignalSpy ended(m_runtime.get(), &TxPipelineRuntime::jobEnded);
        QSignalSpy state(m_runtime.get(), &TxPipelineRuntime::applyStateChanged);
        const TxApplyRequest r = cw(-10);
        m_runtime->requestApply(r, false);
        TxApplyResult result = resultFor(1, r, true);
        result.effectiveRequest.uid = 99;
        emit m_manager->txApplyFinished(result);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(state.count(), 0);
        QVERIFY(!m_runtime->hasApplied());

        // Nothing was taken for this device: the same request runs again.
        m_runtime->requestApply(r, false);
        QVERIFY(m_runtime->isApplyInFlight());
        // The first job reaches the device late: its end, queued before the second job
        // reaches the device, matches nothing and ends nothing.
        releaseOne();
        waitForConfigurations(2);
        QCoreApplication::processEvents();
        QCOMPARE(ended.count(), 1);
        QCOMPARE(state.count(), 0);
        QVERIFY(m_runtime->isApplyInFlight());
    }

    // A fallback apply answered for the device that was lost is owed: once the instrument
    // is back, the same request runs, it is not taken for one already carried out.
    void requestAnsweredForALostDeviceRunsAgain()
    {
        const TxApplyRequest r = cw(-10);
        m_runtime->requestApply(r, false);
        TxApplyResult result = resultFor(1, r, false, TxApplyFailureReason::ApplyFailed);
        result.effectiveRequest.uid = 99;
        emit m_manager->txApplyFinished(result);
        QVERIFY(!m_runtime->isApplyInFlight());
        m_runtime->requestApply(r, false);
        QVERIFY(m_runtime->isApplyInFlight());
    }

    // A failure ends the job like any other, reported once with its text; the applied
    // request stays the last one that succeeded, and the same request asked again runs
    // again.
    void aFailedRequestIsReportedAndRunsAgain()
    {
        QSignalSpy ended(m_runtime.get(), &TxPipelineRuntime::jobEnded);
        QSignalSpy state(m_runtime.get(), &TxPipelineRuntime::applyStateChanged);
        QSignalSpy done(m_runtime.get(), &TxPipelineRuntime::deviceConfigurationDone);
        QSignalSpy sweep(m_runtime.get(), &TxPipelineRuntime::sweepConfigurationDone);
        const TxApplyRequest taken = cw(-12);
        m_runtime->requestApply(taken, false);
        TxApplyResult success = resultFor(1, taken, true);
        success.hasProfileWriteback = true;
        success.profile.level = -12;
        emit m_manager->txApplyFinished(success);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).value<IDevice::Profile>().level, -12.0);
        QCOMPARE(sweep.count(), 0); // no carrier read back

        const TxApplyRequest r = cw(-10);
        m_runtime->requestApply(r, false);
        emit m_manager->txApplyFinished(resultFor(2, r, false, TxApplyFailureReason::ApplyFailed));
        QCOMPARE(ended.count(), 2);
        QVERIFY(!ended.at(1).at(0).value<TxApplyResult>().success);
        QCOMPARE(done.count(), 2);
        QCOMPARE(done.at(1).at(1).toString(), QStringLiteral("TX apply failed"));
        QCOMPARE(state.count(), 2);
        QVERIFY(!state.at(1).at(1).toBool());
        QCOMPARE(state.at(1).at(0).value<TxApplyRequest>(), r);
        QCOMPARE(m_runtime->currentRequest(), taken);
        m_runtime->requestApply(r, false);
        QVERIFY(m_runtime->isApplyInFlight());
    }

    // Every end names the caller's number of its request, a stale one too.
    void everyEndNamesItsRequest()
    {
        QList<quint64> ended;
        connect(m_runtime.get(), &TxPipelineRuntime::jobEnded, this,
                [&ended](const TxApplyResult &result) { ended << result.number; });
        const TxApplyRequest r = cw(-10);
        m_runtime->requestApply(r, false, 7);
        TxApplyResult first = resultFor(1, r, true);
        first.number = 7;
        emit m_manager->txApplyFinished(first);
        QCOMPARE(ended, QList<quint64>{7});

        m_runtime->requestApply(cw(-12), false, 9);
        QVERIFY(m_runtime->isApplyInFlight());
        m_runtime->deactivate();
        TxApplyResult stale = resultFor(2, cw(-12), true);
        stale.number = 9;
        emit m_manager->txApplyFinished(stale);
        QCOMPARE(ended, (QList<quint64>{7, 9}));
    }

    void refusedSubmitIsReportedOnTheNextTurn()
    {
        m_runtime.reset();
        m_manager.reset(); // without a manager nothing can be queued
        TxPipelineRuntime runtime;
        QSignalSpy idle(&runtime, &TxPipelineRuntime::applyQueueIdle);
        QSignalSpy ended(&runtime, &TxPipelineRuntime::jobEnded);
        QSignalSpy state(&runtime, &TxPipelineRuntime::applyStateChanged);
        QVERIFY(runtime.requestApply(TxApplyRequest(), false));
        QVERIFY(runtime.isApplyInFlight());
        QCOMPARE(ended.count(), 0);
        QVERIFY(TestSupport::waitForSignals(idle, 1, 1000));
        QCOMPARE(ended.count(), 1);
        const TxApplyResult result = ended.at(0).at(0).value<TxApplyResult>();
        QVERIFY(!result.success);
        QCOMPARE(result.error, QStringLiteral("Failed to queue TX apply on the device I/O worker"));
        QCOMPARE(state.count(), 0); // no device: not the current one's
        QVERIFY(!runtime.isApplyInFlight());
    }
};

QTEST_GUILESS_MAIN(TstTxPipelineRuntime)
#include "tst_txpipelineruntime.moc"
