#include "coreservicesfixture.h"
#include "fakedevice.h"
#include "messagecapture.h"
#include "recordingbusiness.h"
#include "signalwait.h"

#include <core/businesses/businessmanager.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/devicefeatureids.h>
#include <core/txpipeline/applytracker.h>
#include <core/txpipeline/iplaybackbusiness.h>
#include <core/txpipeline/txpipelineruntime.h>
#include <core/txpipeline/txsessionservice.h>

#include <business/externalpropertymapping.h>
#include <business/iproperty.h>
#include <business/propertymanager.h>

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace Core;
using Core::Internal::TxSessionService;
using CoreTest::FakeDevice;
using CoreTest::userSets;
using CoreTest::WarningCapture;

namespace {

const QString Configure = QStringLiteral("configuration");

int countLines(const WarningCapture &log, const QString &fragment)
{
    int n = 0;
    for (const QString &line : log.lines())
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

// Configures the device itself and takes the request the session hands over.
class StreamingBusiness : public CoreTest::RecordingBusiness
{
public:
    StreamingBusiness() : RecordingBusiness(QStringLiteral("Streaming")) {}
    BasebandProviderKind providerKind() const override { return BasebandProviderKind::Streaming; }
    BasebandProviderCapabilities providerCapabilities() const override { return {true, false, true}; }
    void setBridgedApplyRequest(const TxApplyRequest &request) override { bridged.append(request); }
    QList<TxApplyRequest> bridged;
};

// A bridged business whose configurations a test begins and ends by hand, in any order.
class ConfiguringBusiness : public StreamingBusiness
{
public:
    bool reportsBridgedApply() const override { return true; }
    void bridgedApplyRefused(const QString &error, bool) override { refusals << error; }
    DeviceConfigurationStamp begin() const { return beginDeviceConfiguration(); }
    void end(const DeviceConfigurationStamp &stamp, double readBackCenter, bool ok)
    {
        end(stamp, readBackCenter, ok ? ApplyStatus::Done : ApplyStatus::NoAnswer);
    }
    void end(const DeviceConfigurationStamp &stamp, double readBackCenter, ApplyStatus status,
             CarrierOutcome carrier = CarrierOutcome::Unknown)
    {
        IDevice::Profile readBack;
        getCurrentProfile(&readBack);
        readBack.center = readBackCenter;
        endDeviceConfiguration(stamp, readBack,
                               status == ApplyStatus::Done ? QString() : QString::fromLatin1(toString(status)),
                               status, carrier);
    }
    QStringList refusals;
};

class PlaybackBusiness : public IPlaybackBusiness
{
public:
    explicit PlaybackBusiness(const QString &name) : m_name(name) {}
    QString name() const override { return m_name; }
    void requestGenerateData() override { ++generateRequests; }
    int generateRequests = 0;

private:
    QString m_name;
};

} // namespace

// The session on top of the start-up services, with a fake device current on the real
// device I/O thread.
class TstTxSessionService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
    FakeDevice *m_device = nullptr;
    QSemaphore m_gate;

    static TxSessionService *session() { return TxSessionService::instance(); }

    void waitForApplied(TxPipelineKind pipeline)
    {
        QTRY_VERIFY(session()->hasAppliedRequest() && session()->appliedPipeline() == pipeline);
    }

    // The current device published again, now with these carrier capabilities.
    void republish(const TxCarrierCapabilities &carrier)
    {
        DeviceCapabilities caps = m_device->capabilities();
        caps.carrier = carrier;
        m_device->setCapabilities(caps);
        QSignalSpy finished(DeviceManager::instance(), &DeviceManager::deviceSwitchFinished);
        m_device->setOpenState(false);
        DeviceManager::setCurrentDevice(m_device);
        QVERIFY(TestSupport::waitForSignals(finished));
        DeviceManager::stopStatusUpdates();
        waitForApplied(TxPipelineKind::Mute);
    }

    // RF on refused every time and told; the put-back (RF off) refused once, its retry held
    // at the device. What is told lands in `said` while `listening` lives.
    void holdThePutBacksRetry(QObject *listening, QStringList *said)
    {
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        for (IBusiness *teller : {BusinessManager::continuesWaveBusiness(), BusinessManager::muteBusiness()})
            connect(teller, &IBusiness::errorOccored, listening, [said](const QString &text) { *said << text; });
        m_device->setFailure(Configure, QStringLiteral("refused"), FakeDevice::RefusedStatus);
        m_device->setGate(Configure, &m_gate);
        const int before = m_device->callCount(Configure);
        userSets("RF", 1);
        m_gate.release(3); // RF on, its retry, the put-back's first try
        QTRY_COMPARE(m_device->callCount(Configure), before + 4);
        QCOMPARE(said->size(), 1);
    }

