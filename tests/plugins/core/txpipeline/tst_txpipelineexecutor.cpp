/*
 * Runs the pipeline executor against a fake device and checks what it refuses, what it sends and
 * what it keeps afterwards. A test opens the device through the manager, builds a request for it,
 * edits the request and calls requestApply(). The fake records the calls it gets and can be told
 * to fail or to answer with altered values, which the executor must carry into its current request
 * and signals. Opening must come before building the request, since the request takes the current
 * device's identity and revision.
 */
#include "fakedevice.h"
#include "messagecapture.h"
#include "txrequests.h"

#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/devicefeatureids.h>
#include <core/txpipeline/txpipelineexecutor.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Core;
using CoreTest::FakeDevice;
using CoreTest::FakeFeatureSpec;
using CoreTest::WarningCapture;

using RequestChange = std::function<void(Core::TxApplyRequest &, CoreTest::FakeDevice *)>;
// Lets rows carry an edit as a lambda. It receives the device too, so a row can alter the device
// state after the request was built.
Q_DECLARE_METATYPE(RequestChange)

class TstTxPipelineExecutor : public QObject
{
    Q_OBJECT

private:
    // Made anew for each test by init() and dropped by cleanup(), so no current device is carried
    // from one test to the next.
    std::unique_ptr<DeviceManager> m_manager;
    // A plain pointer for setting up and inspecting the fake; it is cleared together with the
    // manager and must not be used before openDevice().
    FakeDevice *m_device = nullptr;

    // The level of -10 and the trigger count of 3 come back in the expected profiles and sweep
    // arguments below.
    static TxApplyRequest request(TxPipelineKind pipeline)
    {
        return CoreTest::requestForCurrentDevice(pipeline, -10, 3);
    }

    // Makes a fake device with UID 7 current and waits for the switch to finish. Without an
    // argument it gets playable capabilities with a limit of 4096 bytes; a test passes its own to
    // try a device that reports unsupported ones.
    void openDevice(const DeviceCapabilities *caps = nullptr)
    {
        m_device = new FakeDevice(7);
        if (caps)
            m_device->setCapabilities(*caps);
        else
            m_device->setPlayableCapabilities(4096);
        // Reads the capabilities back so that only the alignment is changed. Eight bytes are four
        // 16-bit values, or two complex samples.
        DeviceCapabilities reported = m_device->capabilities();
        reported.playback.alignmentBytes = 8; // whole pairs of complex samples
        // Invalid capabilities stay just as the caller gave them.
        if (reported.valid)
            m_device->setCapabilities(reported);
        // The high-power port is listed but switched off, which is what
        // fixedCwNormalizesDisabledPort() relies on.
        m_device->setRfPortSpecs({FakeFeatureSpec(FeatureIds::RfPortStandard),
                                  FakeFeatureSpec(FeatureIds::RfPortHighPower, false)});
        m_device->setTriggerSourceSpecs({FakeFeatureSpec(FeatureIds::TriggerSourceBus),
                                         FakeFeatureSpec(FeatureIds::TriggerSourceExternal)});
        // The spy must exist before the device is set, or a signal sent at once would be missed.
        // QTRY_COMPARE keeps the event loop running while it waits.
        QSignalSpy finished(m_manager.get(), &DeviceManager::deviceSwitchFinished);
        DeviceManager::setCurrentDevice(m_device);
        QTRY_COMPARE(finished.count(), 1);
        // Drops the calls made while opening, so later counts cover only what the executor sends.
        m_device->clearCalls();
    }

private slots:
    void init()
    {
        // The manager comes first, as the static calls after it and in openDevice() act on the
        // current manager.
        m_manager = std::make_unique<DeviceManager>();
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        DeviceManager::stopStatusUpdates();
    }

    void cleanup()
    {
        m_manager.reset();
        m_device = nullptr;
    }

