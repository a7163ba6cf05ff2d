#include "fakedevice.h"
#include "messagecapture.h"
#include "signalwait.h"
#include "txrequests.h"

#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/devicefeatureids.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using namespace Core;
using CoreTest::FakeDevice;
using CoreTest::WarningCapture;

// Playback requests applied on the device I/O thread through the manager.
class TstTxPlaybackApply : public QObject
{
    Q_OBJECT

private:
    enum MemoryChange { AnotherDownload, MemoryCleared, LowPowerMute };

    std::unique_ptr<DeviceManager> m_manager;
    FakeDevice *m_device = nullptr;

    TxApplyRequest playback(const PlaybackPayload &payload, TxPipelineKind pipeline = TxPipelineKind::FixedPlayback) const
    {
        TxApplyRequest r = CoreTest::requestForCurrentDevice(pipeline, -20, 5);
        r.provider.providerKind = BasebandProviderKind::Playback;
        r.provider.providerDebugName = QStringLiteral("AM");
        r.provider.sampleRate = 5e7;
        r.provider.payload = payload;
        r.provider.payloadReady = payload.wordCount() != 0;
        r.provider.coreExecutable = true;
        return r;
    }

    TxApplyResult apply(const TxApplyRequest &request)
    {
        QSignalSpy applied(m_manager.get(), &DeviceManager::txApplyFinished);
        TxApplyJob job;
        job.request = request;
        job.enqueuedAtMs = QDateTime::currentMSecsSinceEpoch();
        if (!DeviceManager::submitTxApply(job) || !TestSupport::waitForSignals(applied))
            return {};
        return applied.at(0).at(0).value<TxApplyResult>();
    }

    static PlaybackPayload payloadOf(int words)
    {
        QVector<short> samples(words);
        for (int i = 0; i < words; ++i)
            samples[i] = short(i);
        return PlaybackPayload::fromOwnedData(std::move(samples), nullptr);
    }

    // A switch to the same open device publishes a new capability revision.
    void republishCapabilities()
    {
        QSignalSpy finished(m_manager.get(), &DeviceManager::deviceSwitchFinished);
        m_device->setOpenState(false);
        DeviceManager::setCurrentDevice(m_device);
        QVERIFY(TestSupport::waitForSignals(finished));
        DeviceManager::stopStatusUpdates();
    }

private slots:
    void init()
    {
        m_manager = std::make_unique<DeviceManager>();
        m_device = new FakeDevice(7);
        m_device->setPlayableCapabilities();
        QVERIFY(CoreTest::makeCurrentDevice(m_device));
        DeviceManager::stopStatusUpdates();
    }

    void cleanup() { m_manager.reset(); }

    void downloadThenReuse()
    {
        const PlaybackPayload payload = payloadOf(1000);
        const PlaybackPayload businessCopy = payload;
        m_device->clearCalls();
        TxApplyResult result = apply(playback(payload));
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(m_device->callNames(), QStringList({QStringLiteral("configuration"), QStringLiteral("downloadData"),
                                                      QStringLiteral("startPlayback")}));
        QVERIFY(!m_device->lastProfile().keepResidentWaveform); // memory cleared for the new waveform
        QCOMPARE(m_device->lastProfile().mode, FeatureIds::ModePlayFromRam);
        QCOMPARE(m_device->lastProfile().sampleRate, 5e7);
        QCOMPARE(m_device->lastCall(QStringLiteral("downloadData")).args, QVariantList({500u, 5e7, 0}));
        QCOMPARE(m_device->lastDownload().mid(995, 5), QVector<short>({995, 996, 997, 998, 999}));
        QCOMPARE(m_device->lastCall(QStringLiteral("startPlayback")).args, QVariantList({5, 0u, 0u}));
        QVERIFY(!businessCopy.hasStorage()); // freed for every holder
        QVERIFY(result.hasProfileWriteback);
        QCOMPARE(result.profile.triggerCount, 5);
        QCOMPARE(result.profile.sampleRate, 5e7);
        QCOMPARE(result.effectiveRequest.provider.payload, payload);
        QCOMPARE(result.effectiveRequest.common.rfPort, FeatureIds::RfPortStandard); // the device's default

        // The same payload again, now at another level: nothing moves.
        TxApplyRequest again = playback(businessCopy);
        again.common.level = -30;
        m_device->clearCalls();
        WarningCapture log;
        result = apply(again);
        QVERIFY2(result.success, qPrintable(result.error));
        QVERIFY(m_device->lastProfile().keepResidentWaveform);
        QCOMPARE(m_device->callCount(QStringLiteral("downloadData")), 0);
        QVERIFY(log.contains(QStringLiteral("Reuse device-resident Playback waveform: provider=\"AM\" payloadId=%1")
                                 .arg(payload.identity())));
    }