    // RF and MOD on with the business selected: the session hands it the request.
    void bridge(ConfiguringBusiness *business)
    {
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::FixedCw);
        BusinessManager::registerBusiness(business);
        session()->setSelectedBusiness(business);
        userSets("Mod", 1);
        QTRY_VERIFY(business->isActive());
    }

private slots:
    void initTestCase() { qRegisterMetaType<TxRmsPowerDisplay>(); }

    void init()
    {
        m_services = std::make_unique<CoreTest::CoreServicesFixture>();
        m_services->services()->start();
        QVERIFY(session());
        QCOMPARE(session()->parent(), m_services->services());
        QVERIFY(BusinessManager::muteBusiness()->isActive());
        m_device = new FakeDevice(7);
        m_device->setPlayableCapabilities();
        QVERIFY(CoreTest::makeCurrentDevice(m_device));
        DeviceManager::stopStatusUpdates();
        // The ready device is configured at once: RF is off.
        waitForApplied(TxPipelineKind::Mute);
        QVERIFY(!BusinessManager::activedBusiness());
        m_gate.acquire(m_gate.available());
    }

    void cleanup()
    {
        TxSessionService::setRefusedApplyRetryDelayMs(2000);
        m_gate.release(1000);
        m_services.reset();
    }

    // CW configures the device on the device I/O thread; each end, a refusal included,
    // reaches an apply tracker with the number of the request it read, and a failure tells
    // the window nothing itself (no deviceConfigurationEnd).
    void cwResultsReachTheTracker_data()
    {
        QTest::addColumn<bool>("refusing");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("taken") << false << QStringList{"record"};
        QTest::newRow("refused twice") << true << QStringList{"retry", "tell"};
    }
    void cwResultsReachTheTracker()
    {
        QFETCH(bool, refusing);
        QFETCH(QStringList, steps);
        IBusiness *cw = BusinessManager::continuesWaveBusiness();
        if (refusing)
            m_device->setFailure(Configure, QStringLiteral("refused"));
        ApplyTracker tracker;
        QStringList taken;
        QSignalSpy ends(cw, &IBusiness::deviceConfigurationEnd);
        const QMetaObject::Connection connection = connect(
            cw, &IBusiness::bridgedApplyEnded, this, [&](quint64 number, ApplyStatus status, const QString &, CarrierOutcome) {
                const ApplyTracker::Step step = tracker.report(number, status);
                taken << (step == ApplyTracker::Step::Record       ? "record"
                          : step == ApplyTracker::Step::RetryLater  ? "retry"
                          : step == ApplyTracker::Step::TellRefusal ? "tell"
                                                                    : "other");
                if (step == ApplyTracker::Step::RetryLater) {
                    cw->handBridgedApplyRequest(tracker.handAgain(), TxApplyRequest());
                    cw->onDeviceProfileChanged();
                }
            });
        const int before = m_device->calls().size();
        cw->handBridgedApplyRequest(tracker.hand(), TxApplyRequest());
        cw->setActive(true);
        QTRY_COMPARE(taken, steps);
        disconnect(connection);
        cw->setActive(false);
        QCOMPARE(ends.count(), refusing ? 0 : 1);
        QCOMPARE(toString(tracker.state()),
                 toString(refusing ? ApplyTracker::State::Refused : ApplyTracker::State::Idle));
        const QList<FakeDevice::Call> calls = m_device->calls().mid(before);
        QCOMPARE(int(std::count_if(calls.begin(), calls.end(), [](const FakeDevice::Call &call) {
                     return call.name == Configure && call.thread != qApp->thread();
                 })),
                 steps.size());
    }

    // A refused request goes out again only by the tracker's steps: a refresh asking for the
    // same settings while the retry waits for its delay, or once the refusal was told,
    // sends nothing.
    void aRefreshSendsNoRefusedRequestAgain_data()
    {
        QTest::addColumn<bool>("switchingOff");
        QTest::addColumn<int>("retryDelayMs");
        QTest::addColumn<QString>("waitFor");
        QTest::newRow("while the retry waits") << false << 600000 << "refused; trying again";
        QTest::newRow("once the refusal is told") << true << 0 << "refused again by an answering instrument";
    }
    void aRefreshSendsNoRefusedRequestAgain()
    {
        QFETCH(bool, switchingOff);
        QFETCH(int, retryDelayMs);
        QFETCH(QString, waitFor);
        if (switchingOff) {
            userSets("RF", 1);
            waitForApplied(TxPipelineKind::FixedCw);
        }
        TxSessionService::setRefusedApplyRetryDelayMs(retryDelayMs);
        m_device->setFailure(Configure, QStringLiteral("refused"));
        WarningCapture log;
        userSets("RF", switchingOff ? 0 : 1);
        QTRY_VERIFY(log.contains(waitFor));
        const int tries = countLines(log, QStringLiteral("[TxApplyQueue] dispatch:"));

        session()->requestRefresh();
        bool turned = false; // after the refresh's own turn
        QTimer::singleShot(0, this, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        QCOMPARE(countLines(log, QStringLiteral("[TxApplyQueue] dispatch:")), tries);
    }

    // The start-up Mute is handed a request like any other: refused, it is tried once more
    // and told.
    void aRefusedStartUpMuteIsTold()
    {
        // Nothing known of what the instrument holds, as at start-up.
        session()->setUpdatesSuspended(true);
        session()->setUpdatesSuspended(false);
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        m_device->setFailure(Configure, QStringLiteral("refused"));
        QSignalSpy told(BusinessManager::muteBusiness(), &IBusiness::errorOccored);
        const int before = m_device->callCount(Configure);
        session()->startMuted();
        QTRY_COMPARE(told.count(), 1);
        QVERIFY2(told.first().first().toString().startsWith(
                     QStringLiteral("RF stays off; the instrument did not take the output settings: ")),
                 qPrintable(told.first().first().toString()));
        QCOMPARE(m_device->callCount(Configure) - before, 2);
    }

    // A configuration refused after its carrier went in (the output record refused, with
    // RF on, or RF off refused): the instrument holds the new carrier under the output it
    // kept. The RMS display shows that output at it, and a later refused carrier puts the
    // window back to it, not to the carrier applied before. Where the output could not run
    // again, RF and the RMS display read off, and the RF off that follows, refused as well,
    // is not told again nor taken for the later refusal, also where that refusal overtakes
    // the RF off's retry.
    void aCarrierTakenBeforeARefusalIsHeld_data()
    {
        QTest::addColumn<bool>("switchingOff");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("overtaken");
        QTest::newRow("RF on, level edit") << false << false << false;
        QTest::newRow("RF off refused, level edit") << true << false << false;
        QTest::newRow("RF on, level edit, the output stopped") << false << true << false;
        QTest::newRow("RF on, level edit, the output stopped, overtaken") << false << true << true;
    }
    void aCarrierTakenBeforeARefusalIsHeld()
    {
        QFETCH(bool, switchingOff);
        QFETCH(bool, stopped);
        QFETCH(bool, overtaken);
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        const double center = Internal::CommonDeviceProfile::center();
        const double taken = Internal::CommonDeviceProfile::level() + 6;
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::FixedCw);
        QStringList said;
        QObject listening; // the connections end with the row
        for (IBusiness *teller : {BusinessManager::continuesWaveBusiness(), BusinessManager::muteBusiness()})
            connect(teller, &IBusiness::errorOccored, &listening, [&said](const QString &text) { said << text; });
        const auto told = [&said] { return said.size(); };
        m_device->setFailure(Configure, QStringLiteral("refused"), FakeDevice::RefusedAfterCarrierStatus);
        if (switchingOff) {
            userSets("RF", 0);
            QTRY_COMPARE(told(), 1);
            QVERIFY(session()->rfOffRefused());
        }
        QSignalSpy rms(session(), &TxSessionService::rmsPowerDisplayChanged);
        const int before = told();
        if (stopped)
            m_device->setFailure(Configure, QStringLiteral("refused"), FakeDevice::StoppedAfterCarrierStatus);
        WarningCapture log;
        if (overtaken)
            m_device->setGate(Configure, &m_gate);
        userSets("Level", taken);
        if (overtaken)
            m_gate.release(2); // the edit and its retry
        QTRY_COMPARE(told(), before + 1);
        QCOMPARE(m_device->lastProfile().level, taken);
        QVERIFY(!rms.isEmpty());
        const TxRmsPowerDisplay display = rms.last().at(0).value<TxRmsPowerDisplay>();
        QCOMPARE(display.valid, !stopped);
        if (stopped) {
            QVERIFY2(said.last().startsWith(QStringLiteral("The output stopped; RF and modulation are off: ")),
                     qPrintable(said.last()));
            QVERIFY(!PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toBool());
            if (overtaken) {
                // The RF off's retry waits while the user edits the frequency.
                TxSessionService::setRefusedApplyRetryDelayMs(600000);
                m_gate.release(1);
                QTRY_VERIFY(log.contains(QStringLiteral("Apply of Mute refused; trying again")));
                TxSessionService::setRefusedApplyRetryDelayMs(0);
                m_gate.release(1000);
            } else {
                QTRY_VERIFY(log.contains(QStringLiteral("Apply of Mute refused again by an answering instrument")));
            }
            QCOMPARE(told(), before + 1);
        } else {
            QCOMPARE(display.rmsPowerDbm, taken);
        }

        m_device->setFailure(Configure, QStringLiteral("refused"), FakeDevice::RefusedStatus);
        userSets("Center", 3.2e9);
        QTRY_COMPARE(told(), before + 2);
        QVERIFY2(said.last().startsWith(QStringLiteral("The instrument refused the frequency 3.2 GHz; it keeps ")),
                 qPrintable(said.join(QStringLiteral(" | "))));
        QCOMPARE(Internal::CommonDeviceProfile::center(), center);
        QCOMPARE(Internal::CommonDeviceProfile::level(), taken);
    }

    // The same for a business that configures the device itself: its refused end that took
    // the carrier is what a later refused carrier comes back to.
    void aBusinessEndThatTookTheCarrierIsHeld()
    {
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        ConfiguringBusiness business;
        bridge(&business);
        const double center = Internal::CommonDeviceProfile::center();
        business.end(business.begin(), center, ApplyStatus::Done);
        QVERIFY(session()->hasAppliedRequest());
        const double taken = Internal::CommonDeviceProfile::level() + 6;
        QSignalSpy told(BusinessManager::continuesWaveBusiness(), &IBusiness::errorOccored);

        int handed = business.bridged.size();
        userSets("Level", taken);
        QTRY_COMPARE(business.bridged.size(), handed + 1);
        business.end(business.begin(), center, ApplyStatus::Refused, CarrierOutcome::Taken);
        QTRY_COMPARE(business.bridged.size(), handed + 2); // its one retry

        // A frequency edit overtakes the retry; the instrument refuses it twice.
        handed = business.bridged.size();
        userSets("Center", 3.2e9);
        QTRY_COMPARE(business.bridged.size(), handed + 1);
        business.end(business.begin(), center, ApplyStatus::Refused, CarrierOutcome::Refused);
        QTRY_COMPARE(business.bridged.size(), handed + 2);
        business.end(business.begin(), center, ApplyStatus::Refused, CarrierOutcome::Refused);
        QTRY_COMPARE(told.count(), 1);
        const QString said = told.first().first().toString();
        QVERIFY2(said.startsWith(QStringLiteral("The instrument refused the frequency 3.2 GHz; it keeps ")), qPrintable(said));
        QCOMPARE(Internal::CommonDeviceProfile::center(), center);
        QCOMPARE(Internal::CommonDeviceProfile::level(), taken);
        QVERIFY(business.refusals.isEmpty());
        BusinessManager::unregisterBusiness(&business);
    }

    // What the exit's question and switch-off go by: the output may be on from an RF on
    // under way, through the one held, until an off is taken; an off under way or refused
    // leaves it so.
    void theOutputMayBeOnUntilAnOffIsTaken()
    {
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        QVERIFY(!session()->outputMayBeOn());
        m_device->setGate(Configure, &m_gate);
        const auto configures = [this](int rf, int calls) {
            const int before = m_device->callCount(Configure);
            userSets("RF", rf);
            QTRY_COMPARE(m_device->callCount(Configure), before + 1);
            QVERIFY(session()->outputMayBeOn()); // under way
            m_gate.release(calls);
        };
        configures(1, 1);
        waitForApplied(TxPipelineKind::FixedCw);
        QVERIFY(session()->outputMayBeOn());
        configures(0, 1);
        waitForApplied(TxPipelineKind::Mute);
        QVERIFY(!session()->outputMayBeOn());

        configures(1, 1);
        waitForApplied(TxPipelineKind::FixedCw);
        m_device->setFailure(Configure, QStringLiteral("refused"), FakeDevice::RefusedStatus);
        configures(0, 2); // the off and its retry
        QTRY_VERIFY(session()->rfOffRefused());
        QVERIFY(session()->outputMayBeOn());
    }

    void rfOnReachesTheDeviceAsFixedCw()
    {
        QThread *resultThread = nullptr;
        connect(DeviceManager::instance(), &DeviceManager::txApplyFinished, this,
                [&] { resultThread = QThread::currentThread(); }, Qt::DirectConnection);
        QSignalSpy rms(session(), &TxSessionService::rmsPowerDisplayChanged);
        userSets("Center", 2.5e9);
        userSets("Level", -7.5);
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::FixedCw);
        const IDevice::Profile profile = m_device->lastProfile();
        QCOMPARE(profile.mode, FeatureIds::ModeContinuesWave);
        QCOMPARE(profile.center, 2.5e9);
        QCOMPARE(profile.level, -7.5);
        QCOMPARE(resultThread, qApp->thread());
        QCOMPARE(session()->appliedRequest().common.center, 2.5e9);
        QVERIFY(rms.count() >= 1);
        const TxRmsPowerDisplay display = rms.last().at(0).value<TxRmsPowerDisplay>();
        QVERIFY(display.valid);
        QCOMPARE(display.rmsPowerDbm, -7.5);
    }

    void changesInOneTurnGiveOneRequest()
    {
        WarningCapture log;
        userSets("RF", 1);
        userSets("Center", 3e9);
        session()->requestRefresh();
        QTRY_VERIFY(session()->appliedPipeline() == TxPipelineKind::FixedCw);
        QTest::qWait(50);
        QCOMPARE(countLines(log, QStringLiteral("[TxApplyQueue] dispatch:")), 1);
        QCOMPARE(session()->appliedRequest().common.center, 3e9);
    }

    void suspendedChangesWaitForOneRefresh()
    {
        WarningCapture log;
        session()->setUpdatesSuspended(true);
        QVERIFY(log.contains(QStringLiteral("[TxApplyQueue] invalidated coordinator state")));
        userSets("RF", 1);
        session()->requestRefresh();
        session()->requestRefresh();
        QTest::qWait(50);
        QCOMPARE(countLines(log, QStringLiteral("[TxApplyQueue] dispatch:")), 0);
        session()->setUpdatesSuspended(false);
        waitForApplied(TxPipelineKind::FixedCw);
        QTest::qWait(50);
        QCOMPARE(countLines(log, QStringLiteral("[TxApplyQueue] dispatch:")), 1);
    }

    void streamingTakesTheDirectPath()
    {
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::FixedCw);
        BusinessManager::continuesWaveBusiness()->setActive(true);
        StreamingBusiness streaming;
        BusinessManager::registerBusiness(&streaming);
        session()->setSelectedBusiness(&streaming);
        QSignalSpy rms(session(), &TxSessionService::rmsPowerDisplayChanged);
        WarningCapture log;
        userSets("Mod", 1);
        QTRY_VERIFY(streaming.isActive());
        QCOMPARE(int(session()->appliedPipeline()), int(TxPipelineKind::FixedStream));
        QVERIFY(log.contains(QStringLiteral("[TxPipelineBridge] Exit pipeline: FixedCw  LegacyTarget:\"CW\"")));
        QVERIFY(log.contains(QStringLiteral("[TxPipelineBridge] Enter pipeline: FixedStream  LegacyTarget:\"Streaming\"")));
        QVERIFY(log.contains(QStringLiteral("[TxApplyQueue] invalidated coordinator state")));
        QVERIFY(!BusinessManager::continuesWaveBusiness()->isActive());
        QVERIFY(!streaming.bridged.isEmpty());
        QCOMPARE(int(streaming.bridged.last().pipeline), int(TxPipelineKind::FixedStream));
        QCOMPARE(rms.count(), 1);
        QVERIFY(!rms.at(0).at(0).value<TxRmsPowerDisplay>().valid);

        // Nothing changed: a refresh neither hands the request over again nor reactivates.
        const int handed = streaming.bridged.size();
        const int starts = streaming.startCount;
        session()->requestRefresh();
        QTest::qWait(50);
        QCOMPARE(streaming.bridged.size(), handed);
        QCOMPARE(streaming.startCount, starts);
        BusinessManager::unregisterBusiness(&streaming);
    }

    // Two edits A then B while a business configures the device itself: only B's own end
    // records B, an end of A never does, and A's read-back never overwrites B in the window.
    // The instrument's read-back is 0.5 Hz off what was asked, so a written one shows.
    void eachConfigurationEndRecordsOnlyItsOwnRequest_data()
    {
        QTest::addColumn<bool>("aEndsBeforeB");
        QTest::addColumn<bool>("aSucceeds");
        QTest::addColumn<bool>("bSucceeds");
        QTest::newRow("A succeeds, then B fails") << true << true << false;
        QTest::newRow("A fails, then B succeeds") << true << false << true;
        QTest::newRow("both succeed") << true << true << true;
        QTest::newRow("A succeeds after B was handed") << false << true << true;
        QTest::newRow("A fails after B was handed") << false << false << true;
        QTest::newRow("A succeeds after B was handed, B fails") << false << true << false;
    }
    void eachConfigurationEndRecordsOnlyItsOwnRequest()
    {
        QFETCH(bool, aEndsBeforeB);
        QFETCH(bool, aSucceeds);
        QFETCH(bool, bSucceeds);
        constexpr double A = 1.6e9;
        constexpr double B = 2.1e9;
        ConfiguringBusiness business;
        bridge(&business);
        business.end(business.begin(), Internal::CommonDeviceProfile::center(), true);
        QTRY_VERIFY(session()->hasAppliedRequest());
        const double before = session()->appliedRequest().common.center;
        const auto handedCenter = [&] { return business.bridged.last().common.center; };
        const auto appliedCenter = [] {
            return session()->hasAppliedRequest() ? session()->appliedRequest().common.center : 0.0;
        };

        userSets("Center", A);
        QTRY_COMPARE(handedCenter(), A);
        const DeviceConfigurationStamp a = business.begin();
        if (aEndsBeforeB) {
            business.end(a, A + 0.5, aSucceeds);
            QCOMPARE(appliedCenter(), aSucceeds ? A : 0.0);
            QCOMPARE(Internal::CommonDeviceProfile::center(), aSucceeds ? A + 0.5 : A);
        }
        userSets("Center", B);
        QTRY_COMPARE(handedCenter(), B);
        if (!aEndsBeforeB) {
            // Recorded as nothing: neither as A nor as B, whose end has not come.
            business.end(a, A + 0.5, aSucceeds);
            QCOMPARE(appliedCenter(), before);
        }
        QCOMPARE(Internal::CommonDeviceProfile::center(), B);

        const int handed = business.bridged.size();
        business.end(business.begin(), B + 0.5, bSucceeds);
        QCOMPARE(appliedCenter(), bSucceeds ? B : 0.0);
        QCOMPARE(Internal::CommonDeviceProfile::center(), bSucceeds ? B + 0.5 : B);
        if (!bSucceeds) {
            // Owed: the next poll that finds the instrument answering hands B again.
            emit DeviceManager::instance()->deviceRealTimeStatusUpdated(DeviceRealTimeStatus());
            QTRY_COMPARE(business.bridged.size(), handed + 1);
            QCOMPARE(handedCenter(), B);
            business.end(business.begin(), B, true);
            QCOMPARE(appliedCenter(), B);
        }
        QVERIFY(business.refusals.isEmpty());
        BusinessManager::unregisterBusiness(&business);
    }

    // Only the instrument's refused status is a refusal: refused, the request is tried once
    // more after the delay and, refused again, the business is told once and nothing more
    // is handed. Not answered, it is handed again on each answering poll, however often.
    void onlyARefusedStatusIsARefusal_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("not answered, three times") << false;
        QTest::newRow("refused") << true;
    }
    void onlyARefusedStatusIsARefusal()
    {
        QFETCH(bool, refused);
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        ConfiguringBusiness business;
        bridge(&business);
        const auto poll = [] { emit DeviceManager::instance()->deviceRealTimeStatusUpdated(DeviceRealTimeStatus()); };
        const auto settle = [] {
            for (int turn = 0; turn < 5; ++turn) // a hand-off would come on the next turns
                QCoreApplication::processEvents();
        };
        const ApplyStatus status = refused ? ApplyStatus::Refused : ApplyStatus::NoAnswer;
        const double center = Internal::CommonDeviceProfile::center();
        const int handed = business.bridged.size();

        business.end(business.begin(), center, status);
        if (!refused) {
            settle();
            QCOMPARE(business.bridged.size(), handed); // waits for an answering poll
            poll();
        }
        QTRY_COMPARE(business.bridged.size(), handed + 1);
        business.end(business.begin(), center, status);
        if (refused) {
            QCOMPARE(business.refusals, QStringList{QStringLiteral("refused")});
            poll();
            settle();
            QCOMPARE(business.bridged.size(), handed + 1);
            QCOMPARE(business.refusals.size(), 1);
        } else {
            poll();
            QTRY_COMPARE(business.bridged.size(), handed + 2);
            business.end(business.begin(), center, status);
            poll();
            QTRY_COMPARE(business.bridged.size(), handed + 3);
            business.end(business.begin(), center, ApplyStatus::Done);
            QVERIFY(session()->hasAppliedRequest());
            QVERIFY(business.refusals.isEmpty());
        }
        BusinessManager::unregisterBusiness(&business);
    }

    // A configuration the business makes on its own (a page-only edit) that is not
    // answered leaves the recorded request owed: the next answering poll hands it again.
    void aPageOnlyReconfigurationNotAnsweredIsOwed()
    {
        ConfiguringBusiness business;
        bridge(&business);
        const double center = Internal::CommonDeviceProfile::center();
        business.end(business.begin(), center, ApplyStatus::Done);
        QVERIFY(session()->hasAppliedRequest());
        const int handed = business.bridged.size();
        business.end(business.begin(), center, ApplyStatus::NoAnswer); // its own, after the success
        QVERIFY(!session()->hasAppliedRequest());
        emit DeviceManager::instance()->deviceRealTimeStatusUpdated(DeviceRealTimeStatus());
        QTRY_COMPARE(business.bridged.size(), handed + 1);
        BusinessManager::unregisterBusiness(&business);
    }

    // A business's told refusal silences only the put-back that follows it (its page going
    // Off): refused twice, the put-back is not told again; refused once and overtaken by a
    // level edit the instrument refuses twice, that edit's refusal is told, the level put back.
    void onlyThePutBackAfterAToldRefusalIsSilent_data()
    {
        QTest::addColumn<bool>("overtaken");
        QTest::newRow("the put-back refused twice") << false;
        QTest::newRow("a refused level edit overtakes it") << true;
    }
    void onlyThePutBackAfterAToldRefusalIsSilent()
    {
        QFETCH(bool, overtaken);
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        ConfiguringBusiness business;
        bridge(&business);
        const double center = Internal::CommonDeviceProfile::center();
        const double level = Internal::CommonDeviceProfile::level();
        business.end(business.begin(), center, ApplyStatus::Done);
        QVERIFY(session()->hasAppliedRequest());
        QObject listening; // the connections end with the row
        QStringList said;
        connect(BusinessManager::continuesWaveBusiness(), &IBusiness::errorOccored, &listening,
                [&said](const QString &text) { said << text; });
        // The page going Off brings the put-back, as the business's end does.
        connect(&business, &IBusiness::bridgedApplyEnded, &listening,
                [&business] {
                    if (!business.refusals.isEmpty())
                        session()->requestRefresh();
                },
                Qt::QueuedConnection);

        const int handed = business.bridged.size();
        business.end(business.begin(), center, ApplyStatus::Refused);
        QTRY_COMPARE(business.bridged.size(), handed + 1);
        // The put-back is refused too; overtaken, its retry waits while the user edits.
        if (overtaken)
            TxSessionService::setRefusedApplyRetryDelayMs(600000);
        m_device->setFailure(Configure, QStringLiteral("refused"), FakeDevice::RefusedStatus);
        WarningCapture log;
        business.end(business.begin(), center, ApplyStatus::Refused);
        QCOMPARE(business.refusals.size(), 1);
        QTRY_VERIFY(log.contains(QStringLiteral("Apply of FixedCw refused; trying again")));
        if (overtaken) {
            TxSessionService::setRefusedApplyRetryDelayMs(0);
            userSets("Level", level + 3);
        }
        QTRY_VERIFY(log.contains(QStringLiteral("Apply of FixedCw refused again by an answering instrument")));
        QCOMPARE(said.size(), overtaken ? 1 : 0);
        if (overtaken)
            QVERIFY2(said.first().startsWith(QStringLiteral("The instrument refused the level ")), qPrintable(said.first()));
        QCOMPARE(Internal::CommonDeviceProfile::level(), level);
        BusinessManager::unregisterBusiness(&business);
    }

    // RF on refused, told; the put-back (RF off) refused once and its retry refused too,
    // with its end still on its way when the user edits the level. That end belongs to
    // the action told already: one message; the edit's own request goes out and is taken.
    void anEditAfterTheToldRefusalLeavesThePutBackSilent()
    {
        const double level = Internal::CommonDeviceProfile::level();
        QStringList said;
        QObject listening; // the connections end with the row
        holdThePutBacksRetry(&listening, &said);
        if (QTest::currentTestFailed())
            return;

        // The put-back's retry is refused; the GUI thread hears of it only after the edit.
        m_gate.release(1);
        QSemaphore behindIt;
        QVERIFY(DeviceManager::callCurrentDevice(this, [&behindIt](IDevice *) {
            behindIt.release();
            return std::function<void()>();
        }));
        QVERIFY(behindIt.tryAcquire(1, TestSupport::kSetupWaitMs));
        m_device->clearFailure(Configure);
        m_gate.release(1000);
        userSets("Level", level + 3);

        QTRY_VERIFY(session()->hasAppliedRequest() && session()->appliedRequest().common.level == level + 3);
        QVERIFY(session()->appliedPipeline() == TxPipelineKind::Mute);
        QVERIFY2(said.size() == 1, qPrintable(said.join(QStringLiteral(" | "))));
        QVERIFY2(said.first().startsWith(QStringLiteral("RF could not be switched on; the output is off: ")),
                 qPrintable(said.first()));
    }

    // A profile change the program made (not an edit of the user's) after the told refusal
    // refreshes what is owed and is no new action: the put-back refused twice is not told.
    void aProfileChangeOfTheProgramsIsNoNewAction()
    {
        QStringList said;
        QObject listening; // the connections end with the row
        holdThePutBacksRetry(&listening, &said);
        if (QTest::currentTestFailed())
            return;

        WarningCapture log;
        emit Internal::CommonDeviceProfile::instance()->profileChanged();
        m_gate.release(1000);
        QTRY_VERIFY(log.contains(QStringLiteral("Apply of Mute refused again by an answering instrument")));
        QVERIFY2(said.size() == 1, qPrintable(said.join(QStringLiteral(" | "))));
    }

    void legacyPipelineWaitsForTheCoreApply()
    {
        m_device->setGate(Configure, &m_gate);
        const int before = m_device->callCount(Configure);
        userSets("RF", 1);
        QTRY_COMPARE(m_device->callCount(Configure), before + 1); // FixedCw on the device, held there

        StreamingBusiness streaming;
        BusinessManager::registerBusiness(&streaming);
        session()->setSelectedBusiness(&streaming);
        WarningCapture log;
        userSets("Mod", 1);
        QTRY_VERIFY(log.contains(
            QStringLiteral("[TxPipelineBridge] Delay legacy pipeline FixedStream until the serialized core apply is idle")));
        QVERIFY(!streaming.isActive());
        m_gate.release(1);
        QTRY_VERIFY(streaming.isActive());
        QCOMPARE(int(session()->appliedPipeline()), int(TxPipelineKind::FixedStream));
        BusinessManager::unregisterBusiness(&streaming);
    }

    void regenerationGoesToTheSelectedProvider_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("generateRequests");
        QTest::addColumn<QString>("line");
        QTest::newRow("same provider") << "AM" << 1
                                       << "Regenerate released playback payload: provider=\"AM\" payloadId=";
        QTest::newRow("other provider") << "FM" << 0
                                        << "Drop payload materialization request for stale provider \"AM\"; "
                                           "current=\"FM\"";
        QTest::newRow("none") << QString() << 0
                              << "Drop payload materialization request for stale provider \"AM\"; current=\"<none>\"";
    }

    void regenerationGoesToTheSelectedProvider()
    {
        QFETCH(QString, selected);
        PlaybackBusiness business(selected);
        if (!selected.isEmpty())
            session()->setSelectedBusiness(&business);
        TxApplyRequest request;
        request.provider.providerDebugName = QStringLiteral("AM");
        WarningCapture log;
        emit session()->findChild<TxPipelineRuntime *>()->playbackPayloadMaterializationRequired(request);
        QTEST(business.generateRequests, "generateRequests");
        QFETCH(QString, line);
        QVERIFY2(log.contains(QStringLiteral("[TxPipelineBridge] ") + line), qPrintable(log.lines().join('\n')));
    }

    void carrierPlanSelection()
    {
        TxCarrierCapabilities noList = m_device->capabilities().carrier;
        noList.supportsListMode = false;
        republish(noList);
        QSignalSpy changed(session(), &TxSessionService::carrierPlanChanged);
        QString error;
        QVERIFY(!session()->selectCarrierPlan(CarrierPlanKind::MScan, &error));
        QCOMPARE(error, QStringLiteral("The current device does not support ListMode"));
        QCOMPARE(int(session()->carrierPlan()), int(CarrierPlanKind::Fixed));
        QVERIFY(session()->selectCarrierPlan(CarrierPlanKind::FScan, nullptr));
        QCOMPARE(changed.count(), 1);

        // A provider that cannot sweep refuses every sweep plan while MOD is on.
        StreamingBusiness streaming;
        session()->setSelectedBusiness(&streaming);
        QVERIFY(session()->canSelectCarrierPlan(CarrierPlanKind::LScan, &error));
        userSets("Mod", 1);
        QVERIFY(!session()->canSelectCarrierPlan(CarrierPlanKind::LScan, &error));
        QCOMPARE(error, QStringLiteral("The active baseband provider does not support sweep carrier plans"));
        QVERIFY(session()->canSelectCarrierPlan(CarrierPlanKind::Fixed, &error));
    }

    void singleSweepRunsAgainOnRequest_data()
    {
        QTest::addColumn<int>("triggerCount");
        QTest::addColumn<int>("sweeps");
        QTest::newRow("single sweep") << 1 << 2;
        QTest::newRow("continuous") << -1 << 1;
    }

    void singleSweepRunsAgainOnRequest()
    {
        QFETCH(int, triggerCount);
        QObject owner;
        session()->setCarrierPlanContextProvider(&owner, [](TxCarrierPlanContext *carrier) {
            carrier->kind = CarrierPlanKind::FScan;
            carrier->startFrequency = 1e9;
            carrier->stopFrequency = 2e9;
            carrier->frequencyStep = 1e8;
            carrier->dwellTime = 0.01;
            return true;
        });
        QVERIFY(session()->selectCarrierPlan(CarrierPlanKind::FScan, nullptr));
        userSets("TriggerCount", triggerCount);
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::SweepCw);
        QCOMPARE(m_device->callCount(QStringLiteral("configureFrequencySweep")), 1);
        session()->requestSweepExecution();
        QTest::qWait(100);
        QTEST(m_device->callCount(QStringLiteral("configureFrequencySweep")), "sweeps");

        // A provider whose owner is gone no longer fills the plan.
        WarningCapture log;
        session()->clearCarrierPlanContextProvider(this); // not the owner: kept
        session()->requestRefresh();
        QTest::qWait(50);
        QVERIFY(!log.contains(QStringLiteral("Carrier context is incomplete")));
        session()->clearCarrierPlanContextProvider(&owner);
        session()->requestRefresh();
        QTRY_VERIFY(log.contains(QStringLiteral("[TxPipelineBridge] Carrier context is incomplete for FScan")));
    }
};

QTEST_MAIN(TstTxSessionService)
#include "tst_txsessionservice.moc"
