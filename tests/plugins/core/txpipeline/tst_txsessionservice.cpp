#include "coreservicesfixture.h"
#include "fakedevice.h"
#include "recordingbusiness.h"
#include "signalwait.h"

#include <core/businesses/businessmanager.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/devicefeatureids.h>
#include <core/txpipeline/applytracker.h>
#include <core/txpipeline/iplaybackbusiness.h>
#include <core/txpipeline/mscantableservice.h>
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
using Core::Internal::OwedOff;
using Core::Internal::RefusalRetry;
using Core::Internal::TxSessionService;
using CoreTest::FakeDevice;
using CoreTest::userSets;

namespace {

const QString Configure = QStringLiteral("configuration");

bool switchedOn(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->value().toBool();
}

// The instrument's output account as a stream configured for `request` leaves it.
void streamTaken(quint64 request, double center, double level)
{
    auto *device = dynamic_cast<FakeDevice *>(DeviceManager::currentDevice());
    if (!device)
        return;
    const IDevice::ConfigurationScope scope(device, request);
    using Part = OutputAccount::Part;
    OutputAccount account = device->outputAccount();
    ++account.carrierChanges;
    account.carrier = OutputAccount::Carrier::Fixed;
    account.center = center;
    account.level = level;
    account.rf = account.modulation = account.running = Part::On;
    account.baseband = OutputAccount::Baseband::Stream;
    ++account.basebandChanges;
    device->setOutputAccount(account);
}

// Configures the device itself and takes the request the session hands over; started, it
// streams.
class StreamingBusiness : public CoreTest::RecordingBusiness
{
public:
    StreamingBusiness() : RecordingBusiness(QStringLiteral("Streaming")) {}
    BasebandProviderKind providerKind() const override { return BasebandProviderKind::Streaming; }
    BasebandProviderCapabilities providerCapabilities() const override { return {true, false, true}; }
    void setBridgedApplyRequest(const TxApplyRequest &request) override { bridged.append(request); }
    QList<TxApplyRequest> bridged;

protected:
    void startBusiness() override
    {
        RecordingBusiness::startBusiness();
        if (reportsBridgedApply())
            return; // its test ends each configuration by hand
        TxApplyRequest request;
        const DeviceConfigurationStamp stamp = beginDeviceConfiguration(&request);
        streamTaken(stamp.request, request.common.center, request.common.level);
    }
};

// A page that plays a file the instrument keeps itself: it configures nothing and does not
// report how its configurations end.
class SilentPlayback : public CoreTest::RecordingBusiness
{
public:
    SilentPlayback() : RecordingBusiness(QStringLiteral("Programmed")) {}
    BasebandProviderKind providerKind() const override { return BasebandProviderKind::Playback; }
    BasebandProviderCapabilities providerCapabilities() const override { return {true, false, true}; }
    bool buildPlaybackExecutionContext(TxProviderExecutionContext *context, QString *) const override
    {
        context->coreExecutable = false;
        return false;
    }
};

// A bridged business whose configurations a test begins and ends by hand, in any order.
class ConfiguringBusiness : public StreamingBusiness
{
public:
    bool reportsBridgedApply() const override { return true; }
    void bridgedApplyRefused(const QString &error, OutputLeft) override { refusals << error; }
    // What a refused configuration did to the carrier.
    enum class Carrier { Kept, Taken };
    DeviceConfigurationStamp begin() const { return beginDeviceConfiguration(); }
    void end(const DeviceConfigurationStamp &stamp, double readBackCenter, bool ok)
    {
        end(stamp, readBackCenter, ok ? ApplyStatus::Done : ApplyStatus::NoAnswer);
    }
    // Ends a configuration as a device would leave the instrument's output account: taken
    // whole, a stream at the read-back carrier; not answered, nothing known; refused,
    // everything kept but a carrier taken before the refusal.
    void end(const DeviceConfigurationStamp &stamp, double readBackCenter, ApplyStatus status,
             Carrier carrier = Carrier::Kept)
    {
        IDevice::Profile readBack;
        getCurrentProfile(&readBack);
        readBack.center = readBackCenter;
        auto *device = dynamic_cast<FakeDevice *>(DeviceManager::currentDevice());
        if (status == ApplyStatus::Done) {
            streamTaken(stamp.request, readBack.center, readBack.level);
        } else if (device) {
            const IDevice::ConfigurationScope scope(device, stamp.request);
            using Part = OutputAccount::Part;
            OutputAccount account = device->outputAccount();
            if (carrier == Carrier::Taken) {
                ++account.carrierChanges;
                account.carrier = OutputAccount::Carrier::Fixed;
                account.center = readBack.center;
                account.level = readBack.level;
            }
            if (status == ApplyStatus::NoAnswer)
                account.rf = account.modulation = account.running = Part::Unknown;
            device->setOutputAccount(account);
        }
        endDeviceConfiguration(stamp, readBack,
                               status == ApplyStatus::Done ? QString() : QString::fromLatin1(toString(status)),
                               status);
    }
    // Ends a configuration whose records the account has already taken in.
    void endAsLeft(const DeviceConfigurationStamp &stamp, ApplyStatus status)
    {
        IDevice::Profile readBack;
        getCurrentProfile(&readBack);
        endDeviceConfiguration(stamp, readBack,
                               status == ApplyStatus::Done ? QString() : QString::fromLatin1(toString(status)),
                               status);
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

    // The session's owed refresh has run, and whatever it handed the device I/O thread has
    // been carried out there (no gate may hold it).
    void settle()
    {
        bool turned = false;
        QTimer::singleShot(0, this, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        QSemaphore behind;
        QVERIFY(DeviceManager::callCurrentDevice(this, [&behind](IDevice *) {
            behind.release();
            return std::function<void()>();
        }));
        QVERIFY(behind.tryAcquire(1, TestSupport::kSetupWaitMs));
        turned = false;
        QTimer::singleShot(0, this, [&turned] { turned = true; });
        QTRY_VERIFY(turned); // the end's turn on this thread
    }

    // Configurations switching RF on since the `from`th call.
    int onCalls(int from) const
    {
        const QList<FakeDevice::Call> calls = m_device->calls();
        int on = 0;
        for (int i = 0; i < calls.size(); ++i)
            on += i >= from && calls[i].name == Configure
                  && calls[i].args.value(0).toString() != FeatureIds::ModeMute.toString();
        return on;
    }

    // A frequency sweep filled while `owner` lives, chosen as the carrier plan.
    static void planFrequencySweep(QObject *owner)
    {
        session()->setCarrierPlanContextProvider(owner, [](TxCarrierPlanContext *carrier) {
            carrier->kind = CarrierPlanKind::FScan;
            carrier->startFrequency = 1e9;
            carrier->stopFrequency = 2e9;
            carrier->frequencyStep = 1e8;
            carrier->dwellTime = 0.01;
            return true;
        });
        QVERIFY(session()->selectCarrierPlan(CarrierPlanKind::FScan, nullptr));
    }

    // What the refusals' tellers say lands in `said` while `listening` lives.
    static void listen(QObject *listening, QStringList *said)
    {
        for (IBusiness *teller : {BusinessManager::continuesWaveBusiness(), BusinessManager::muteBusiness()})
            connect(teller, &IBusiness::errorOccored, listening, [said](const QString &text) { *said << text; });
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
        // The ready device is configured at once: RF is off. Its read-back written into the
        // window may ask for one configuration more.
        waitForApplied(TxPipelineKind::Mute);
        for (int calls = -1; calls != m_device->callCount(Configure);) {
            calls = m_device->callCount(Configure);
            settle();
        }
        QVERIFY(!BusinessManager::activedBusiness());
        m_gate.acquire(m_gate.available());
    }

    void cleanup()
    {
        TxSessionService::setRefusedApplyRetryDelayMs(2000);
        TxSessionService::setRefusedOffRetryDelayMs(3000);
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
            cw, &IBusiness::bridgedApplyEnded, this, [&](quint64 number, ApplyStatus status, const QString &) {
                const ApplyTracker::Step step = tracker.report(number, status);
                taken << (step == ApplyTracker::Step::Record       ? "record"
                          : step == ApplyTracker::Step::RetryLater  ? "retry"
                          : step == ApplyTracker::Step::TellRefusal ? "tell"
                                                                    : "other");
                if (step == ApplyTracker::Step::RetryLater) {
                    tracker.owe();
                    cw->handBridgedApplyRequest(tracker.hand(1), TxApplyRequest());
                    cw->onDeviceProfileChanged();
                }
            });
        const int before = m_device->calls().size();
        cw->handBridgedApplyRequest(tracker.hand(1), TxApplyRequest());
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

    // A refused request goes out again only by the rule: a change the program makes asking
    // for the same settings while the retry waits, or once the refusal was told, sends
    // nothing; the user's click is a new act and sends them at once. From the first
    // refusal RF reads what the instrument holds.
    void aProgramChangeSendsNoRefusedRequestAgain_data()
    {
        QTest::addColumn<bool>("switchingOff");
        QTest::addColumn<int>("retryDelayMs");
        QTest::addColumn<bool>("byUser");
        QTest::addColumn<int>("state");
        QTest::newRow("while the retry waits") << false << 600000 << false << int(ApplyTracker::State::Retried);
        QTest::newRow("once the refusal is told") << true << 0 << false << int(ApplyTracker::State::Refused);
        QTest::newRow("the user's click while the retry waits") << false << 600000 << true
                                                                 << int(ApplyTracker::State::Retried);
    }
    void aProgramChangeSendsNoRefusedRequestAgain()
    {
        QFETCH(bool, switchingOff);
        QFETCH(int, retryDelayMs);
        QFETCH(bool, byUser);
        QFETCH(int, state);
        if (switchingOff) {
            userSets("RF", 1);
            waitForApplied(TxPipelineKind::FixedCw);
        }
        TxSessionService::setRefusedApplyRetryDelayMs(retryDelayMs);
        TxSessionService::setRefusedOffRetryDelayMs(600000);
        m_device->setFailure(Configure, QStringLiteral("refused"));
        userSets("RF", switchingOff ? 0 : 1);
        QTRY_COMPARE(toString(session()->applyState()), toString(ApplyTracker::State(state)));
        settle();
        QCOMPARE(switchedOn("RF"), switchingOff);
        // The retry waits for the request refused; told, a refused off stays owed.
        const bool retrying = ApplyTracker::State(state) == ApplyTracker::State::Retried;
        const RefusalRetry retry = session()->refusalRetry();
        QCOMPARE(int(retry.phase()), int(retrying ? RefusalRetry::Phase::Waiting : RefusalRetry::Phase::None));
        QCOMPARE(int(session()->owedOff().phase()), int(switchingOff ? OwedOff::Phase::Waiting : OwedOff::Phase::None));
        const int tries = m_device->callCount(Configure);

        if (byUser)
            userSets("RF", switchingOff ? 0 : 1);
        else
            session()->followChange();
        settle();
        QCOMPARE(m_device->callCount(Configure), tries + (byUser ? 1 : 0));
        // The user's click takes the refused request's place: its own refusal's retry waits.
        if (byUser)
            QTRY_VERIFY(session()->refusalRetry().refused() > retry.refused());
        else
            QCOMPARE(session()->refusalRetry().refused(), retry.refused());
        QCOMPARE(int(session()->refusalRetry().phase()), int(retry.phase()));
    }

    // The start-up Mute is handed a request like any other: refused, it is tried once more
    // and told.
    void aRefusedStartUpMuteIsTold()
    {
        // Nothing known of what the instrument holds, as at start-up.
        OutputAccount unknown;
        unknown.linked = true;
        m_device->setOutputAccount(unknown);
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        TxSessionService::setRefusedOffRetryDelayMs(600000);
        m_device->setFailure(Configure, QStringLiteral("refused"));
        QSignalSpy told(BusinessManager::muteBusiness(), &IBusiness::errorOccored);
        const int before = m_device->callCount(Configure);
        session()->startMuted();
        QTRY_COMPARE(told.count(), 1);
        QVERIFY2(told.first().first().toString().startsWith(
                     QStringLiteral("RF may still be on: the instrument did not confirm the output off: ")),
                 qPrintable(told.first().first().toString()));
        QVERIFY(session()->outputMayBeOn());
        QCOMPARE(m_device->callCount(Configure) - before, 2);
    }

    // A configuration refused after its carrier went in (a later setting refused, with RF
    // on, or RF off refused): the instrument holds the new carrier under the output it
    // kept. Where that is all the window shows, nothing is told; the RMS display shows the
    // output at the new carrier, and a later refused carrier puts the window back to it,
    // not to the carrier applied before. Where the output stopped, RF and the RMS display
    // read off, told once (nothing plays under the switch left on), also where the refusal
    // overtakes the RF off's retry.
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
        TxSessionService::setRefusedOffRetryDelayMs(600000);
        const double center = Internal::CommonDeviceProfile::center();
        const double taken = Internal::CommonDeviceProfile::level() + 6;
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::FixedCw);
        QStringList said;
        QObject listening; // the connections end with the row
        listen(&listening, &said);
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
        if (overtaken)
            m_device->setGate(Configure, &m_gate);
        userSets("Level", taken);
        if (overtaken)
            m_gate.release(2); // the edit and its retry
        const auto rf = [] {
            return PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toBool();
        };
        if (stopped) {
            QTRY_COMPARE(told(), before + 1);
            // The switch stays on under the stopped channel: no text says RF is off.
            QVERIFY2(said.last().startsWith(QStringLiteral("Nothing plays; the instrument's RF switch stays on")),
                     qPrintable(said.last()));
            QVERIFY(rf()); // the user's RF, as the instrument keeps its switch
            if (overtaken)
                m_gate.release(1000);
            QTRY_COMPARE(toString(session()->applyState()), toString(ApplyTracker::State::Refused));
            QVERIFY(!rms.isEmpty());
            QVERIFY(!rms.last().at(0).value<TxRmsPowerDisplay>().valid);
        } else {
            // Taken where the window shows it: nothing to try again or tell.
            QTRY_VERIFY(!rms.isEmpty() && rms.last().at(0).value<TxRmsPowerDisplay>().valid
                        && rms.last().at(0).value<TxRmsPowerDisplay>().rmsPowerDbm == taken);
            settle();
            QCOMPARE(told(), before);
            QVERIFY(rf());
        }
        QCOMPARE(m_device->lastProfile().level, taken);

        m_device->setFailure(Configure, QStringLiteral("refused"), FakeDevice::RefusedStatus);
        userSets("Center", 3.2e9);
        QTRY_COMPARE(told(), before + (stopped ? 2 : 1));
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
        business.end(business.begin(), center, ApplyStatus::Refused, ConfiguringBusiness::Carrier::Taken);
        // The instrument holds the level the window shows: nothing to try again or tell.
        settle();
        QCOMPARE(business.bridged.size(), handed + 1);
        QCOMPARE(told.count(), 0);
        QCOMPARE(toString(session()->applyState()), toString(ApplyTracker::State::Idle));

        // A frequency edit; the instrument refuses it twice.
        handed = business.bridged.size();
        userSets("Center", 3.2e9);
        QTRY_COMPARE(business.bridged.size(), handed + 1);
        business.end(business.begin(), center, ApplyStatus::Refused);
        QTRY_COMPARE(business.bridged.size(), handed + 2);
        business.end(business.begin(), center, ApplyStatus::Refused);
        QTRY_COMPARE(told.count(), 1);
        const QString said = told.first().first().toString();
        QVERIFY2(said.startsWith(QStringLiteral("The instrument refused the frequency 3.2 GHz; it keeps ")), qPrintable(said));
        QCOMPARE(Internal::CommonDeviceProfile::center(), center);
        QCOMPARE(Internal::CommonDeviceProfile::level(), taken);
        QVERIFY(business.refusals.isEmpty());
        BusinessManager::unregisterBusiness(&business);
    }