    void validation_data()
    {
        using Change = RequestChange;
        QTest::addColumn<int>("capsValid");
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("reason");

        // For the row whose fault lies in the capabilities and not in the request.
        const Change none = [](TxApplyRequest &, FakeDevice *) {};
        QTest::newRow("stale uid") << 1 << Change([](TxApplyRequest &r, FakeDevice *) { r.uid = 5; })
                                   << "Stale device UID: request=5 current=7" << 2;
        // The empty text means that only the reason is checked, because validation() skips the
        // message comparison for it.
        QTest::newRow("stale revision")
            << 1 << Change([](TxApplyRequest &r, FakeDevice *) { r.capabilityRevision += 1; }) << "" << 2;
        // The manager still has the device as current, but it is no longer open. This counts as
        // stale, reason 2, and not as unsupported, reason 1.
        QTest::newRow("closed device") << 1 << Change([](TxApplyRequest &, FakeDevice *d) { d->setOpenState(false); })
                                       << "No open device capability snapshot" << 2;
        QTest::newRow("invalid capabilities") << 0 << none << "Current device capabilities are unsupported" << 1;
        QTest::newRow("unsupported rate") << 1 << Change([](TxApplyRequest &r, FakeDevice *) {
            r.pipeline = TxPipelineKind::FixedPlayback;
            r.provider.sampleRate = 5e8;
        }) << "Playback sample rate is unsupported: 500000000.000 S/s" << 1;
        // Three values cannot form whole I/Q pairs, so the payload is refused as invalid before
        // its alignment matters.
        QTest::newRow("odd payload") << 1 << Change([](TxApplyRequest &r, FakeDevice *) {
            r.pipeline = TxPipelineKind::FixedPlayback;
            r.provider.sampleRate = 5e7;
            r.provider.payloadReady = true;
            r.provider.payload = PlaybackPayload::fromOwnedData(QVector<short>(3), nullptr);
        }) << "Playback payload or sample rate is invalid" << 1;
        // Six values are three whole complex samples, so the pair check passes, but 12 bytes are
        // not a multiple of 8.
        QTest::newRow("misaligned") << 1 << Change([](TxApplyRequest &r, FakeDevice *) {
            r.pipeline = TxPipelineKind::SweepPlayback;
            r.provider.sampleRate = 5e7;
            r.provider.payload = PlaybackPayload::fromOwnedData(QVector<short>(6), nullptr);
        }) << "Playback payload is not complex-sample aligned" << 1;
        // 4096 values of two bytes make 8192 bytes. That is a multiple of 8, so only the capacity
        // of 4096 bytes is exceeded.
        QTest::newRow("too large") << 1 << Change([](TxApplyRequest &r, FakeDevice *) {
            r.pipeline = TxPipelineKind::FixedPlayback;
            r.provider.sampleRate = 5e7;
            r.provider.payload = PlaybackPayload::fromOwnedData(QVector<short>(4096), nullptr);
        }) << "Playback payload exceeds device capacity: 8192 > 4096 bytes" << 1;
    }

    void validation()
    {
        using Change = RequestChange;
        QFETCH(int, capsValid);
        QFETCH(Change, change);
        QFETCH(QString, error);
        QFETCH(int, reason);
        DeviceCapabilities invalid;
        openDevice(capsValid ? nullptr : &invalid);

        TxPipelineExecutor executor;
        // Starts from a request that matches the open device, so the refusal comes from the row's
        // own change or from the invalid capabilities.
        TxApplyRequest r = request(TxPipelineKind::FixedCw);
        change(r, m_device);
        WarningCapture log;
        QVERIFY(!executor.requestApply(r));
        if (!error.isEmpty())
            QCOMPARE(executor.lastError(), error);
        QCOMPARE(int(executor.lastFailureReason()), reason);
        // Reason 2 and the stale flag must agree in both directions.
        QCOMPARE(executor.lastFailureWasStaleDevice(), reason == 2);
        QVERIFY(!executor.isActive());
        QVERIFY(log.contains(QStringLiteral("[TxPipelineExecutor] Reject request for pipeline ")));
        // A refused request must not reach the device at all, not even with its base
        // configuration.
        QCOMPARE(m_device->callCount(QStringLiteral("configuration")), 0);
    }

    void fixedCwNormalizesDisabledPort()
    {
        openDevice();
        TxPipelineExecutor executor;
        QSignalSpy profiles(&executor, &TxPipelineExecutor::deviceConfigurationDone);
        // The fake answers with -10.5 where -10 was asked, so a kept request can be told from a
        // read-back one.
        m_device->setWriteback([](IDevice::Profile &p) { p.level = -10.5; });
        TxApplyRequest r = request(TxPipelineKind::FixedCw);
        r.common.rfPort = FeatureIds::RfPortHighPower;
        r.common.triggerSource = FeatureIds::TriggerSourceXPps; // not offered: the default Bus
        WarningCapture log;
        QVERIFY(executor.requestApply(r));
        QVERIFY(log.contains(QStringLiteral("[TxPipelineExecutor] normalize rfPort from "
                                            "Kestrava.Device.Common.RfPort.HighPower to "
                                            "Kestrava.Device.Common.RfPort.Standard for current device")));
        QVERIFY(log.contains(QStringLiteral("[TxPipelineExecutor] FixedCw configured: center=2400000000 level=-10.5")));
        // This is the profile as sent, after both replacements: the disabled port became Standard
        // and the trigger source that is not offered became Bus.
        const IDevice::Profile sent = m_device->lastProfile();
        QCOMPARE(sent.rfPort, FeatureIds::RfPortStandard);
        QCOMPARE(sent.triggerSource, FeatureIds::TriggerSourceBus);
        QCOMPARE(sent.mode, FeatureIds::ModeContinuesWave);
        QCOMPARE(sent.triggerCount, 3);
        QCOMPARE(executor.currentRequest().common.rfPort, FeatureIds::RfPortStandard);
        // The kept request holds the level the device reported, not the one asked for, so readers
        // see what is in effect.
        QCOMPARE(executor.currentRequest().common.level, -10.5);
        // One apply gives one configuration signal.
        QCOMPARE(profiles.count(), 1);
        QVERIFY(executor.isActive());
    }