    void releasedPayloadAfterRevisionChangeNeedsMaterialization()
    {
        const PlaybackPayload payload = payloadOf(1000);
        QVERIFY(apply(playback(payload)).success);
        republishCapabilities();
        m_device->clearCalls();
        const TxApplyResult result = apply(playback(payload));
        QVERIFY(!result.success);
        QCOMPARE(result.failureReason, TxApplyFailureReason::PayloadMaterializationRequired);
        QCOMPARE(result.error, QStringLiteral("Playback payload must be materialized again"));
        QVERIFY(m_device->calls().isEmpty());
    }

    // The device's memory changed after the download, whatever changed it: the released
    // payload is asked for again instead of playing what the memory holds now.
    void memoryChangedSinceTheDownload_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("another download") << int(AnotherDownload);
        QTest::newRow("memory cleared") << int(MemoryCleared);
        QTest::newRow("Mute at low power") << int(LowPowerMute);
    }

    void memoryChangedSinceTheDownload()
    {
        QFETCH(int, change);
        const PlaybackPayload payload = payloadOf(1000);
        QVERIFY(apply(playback(payload)).success);
        switch (change) {
        case AnotherDownload: {
            const QVector<short> other(200, 7);
            QVERIFY(m_device->downloadData(other.constData(), 100, 5e7, 0, nullptr));
            break;
        }
        case MemoryCleared: {
            IDevice::Profile profile;
            profile.mode = FeatureIds::ModePlayFromRam;
            QVERIFY(m_device->configuration(profile, nullptr, nullptr));
            break;
        }
        default:
            m_device->setLowPower(true);
            QVERIFY(apply(CoreTest::requestForCurrentDevice(TxPipelineKind::Mute, -20, 5)).success);
            break;
        }
        m_device->clearCalls();
        const TxApplyResult result = apply(playback(payload));
        QVERIFY(!result.success);
        QCOMPARE(result.failureReason, TxApplyFailureReason::PayloadMaterializationRequired);
        QVERIFY(m_device->calls().isEmpty());
    }

    void centerOffset_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("deviceCenter");
        QTest::newRow("offset") << 1e6 << 2.401e9;
        QTest::newRow("nan") << std::nan("") << 2.4e9;
    }

    void centerOffset()
    {
        QFETCH(double, offset);
        QFETCH(double, deviceCenter);
        TxApplyRequest r = playback(payloadOf(1000));
        r.provider.centerOffset = offset;
        const TxApplyResult result = apply(r);
        QVERIFY(result.success);
        QCOMPARE(m_device->lastProfile().center, deviceCenter);
        QCOMPARE(result.profile.center, 2.4e9);
    }

    void phaseOneWithoutPayload()
    {
        TxApplyRequest r = playback(PlaybackPayload(), TxPipelineKind::SweepPlayback);
        r.carrier.kind = CarrierPlanKind::FScan;
        m_device->clearCalls();
        WarningCapture log;
        const TxApplyResult result = apply(r);
        QVERIFY(result.success);
        QCOMPARE(m_device->callNames(), QStringList{QStringLiteral("configuration")});
        QVERIFY(result.hasProfileWriteback);
        QVERIFY(log.contains(QStringLiteral("SweepPlayback(FScan) Phase 1 done |awaiting waveform from \"AM\"")));

        r.carrier.kind = CarrierPlanKind::Fixed;
        QVERIFY(!apply(r).success);
        QVERIFY(log.contains(QStringLiteral("SweepPlayback currently supports FScan/LScan/MScan only, got Fixed")));
    }

    void sweepPlaybackStartsWithRequestedValues()
    {
        TxApplyRequest r = playback(payloadOf(1000), TxPipelineKind::SweepPlayback);
        r.carrier.kind = CarrierPlanKind::LScan;
        r.carrier.startLevel = -40;
        r.carrier.stopLevel = -10;
        r.carrier.levelStep = 1;
        r.carrier.dwellTime = 0.002;
        m_device->setWriteback([](IDevice::Profile &p) { p.center = 2.5e9; });
        const TxApplyResult result = apply(r);
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(m_device->lastCall(QStringLiteral("startPlaybackLevelSweep")).args,
                 QVariantList({0u, 0u, -40.0, -10.0, 1.0, 2.4e9, 0.002, 5}));
        QVERIFY(result.hasCarrierWriteback);
        QVERIFY(result.carrier.kind == CarrierPlanKind::LScan);
    }

    void failedDownloadReleasesTheSamples()
    {
        const PlaybackPayload payload = payloadOf(1000);
        m_device->setFailure(QStringLiteral("downloadData"), QStringLiteral("bus timeout"));
        TxApplyResult result = apply(playback(payload));
        QVERIFY(!result.success);
        QCOMPARE(result.error, QStringLiteral("bus timeout"));
        QVERIFY(!payload.hasStorage());
        m_device->clearFailure(QStringLiteral("downloadData"));
        result = apply(playback(payload)); // not resident: generate again
        QCOMPARE(result.failureReason, TxApplyFailureReason::PayloadMaterializationRequired);
    }
};

QTEST_GUILESS_MAIN(TstTxPlaybackApply)
#include "tst_txplaybackapply.moc"