    // A business configures again on its own edit under the request it was handed; the
    // first configuration's end, taken whole, arrives after the second stopped the output
    // and was refused: what is held is what the account says, so the refusal counts.
    void aConfigurationEndedLateIsNotHeldOverALaterOne()
    {
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        ConfiguringBusiness business;
        bridge(&business);
        const double center = Internal::CommonDeviceProfile::center();
        business.end(business.begin(), center, ApplyStatus::Done);
        const int handed = business.bridged.size();

        const DeviceConfigurationStamp first = business.begin();
        const DeviceConfigurationStamp second = business.begin();
        streamTaken(first.request, center, Internal::CommonDeviceProfile::level());
        {
            const IDevice::ConfigurationScope scope(m_device, second.request);
            OutputAccount account = m_device->outputAccount();
            account.running = OutputAccount::Part::Off;
            m_device->setOutputAccount(account);
        }
        business.endAsLeft(first, ApplyStatus::Done);
        business.endAsLeft(second, ApplyStatus::Refused);
        QTRY_COMPARE(business.bridged.size(), handed + 1); // tried again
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
        const int before = m_device->callCount(Configure);
        userSets("RF", 1);
        userSets("Center", 3e9);
        session()->requestRefresh();
        QTRY_VERIFY(session()->appliedPipeline() == TxPipelineKind::FixedCw);
        settle();
        QCOMPARE(m_device->callCount(Configure) - before, 1);
        QCOMPARE(session()->appliedRequest().common.center, 3e9);
    }