    // The failure is what the device said (the session names the page); without a device
    // text it is empty.
    void muteFailureNamesTheDeviceText()
    {
        openDevice();
        TxPipelineExecutor executor;
        m_device->setFailure(QStringLiteral("configuration"), QStringLiteral("bus error"));
        WarningCapture log;
        QVERIFY(!executor.requestApply(request(TxPipelineKind::Mute)));
        QCOMPARE(executor.lastError(), QStringLiteral("bus error"));
        QCOMPARE(int(executor.lastFailureReason()), 1);
        QVERIFY(log.contains(QStringLiteral("[TxPipelineExecutor] Mute failed: bus error")));
        QVERIFY(executor.isActive()); // validated, then failed
        QVERIFY(!executor.requestApply(request(TxPipelineKind::FixedStream)));
        // The earlier "bus error" must not linger: a later failure without a device text leaves
        // the error empty, while the reason still says it failed.
        QCOMPARE(executor.lastError(), QString());
        QCOMPARE(int(executor.lastFailureReason()), 1);
    }

    void sweepCwMScanWithoutPointsFails()
    {
        openDevice();
        TxPipelineExecutor executor;
        TxApplyRequest r = request(TxPipelineKind::SweepCw);
        r.carrier.kind = CarrierPlanKind::MScan;
        QVERIFY(!executor.requestApply(r));
        // The base configuration goes out first and succeeds; the missing points are noticed
        // before any list sweep call, so it stays the only call.
        QCOMPARE(m_device->callNames(), QStringList{QStringLiteral("configuration")});
    }

    void sweepCwWritebacks()
    {
        openDevice();
        TxPipelineExecutor executor;
        QSignalSpy carriers(&executor, &TxPipelineExecutor::sweepConfigurationDone);
        TxApplyRequest r = request(TxPipelineKind::SweepCw);
        r.carrier.kind = CarrierPlanKind::MScan;
        r.carrier.points = {{1e9, -10, 0.01}, {2e9, -20, 0.02}};
        // Returns three points where two were asked, with levels one below or so, to show both the
        // cutting and the taking over of values.
        m_device->setListSweepReadback({{1e9, -11, 0.01}, {2e9, -21, 0.02}, {3e9, -31, 0.03}});
        QVERIFY(executor.requestApply(r));
        const TxCarrierPlanContext c = carriers.at(0).at(0).value<TxCarrierPlanContext>();
        QCOMPARE(c.points.size(), 2); // cut to what was asked
        QCOMPARE(c.points.at(1).level, -21.0);
        QCOMPARE(executor.currentRequest().carrier.points.size(), 2);
        // The arguments recorded are the number of points, 2, and the trigger count, 3.
        QCOMPARE(m_device->lastCall(QStringLiteral("configureListSweep")).args, QVariantList({2, 3}));

        // FScan with a failing read-back still succeeds with the base read-back.
        r.carrier = TxCarrierPlanContext();
        r.carrier.kind = CarrierPlanKind::FScan;
        r.carrier.startFrequency = 1e9;
        r.carrier.stopFrequency = 2e9;
        r.carrier.frequencyStep = 1e8;
        r.carrier.dwellTime = 0.01;
        // The failure has no text of its own, so the log line below names the failed query
        // instead.
        m_device->setFailure(QStringLiteral("queryFrequencySweep"), QString());
        QSignalSpy profiles(&executor, &TxPipelineExecutor::deviceConfigurationDone);
        WarningCapture log;
        QVERIFY(executor.requestApply(r));
        QVERIFY(log.contains(QStringLiteral("[TxPipelineExecutor] SweepCw writeback query failed: getFrequencySweep failed")));
        QCOMPARE(profiles.count(), 1);
        // Still the single signal from the MScan apply: without a read-back there are no sweep
        // values to announce. The configuration signal above does come, from the base read-back.
        QCOMPARE(carriers.count(), 1);
        // The fourth value, -10.0, is the common level of the request, since a frequency sweep has
        // one level for all its steps.
        QCOMPARE(m_device->lastCall(QStringLiteral("configureFrequencySweep")).args,
                 QVariantList({1e9, 2e9, 1e8, -10.0, 0.01, 3}));

        // A device status other than 0 fails the sweep.
        m_device->setFailure(QStringLiteral("configureLevelSweep"), QStringLiteral("clamped"), 98);
        // The carrier keeps its frequency fields from before; only the kind decides that the level
        // sweep call is used, and that call now answers with status 98.
        r.carrier.kind = CarrierPlanKind::LScan;
        QVERIFY(!executor.requestApply(r));
        QVERIFY(log.contains(QStringLiteral("[TxPipelineExecutor] SweepCw sweep failed: result=98 clamped")));
    }