    void suspendedChangesWaitForOneRefresh()
    {
        const int before = m_device->callCount(Configure);
        session()->setUpdatesSuspended(true);
        userSets("RF", 1);
        session()->requestRefresh();
        session()->requestRefresh();
        settle();
        QCOMPARE(m_device->callCount(Configure) - before, 0);
        session()->setUpdatesSuspended(false);
        waitForApplied(TxPipelineKind::FixedCw);
        settle();
        QCOMPARE(m_device->callCount(Configure) - before, 1);
    }

    void streamingTakesTheDirectPath()
    {
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::FixedCw);
        StreamingBusiness streaming;
        BusinessManager::registerBusiness(&streaming);
        session()->setSelectedBusiness(&streaming);
        QSignalSpy rms(session(), &TxSessionService::rmsPowerDisplayChanged);
        userSets("Mod", 1);
        QTRY_VERIFY(streaming.isActive());
        QCOMPARE(int(session()->appliedPipeline()), int(TxPipelineKind::FixedStream));
        QVERIFY(!session()->findChild<TxPipelineRuntime *>()->isActive());
        QVERIFY(!BusinessManager::continuesWaveBusiness()->isActive());
        QVERIFY(!streaming.bridged.isEmpty());
        QCOMPARE(int(streaming.bridged.last().pipeline), int(TxPipelineKind::FixedStream));
        QVERIFY(!rms.isEmpty());
        QVERIFY(!rms.last().at(0).value<TxRmsPowerDisplay>().valid);