    void deactivate()
    {
        openDevice();
        TxPipelineExecutor executor;
        WarningCapture log;
        // Nothing was applied yet, so this must do nothing and log nothing.
        executor.deactivate();
        QVERIFY(log.lines().isEmpty());
        QVERIFY(executor.requestApply(request(TxPipelineKind::Mute)));
        // Drops the lines of the apply, so the list below holds only what deactivate() logs.
        log.clear();
        executor.deactivate();
        QCOMPARE(log.lines(), QStringList{QStringLiteral("[TxPipelineExecutor] Invalidate pipeline: Mute")});
        QVERIFY(!executor.isActive());
        // The kept request returns to its defaults, so nothing of the last apply can be taken for
        // current.
        QVERIFY(executor.currentRequest() == TxApplyRequest());
    }

    // CW applied, then the same request with the clock output on: its record alone goes
    // while the instrument holds what the apply left; otherwise the request goes in full.
    void aClockOutputChangeAloneSendsOnlyItsRecord_data()
    {
        QTest::addColumn<RequestChange>("change");
        QTest::addColumn<bool>("alone");
        QTest::newRow("the output as the apply left it") << RequestChange([](TxApplyRequest &, FakeDevice *) {}) << true;
        // A second difference besides the clock means the record alone would lose the new level of
        // -12, so the full request must go.
        QTest::newRow("the level edited too")
            << RequestChange([](TxApplyRequest &r, FakeDevice *) { r.common.level = -12; }) << false;
        // The request differs only in the clock, but the device's output is no longer as the apply
        // left it. Sending the record alone would leave RF off.
        QTest::newRow("the output changed since (a preset)") << RequestChange([](TxApplyRequest &, FakeDevice *device) {
            OutputAccount account = device->outputAccount();
            account.running = OutputAccount::Part::Off;
            account.rf = OutputAccount::Part::Off;
            device->setOutputAccount(account);
        }) << false;
    }
    void aClockOutputChangeAloneSendsOnlyItsRecord()
    {
        QFETCH(RequestChange, change);
        QFETCH(bool, alone);
        openDevice();
        TxPipelineExecutor executor;
        TxApplyRequest r = request(TxPipelineKind::FixedCw);
        QVERIFY(executor.requestApply(r));
        // Forgets the first apply, so the counts below belong to the second one.
        m_device->clearCalls();

        // Set before the row's change runs, so every row has the clock difference and adds its own
        // on top.
        r.common.systemClockOut = true;
        change(r, m_device);
        QVERIFY(executor.requestApply(r));
        // True only if no configuration was sent and exactly one clock record was. The rows
        // expecting false need just one of the two to fail, so they do not fix how a full apply
        // sends the clock.
        QCOMPARE(m_device->callCount(QStringLiteral("configuration")) == 0
                     && m_device->callCount(QStringLiteral("configureSystemClockOut")) == 1,
                 alone);
        // Whichever way was taken, the device must end up with the clock output on and the kept
        // request must say so.
        QVERIFY(m_device->heldReferenceClock().systemClockOut);
        QVERIFY(executor.currentRequest().common.systemClockOut);
    }
};

// Runs with a QCoreApplication and no GUI; its event loop is what QTRY_COMPARE in openDevice()
// needs to receive the switch signal.
QTEST_GUILESS_MAIN(TstTxPipelineExecutor)
#include "tst_txpipelineexecutor.moc"