        // Nothing changed: a refresh neither hands the request over again nor reactivates.
        const int handed = streaming.bridged.size();
        const int starts = streaming.startCount;
        session()->requestRefresh();
        settle();
        QCOMPARE(streaming.bridged.size(), handed);
        QCOMPARE(streaming.startCount, starts);
        BusinessManager::unregisterBusiness(&streaming);
    }

    // Held is the account alone: a page that configured nothing, taken at its word, is
    // not what plays; the carrier the instrument took still is.
    void aPageThatConfiguredNothingIsNotHeld()
    {
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::FixedCw);
        SilentPlayback page;
        BusinessManager::registerBusiness(&page);
        session()->setSelectedBusiness(&page);
        userSets("Mod", 1);
        QTRY_VERIFY(page.isActive());
        settle();
        QCOMPARE(int(session()->appliedPipeline()), int(TxPipelineKind::FixedCw));
        QVERIFY(!session()->held().modOn());
        BusinessManager::unregisterBusiness(&page);
    }

    // Two edits A then B while a business configures the device itself: one request at a
    // time, so B goes once A has ended; held is what the account took (the instrument's
    // read-back, 0.5 Hz off what was asked), and A's read-back never overwrites B in the
    // window.
    void eachConfigurationEndRecordsOnlyItsOwnRequest_data()
    {
        QTest::addColumn<bool>("aEndsBeforeB");
        QTest::addColumn<bool>("aSucceeds");
        QTest::addColumn<bool>("bSucceeds");
        QTest::newRow("A succeeds, then B fails") << true << true << false;
        QTest::newRow("A fails, then B succeeds") << true << false << true;
        QTest::newRow("both succeed") << true << true << true;
        QTest::newRow("A succeeds after B was edited") << false << true << true;
        QTest::newRow("A fails after B was edited") << false << false << true;
        QTest::newRow("A succeeds after B was edited, B fails") << false << true << false;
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
        const auto handedCenter = [&] { return business.bridged.last().common.center; };
        const auto appliedCenter = [] {
            return session()->hasAppliedRequest() ? session()->appliedRequest().common.center : 0.0;
        };

        userSets("Center", A);
        QTRY_COMPARE(handedCenter(), A);
        const DeviceConfigurationStamp a = business.begin();
        if (aEndsBeforeB) {
            business.end(a, A + 0.5, aSucceeds);
            QCOMPARE(appliedCenter(), aSucceeds ? A + 0.5 : 0.0);
            QCOMPARE(Internal::CommonDeviceProfile::center(), aSucceeds ? A + 0.5 : A);
        }
        userSets("Center", B);
        if (!aEndsBeforeB) {
            // B waits for A's end; the instrument holds A (or nothing known), never B
            // before B's own end; the window keeps B.
            settle();
            QCOMPARE(handedCenter(), A);
            business.end(a, A + 0.5, aSucceeds);
            QCOMPARE(appliedCenter(), aSucceeds ? A + 0.5 : 0.0);
            if (!aSucceeds) // not answered: owed until a poll finds the instrument answering
                emit DeviceManager::instance()->deviceRealTimeStatusUpdated(DeviceRealTimeStatus());
        }
        QTRY_COMPARE(handedCenter(), B);
        QCOMPARE(Internal::CommonDeviceProfile::center(), B);

        const int handed = business.bridged.size();
        business.end(business.begin(), B + 0.5, bSucceeds);
        QCOMPARE(appliedCenter(), bSucceeds ? B + 0.5 : 0.0);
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
    // more after the delay (its retry waits, then goes for the request refused) and,
    // refused again, the business is told once and nothing more is handed; the retry
    // taken, nothing is told. Not answered, it is handed again on each answering poll,
    // however often, and no retry waits.
    void onlyARefusedStatusIsARefusal_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("retryTaken");
        // An edit while the retry is under way, its refresh run before the retry's end or not.
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("editRefreshed");
        QTest::newRow("not answered, three times") << false << false << false << false;
        QTest::newRow("refused") << true << false << false << false;
        QTest::newRow("refused, its retry taken") << true << true << false << false;
        QTest::newRow("refused, an edit during its retry, taken") << true << true << true << true;
        QTest::newRow("refused, an edit at once before its retry is taken") << true << true << true << false;
    }
    void onlyARefusedStatusIsARefusal()
    {
        QFETCH(bool, refused);
        QFETCH(bool, retryTaken);
        QFETCH(bool, edited);
        QFETCH(bool, editRefreshed);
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
        using Retry = RefusalRetry::Phase;
        const auto retry = [] { return session()->refusalRetry(); };

        const DeviceConfigurationStamp first = business.begin();
        business.end(first, center, status);
        QCOMPARE(int(retry().phase()), int(refused ? Retry::Waiting : Retry::None));
        QCOMPARE(retry().refused(), refused ? first.request : 0);
        if (!refused) {
            settle();
            QCOMPARE(business.bridged.size(), handed); // waits for an answering poll
            poll();
        }
        QTRY_COMPARE(business.bridged.size(), handed + 1);
        const DeviceConfigurationStamp second = business.begin();
        QCOMPARE(int(retry().phase()), int(refused ? Retry::Handed : Retry::None));
        QCOMPARE(retry().refused(), refused ? first.request : 0);
        QCOMPARE(retry().number(), refused ? second.request : 0);
        const double edit = center + 1e9;
        if (edited) {
            userSets("Center", edit);
            if (editRefreshed) {
                settle();
                QCOMPARE(int(retry().phase()), int(Retry::Overtaken));
                QCOMPARE(business.bridged.size(), handed + 1); // one request at a time
            }
        }
        business.end(second, center, retryTaken ? ApplyStatus::Done : status);
        QCOMPARE(int(retry().phase()), int(Retry::None));
        if (edited) {
            // The newest act wins: the window keeps the edit, and it goes next, from what
            // the window shows.
            QCOMPARE(Internal::CommonDeviceProfile::center(), edit);
            QTRY_VERIFY(session()->hasAppliedRequest() && session()->appliedRequest().common.center == edit);
            QCOMPARE(Internal::CommonDeviceProfile::center(), edit);
        } else if (retryTaken) {
            QVERIFY(session()->hasAppliedRequest());
            QVERIFY(business.refusals.isEmpty());
        } else if (refused) {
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

    // A refusal the instrument answered while a hang is marked (the poll found it silent
    // meanwhile) is its word: the window goes back to the carrier it keeps at once, and the
    // refusal waits for its retry, not for an answering poll.
    void anAnsweredRefusalCountsWhileMarkedSilent()
    {
        TxSessionService::setRefusedApplyRetryDelayMs(600000);
        const double center = Internal::CommonDeviceProfile::center();
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::FixedCw);
        DeviceRealTimeStatus silent;
        silent.connected = true;
        silent.responding = false;
        m_device->setRealTimeStatus(silent);
        DeviceManager::startStatusUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDeviceResponding(), TestSupport::kSetupWaitMs);
        DeviceManager::stopStatusUpdates();
        m_device->setFailure(Configure, QStringLiteral("refused"), FakeDevice::RefusedStatus);

        userSets("Center", 3.2e9);
        QTRY_COMPARE(toString(session()->applyState()), toString(ApplyTracker::State::Retried));
        QCOMPARE(Internal::CommonDeviceProfile::center(), center);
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

    // One message per act of the user's: RF on refused twice is told once and RF reads Off
    // again, as the instrument holds it; the program's changes after it (a profile change,
    // a waveform made again) send nothing and tell nothing; the user's next edit is a new
    // act that goes out, and is taken once the instrument takes commands again.
    void oneMessagePerAct()
    {
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        QStringList said;
        QObject listening; // the connections end with the row
        listen(&listening, &said);
        const double level = Internal::CommonDeviceProfile::level();
        m_device->setFailure(Configure, QStringLiteral("refused"));
        const int before = m_device->calls().size();
        userSets("RF", 1);
        QTRY_COMPARE(said.size(), 1);
        // The page that asked and the instrument's words, never the pipeline's name.
        QCOMPARE(said.first(), QStringLiteral("RF could not be switched on; the output is off: CW apply failed: refused"));
        QVERIFY(!PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toBool());
        settle();
        QCOMPARE(onCalls(before), 2); // tried once more, then told
        QCOMPARE(toString(session()->appliedPipeline()), toString(TxPipelineKind::Mute));

        // What the program still owes has gone (the window's Mute, where the common settings
        // changed since the Mute taken); from then on its changes send nothing.
        int tries = -1;
        while (tries != m_device->callCount(Configure)) {
            tries = m_device->callCount(Configure);
            settle();
        }
        emit Internal::CommonDeviceProfile::instance()->profileChanged();
        session()->followChange();
        settle();
        QCOMPARE(m_device->callCount(Configure), tries);

        m_device->clearFailure(Configure);
        userSets("Level", level + 3);
        QTRY_VERIFY(session()->hasAppliedRequest() && session()->appliedRequest().common.level == level + 3);
        QCOMPARE(toString(session()->appliedPipeline()), toString(TxPipelineKind::Mute));
        QVERIFY2(said.size() == 1, qPrintable(said.join(QStringLiteral(" | "))));
    }

    // An RF off the instrument refuses is told once; RF reads On as it holds it, and the off
    // stays wanted: it is tried again, a delay apart, while the instrument answers, each
    // try for the act that asked for it; while the instrument is silent its next try is due
    // and waits for an answer; it is taken once the instrument takes commands again, with
    // no click and no second message. RF reads Off then, and nothing is owed.
    void anOwedOffIsTriedUntilTaken()
    {
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        TxSessionService::setRefusedOffRetryDelayMs(20);
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::FixedCw);
        QStringList said;
        QObject listening;
        listen(&listening, &said);
        m_device->setFailure(Configure, QStringLiteral("refused"));
        userSets("RF", 0);
        QTRY_COMPARE(said.size(), 1);
        QVERIFY2(said.first().startsWith(QStringLiteral("RF could not be switched off; the output is still on: ")),
                 qPrintable(said.first()));
        QVERIFY(session()->rfOffRefused());
        const OwedOff owed = session()->owedOff();
        QVERIFY(owed.owed() && owed.owes(OwedOff::Switch::Rf) && !owed.owes(OwedOff::Switch::Mod));
        QVERIFY(owed.act() != 0);
        QVERIFY(session()->outputMayBeOn());
        QVERIFY(PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toBool());
        QCOMPARE(toString(session()->appliedPipeline()), toString(TxPipelineKind::FixedCw));
        // Tried again and again, each a Mute.
        const int told = m_device->callCount(Configure);
        QTRY_VERIFY(m_device->callCount(Configure) >= told + 3);
        QCOMPARE(m_device->lastProfile().mode, FeatureIds::ModeMute);
        QCOMPARE(session()->owedOff().act(), owed.act());

        // Silent: the next try is due, and goes only once the instrument answers.
        DeviceRealTimeStatus status;
        status.connected = true;
        const auto answering = [&](bool responding) {
            status.responding = responding;
            m_device->setRealTimeStatus(status);
            DeviceManager::startStatusUpdates();
            QTRY_VERIFY_WITH_TIMEOUT(DeviceManager::currentDeviceResponding() == responding, TestSupport::kSetupWaitMs);
            DeviceManager::stopStatusUpdates();
        };
        answering(false);
        QTRY_COMPARE(int(session()->owedOff().phase()), int(OwedOff::Phase::Due));
        settle();
        const int silent = m_device->callCount(Configure);
        settle();
        QCOMPARE(m_device->callCount(Configure), silent);
        QCOMPARE(int(session()->owedOff().phase()), int(OwedOff::Phase::Due));

        m_device->clearFailure(Configure);
        answering(true);
        waitForApplied(TxPipelineKind::Mute);
        QTRY_VERIFY(!PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toBool());
        QVERIFY(!session()->rfOffRefused());
        QCOMPARE(int(session()->owedOff().phase()), int(OwedOff::Phase::None));
        QVERIFY(!session()->outputMayBeOn());
        settle();
        const int taken = m_device->callCount(Configure);
        settle();
        QCOMPARE(m_device->callCount(Configure), taken); // nothing more once taken
        QVERIFY2(said.size() == 1, qPrintable(said.join(QStringLiteral(" | "))));
    }

    // A value refused once, another edited meanwhile (its request held at the device), and
    // the refused value chosen again: it goes out, and the instrument ends at what the
    // window shows.
    void aRefusedValueChosenAgainGoesOut()
    {
        TxSessionService::setRefusedApplyRetryDelayMs(600000);
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::FixedCw);
        m_device->setGate(Configure, &m_gate);
        m_device->setFailure(Configure, QStringLiteral("refused"));
        userSets("Center", 2e9);
        m_gate.release(1);
        QTRY_COMPARE(toString(session()->applyState()), toString(ApplyTracker::State::Retried));
        m_device->clearFailure(Configure);
        const int before = m_device->callCount(Configure);
        userSets("Center", 3e9);
        QTRY_COMPARE(m_device->callCount(Configure), before + 1); // 3 GHz, held at the device
        userSets("Center", 2e9);
        m_gate.release(1000);
        QTRY_VERIFY(session()->hasAppliedRequest() && session()->appliedRequest().common.center == 2e9
                    && session()->applyState() == ApplyTracker::State::Idle);
        QCOMPARE(m_device->lastProfile().center, 2e9);
        QCOMPARE(Internal::CommonDeviceProfile::center(), 2e9);
    }

    // A value refused, and another edited while its retry is under way: whether the retry
    // is taken or refused again, the window keeps the edit and it goes next.
    void anEditDuringARetryGoesNext_data()
    {
        QTest::addColumn<bool>("retryTaken");
        QTest::newRow("the retry taken") << true;
        QTest::newRow("the retry refused again") << false;
    }
    void anEditDuringARetryGoesNext()
    {
        QFETCH(bool, retryTaken);
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::FixedCw);
        m_device->setGate(Configure, &m_gate);
        m_device->setFailure(Configure, QStringLiteral("refused"));
        const int before = m_device->callCount(Configure);
        userSets("Center", 2e9);
        QTRY_COMPARE(m_device->callCount(Configure), before + 1);
        m_gate.release(1);
        QTRY_COMPARE(m_device->callCount(Configure), before + 2); // the retry, held at the device
        QCOMPARE(int(session()->refusalRetry().phase()), int(RefusalRetry::Phase::Handed));
        userSets("Center", 3e9);
        QTRY_COMPARE(int(session()->refusalRetry().phase()), int(RefusalRetry::Phase::Overtaken));
        if (retryTaken)
            m_device->clearFailure(Configure);
        m_gate.release(1);
        QTRY_COMPARE(m_device->callCount(Configure), before + 3);
        QCOMPARE(m_device->lastProfile().center, 3e9);
        QCOMPARE(Internal::CommonDeviceProfile::center(), 3e9);
        m_device->clearFailure(Configure);
        m_gate.release(1000);
        QTRY_VERIFY(session()->hasAppliedRequest() && session()->appliedRequest().common.center == 3e9
                    && session()->applyState() == ApplyTracker::State::Idle);
        QCOMPARE(Internal::CommonDeviceProfile::center(), 3e9);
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
        userSets("Mod", 1);
        // The refresh ran: a stream waits while the core apply is under way.
        bool turned = false;
        QTimer::singleShot(0, this, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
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
        QTest::newRow("same provider") << "AM" << 1;
        QTest::newRow("other provider") << "FM" << 0;
        QTest::newRow("none") << QString() << 0;
    }

    void regenerationGoesToTheSelectedProvider()
    {
        QFETCH(QString, selected);
        PlaybackBusiness business(selected);
        if (!selected.isEmpty())
            session()->setSelectedBusiness(&business);
        TxApplyRequest request;
        request.provider.providerDebugName = QStringLiteral("AM");
        emit session()->findChild<TxPipelineRuntime *>()->playbackPayloadMaterializationRequired(request);
        QTEST(business.generateRequests, "generateRequests");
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

    // The list-sweep table's applied list is the list the output account shows the
    // instrument took: none while it refuses the list; once taken, the list; after a later
    // list it refuses, the one it still holds, or none once it holds another carrier.
    void theAppliedListIsTheOneTheInstrumentTook_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::newRow("taken") << true;
        QTest::newRow("refused") << false;
    }
    void theAppliedListIsTheOneTheInstrumentTook()
    {
        QFETCH(bool, taken);
        TxSessionService::setRefusedApplyRetryDelayMs(0);
        auto *mscan = Internal::MScanTableService::instance();
        QVERIFY(mscan);
        const QString listSweep = QStringLiteral("configureListSweep");
        const auto submit = [mscan](int rows, double first) {
            MScanDraftSnapshot draft;
            for (int i = 0; i < rows; ++i) {
                draft.frequencies << first + i * 1e6;
                draft.levels << -10 - i;
                draft.dwellTimes << 0.01;
            }
            draft.rangeStop = rows - 1;
            return mscan->replaceDraft(draft).succeeded() && mscan->prepareSubmittedSnapshot().succeeded();
        };
        // Both tries of a refused list have ended.
        const auto refusedTwice = [&](int before) {
            QTRY_VERIFY(m_device->callCount(listSweep) >= before + 2
                        && session()->applyState() != ApplyTracker::State::InFlight);
            settle();
        };
        QVERIFY(submit(3, 1e9));
        QVERIFY(session()->selectCarrierPlan(CarrierPlanKind::MScan, nullptr));
        QSignalSpy appliedChanged(mscan, &Internal::MScanTableService::appliedChanged);
        QStringList said;
        QObject listening; // the connections end with the row
        listen(&listening, &said);
        if (!taken)
            m_device->setFailure(listSweep, QStringLiteral("refused"));
        userSets("RF", 1);
        if (!taken) {
            refusedTwice(0);
            QVERIFY(!mscan->applied().valid);
            QCOMPARE(appliedChanged.count(), 0);
            // The box names the sweep's page, not the CW page.
            QTRY_VERIFY(!said.isEmpty());
            QVERIFY2(said.first().contains(QStringLiteral("Frequency Level Sweep apply failed: refused")),
                     qPrintable(said.first()));
            return;
        }
        QTRY_VERIFY(mscan->applied().valid);
        const MScanAppliedSnapshot first = mscan->applied();
        QCOMPARE(first.points, mscan->submitted().points);
        QCOMPARE(first.submissionRevision, mscan->submitted().submissionRevision);
        QCOMPARE(first.deviceUid, m_device->deviceInfo().DeviceUID);
        settle();
        QCOMPARE(appliedChanged.count(), 1); // once per list taken

        m_device->setFailure(listSweep, QStringLiteral("refused"));
        const int before = m_device->callCount(listSweep);
        QVERIFY(submit(4, 2e9));
        session()->requestRefresh();
        refusedTwice(before);
        const TxSessionService::Held held = session()->held();
        QVERIFY(held.known);
        if (held.account.carrier == OutputAccount::Carrier::ListSweep) {
            QCOMPARE(mscan->applied().points, first.points);
            QCOMPARE(mscan->applied().submissionRevision, first.submissionRevision);
            QCOMPARE(appliedChanged.count(), 1);
        } else {
            QVERIFY(!mscan->applied().valid);
        }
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
        planFrequencySweep(&owner);
        userSets("TriggerCount", triggerCount);
        userSets("RF", 1);
        waitForApplied(TxPipelineKind::SweepCw);
        QCOMPARE(m_device->callCount(QStringLiteral("configureFrequencySweep")), 1);
        session()->requestSweepExecution();
        settle();
        QTEST(m_device->callCount(QStringLiteral("configureFrequencySweep")), "sweeps");

        // A provider whose owner is gone no longer fills the plan: the request goes without
        // the sweep's values.
        session()->clearCarrierPlanContextProvider(this); // not the owner: kept
        session()->requestRefresh();
        settle();
        QCOMPARE(session()->appliedRequest().carrier.stopFrequency, 2e9);
        session()->clearCarrierPlanContextProvider(&owner);
        session()->requestRefresh();
        QTRY_COMPARE(session()->appliedRequest().carrier.stopFrequency, 0.0);
    }

    // An act that owes a configuration whatever its request compares as (Single pressed
    // again, the low-power setting changed), asked while that same request is still being
    // configured: it goes once more after it, never lost for matching it.
    void anActOwingARunGoesAfterTheSameRequestUnderWay_data()
    {
        QTest::addColumn<bool>("single");
        QTest::addColumn<QString>("operation"); // what the run reaches the device as
        QTest::newRow("Single again") << true << QStringLiteral("configureFrequencySweep");
        QTest::newRow("low power changed, RF off") << false << Configure;
    }

    void anActOwingARunGoesAfterTheSameRequestUnderWay()
    {
        QFETCH(bool, single);
        QFETCH(QString, operation);
        QObject owner;
        if (single) {
            planFrequencySweep(&owner);
            userSets("TriggerCount", 1);
            userSets("RF", 1);
            waitForApplied(TxPipelineKind::SweepCw);
            settle();
        }
        const auto act = [single] {
            if (single)
                session()->requestSweepExecution();
            else
                session()->requestLowPowerPolicyRefresh();
        };
        const int before = m_device->callCount(operation);
        m_device->setGate(operation, &m_gate);
        act();
        QTRY_COMPARE(m_device->callCount(operation), before + 1); // held at the device
        act();
        bool turned = false;
        QTimer::singleShot(0, this, [&turned] { turned = true; });
        QTRY_VERIFY(turned); // its refresh ran while the first is under way
        QCOMPARE(m_device->callCount(operation), before + 1); // one at a time
        m_gate.release(1000);
        QTRY_COMPARE(m_device->callCount(operation), before + 2);
        settle();
        QCOMPARE(m_device->callCount(operation), before + 2); // once, no more
    }
};

QTEST_MAIN(TstTxSessionService)
#include "tst_txsessionservice.moc"
