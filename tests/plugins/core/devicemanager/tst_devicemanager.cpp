#include "fakedevice.h"
#include "fakescanner.h"
#include "messagecapture.h"
#include "runningclock.h"
#include "threadstate.h"
#include "waitwatch.h"

#include <QCoreApplication>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/sessionwriter.h>
#include <core/devicemanager/shutdownstep.h>

#include <utils/instancestateregistry.h>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

using namespace Core;
using CoreTest::FakeDevice;
using CoreTest::OperationGate;
using CoreTest::FakeScanner;
using CoreTest::ListingScanner;
using Utils::InstanceStateRegistry;

namespace {

// Set once a device is deleted: shared, since a manager may delete the device on its I/O
// thread after the test function that made it has returned.
using Gone = std::shared_ptr<std::atomic<bool>>;

// A device that tells when it is gone.
FakeDevice *trackedDevice(quint64 uid, Gone *gone, const QString &iface = QStringLiteral("USB"))
{
    auto *device = new FakeDevice(uid, iface);
    *gone = std::make_shared<std::atomic<bool>>(false);
    device->setOnDestroyed([flag = *gone] { *flag = true; });
    return device;
}

FakeDevice *ethDevice(const QString &ip, quint16 port)
{
    auto *device = new FakeDevice(quint64(port) << 8 | quint64(ip.size()), QStringLiteral("ETH"));
    device->setManagedByScanner(false);
    device->setEthEndpoint(ip, port);
    return device;
}

// What was asked of the manager before has been carried out: a call queued behind it on
// the device I/O thread has come back to this thread, twice (a result the first one
// brought back may queue more).
bool managerSettled()
{
    for (int round = 0; round < 2; ++round) {
        auto back = std::make_shared<bool>(false);
        QObject context;
        if (!DeviceManager::callCurrentDevice(&context, [back](IDevice *) -> std::function<void()> {
                return [back] { *back = true; };
            }))
            return false;
        if (!QTest::qWaitFor([back] { return *back; }, 10000))
            return false;
    }
    return true;
}

} // namespace

class TstDeviceManager : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DeviceManager> m_manager;

private slots:
    void init()
    {
        for (quint64 key : InstanceStateRegistry::currentSessionOwnedUsbKeys())
            InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(key);
        InstanceStateRegistry::setOtherSessions({});
        m_manager = std::make_unique<DeviceManager>();
    }

    void cleanup() { m_manager.reset(); }

    void withoutManager()
    {
        m_manager.reset();
        QVERIFY(!DeviceManager::instance());
        QCOMPARE(DeviceManager::currentDeviceCapabilities().capabilities.message, QStringLiteral("No device manager"));
        QVERIFY(!DeviceManager::submitTxApply(TxApplyJob()));
        QCOMPARE(DeviceManager::setCurrentDevice(nullptr), quint64(0));
        DeviceManager second;
        QCOMPARE(DeviceManager::instance(), &second);
        {
            DeviceManager third; // not the singleton
            QCOMPARE(DeviceManager::instance(), &second);
        }
        QCOMPARE(DeviceManager::instance(), &second);
    }

    void startupAutoSelectFollowsTheApplicationProperty()
    {
        m_manager.reset();
        QCoreApplication::instance()->setProperty("Kestrava.SuppressStartupUsbAutoSelect", true);
        m_manager = std::make_unique<DeviceManager>();
        QCoreApplication::instance()->setProperty("Kestrava.SuppressStartupUsbAutoSelect", QVariant());
        auto *device = new FakeDevice(10);
        DeviceManager::registerDevice(device);
        QVERIFY(!DeviceManager::currentDevice());

        QSignalSpy finished(m_manager.get(), &DeviceManager::deviceSwitchFinished);
        DeviceManager::setStartupAutoSelectSuppressed(false, true);
        QCOMPARE(DeviceManager::currentDevice(), device);
        QTRY_COMPARE(finished.count(), 1);
    }

    void switchRequestIds()
    {
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        auto *device = new FakeDevice(10);
        DeviceManager::registerDevice(device);
        QVERIFY(!DeviceManager::currentDevice());

        QSignalSpy finished(m_manager.get(), &DeviceManager::deviceSwitchFinished);
        QSignalSpy disconnected(m_manager.get(), &DeviceManager::currentDeviceDisconnectFinished);
        QSignalSpy capabilities(m_manager.get(), &DeviceManager::currentDeviceCapabilitiesChanged);
        const quint64 first = DeviceManager::setCurrentDevice(device);
        QVERIFY(first > 0);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(1).toBool(), true);
        QCOMPARE(device->lastCall(QStringLiteral("open")).thread->objectName(), QStringLiteral("DeviceStatusUpdateThread"));
        const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
        QVERIFY(snapshot.open);
        QCOMPARE(snapshot.deviceUid, quint64(10));
        QCOMPARE(snapshot.capabilities.message, QStringLiteral("Device capabilities are unavailable"));
        QCOMPARE(capabilities.count(), 2); // not open on request, open on the result
        QVERIFY(capabilities.at(1).at(0).value<CurrentDeviceCapabilitySnapshot>().capabilityRevision
                > capabilities.at(0).at(0).value<CurrentDeviceCapabilitySnapshot>().capabilityRevision);
        QVERIFY(InstanceStateRegistry::currentSessionOwnedUsbKeys().contains(10));

        // The open current device again: same id, nothing started.
        QCOMPARE(DeviceManager::setCurrentDevice(device), first);
        QVERIFY(managerSettled());
        QCOMPARE(device->callCount(QStringLiteral("open")), 1);

        // Null disconnects: the old device is closed, not kept open.
        CoreTest::WarningCapture log;
        const quint64 second = DeviceManager::setCurrentDevice(nullptr);
        QCOMPARE(second, first + 1);
        QTRY_COMPARE(disconnected.count(), 1);
        QCOMPARE(device->callCount(QStringLiteral("close")), 1);
        QVERIFY(log.contains(QStringLiteral("closing current device for explicit disconnect; requestId=%1").arg(second)));
        QVERIFY(!DeviceManager::currentDeviceCapabilities().open);
        QCOMPARE(DeviceManager::setCurrentDevice(nullptr), second);

        // A closed current device is reopened by a new request.
        QCOMPARE(DeviceManager::setCurrentDevice(device), second + 1);
        QTRY_COMPARE(device->callCount(QStringLiteral("open")), 2);
    }

    void reconcileWithPreferredKeyAndFallback()
    {
        FakeScanner scanner;
        DeviceManager::registerScanner(&scanner);
        QSignalSpy finished(m_manager.get(), &DeviceManager::deviceSwitchFinished);
        QSignalSpy fallback(m_manager.get(), &DeviceManager::runtimeFallbackSelectionRequested);

        Gone aGone;
        Gone bGone;
        FakeDevice *a = trackedDevice(10, &aGone);
        FakeDevice *b = trackedDevice(20, &bGone);
        scanner.announce({a, b});
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(DeviceManager::currentDevice(), a); // the first candidate
        QCOMPARE(DeviceManager::allDevices(), QList<IDevice *>({a, b}));

        // A vanishes: it is removed and deleted; B is offered through the fallback.
        scanner.announce({b});
        QTRY_VERIFY(*aGone);
        QVERIFY(!DeviceManager::currentDevice());
        QCOMPARE(fallback.count(), 1);
        QCOMPARE(fallback.at(0).at(0).value<IDevice *>(), b);
        QVERIFY(!InstanceStateRegistry::currentSessionOwnedUsbKeys().contains(10));

        // A comes back as a new object: the preferred key wins over B, offered by the
        // registration and again at the end of the reconcile since nothing became current.
        FakeDevice *again = new FakeDevice(10);
        scanner.announce({b, again});
        QTRY_COMPARE(fallback.count(), 3);
        QCOMPARE(fallback.at(1).at(0).value<IDevice *>(), again);
        QCOMPARE(fallback.at(2).at(0).value<IDevice *>(), again);
        QVERIFY(!*bGone);
    }

    void otherInstancesKeepTheirDevices()
    {
        InstanceStateRegistry::setOtherSessions({{InstanceStateRegistry::UsbAttached, {10}}});
        FakeScanner scanner;
        DeviceManager::registerScanner(&scanner);
        QSignalSpy finished(m_manager.get(), &DeviceManager::deviceSwitchFinished);
        FakeDevice *owned = new FakeDevice(10);
        FakeDevice *free = new FakeDevice(20);
        scanner.announce({owned, free});
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(DeviceManager::currentDevice(), free);
        QCOMPARE(owned->callCount(QStringLiteral("open")), 0);
    }

    void noPickWhenContenderAndPreferredMissing()
    {
        FakeScanner scanner;
        DeviceManager::registerScanner(&scanner);
        QSignalSpy finished(m_manager.get(), &DeviceManager::deviceSwitchFinished);
        FakeDevice *a = new FakeDevice(10);
        scanner.announce({a});
        QTRY_COMPARE(finished.count(), 1);
        InstanceStateRegistry::setOtherSessions({{InstanceStateRegistry::Idle, {}}});
        QSignalSpy fallback(m_manager.get(), &DeviceManager::runtimeFallbackSelectionRequested);
        scanner.announce({new FakeDevice(20)}); // A (preferred) is gone, another instance wants a device
        QTRY_VERIFY(!DeviceManager::currentDevice());
        QVERIFY(managerSettled());
        QCOMPARE(fallback.count(), 0);
    }

    void noPickInFirmwareUpdateMode()
    {
        FakeScanner scanner;
        DeviceManager::registerScanner(&scanner);
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        FakeDevice *a = new FakeDevice(10);
        scanner.announce({a});
        QTRY_COMPARE(DeviceManager::allDevices().size(), 1);

        DeviceManager::setFirmwareUpdateDisconnectMode(true);
        QCOMPARE(scanner.calls(), QStringList{QStringLiteral("stop")});
        DeviceManager::setStartupAutoSelectSuppressed(false, false);
        scanner.announce({a});
        QVERIFY(managerSettled());
        QVERIFY(!DeviceManager::currentDevice());

        DeviceManager::setFirmwareUpdateDisconnectMode(false);
        QCOMPARE(scanner.calls(), QStringList({QStringLiteral("stop"), QStringLiteral("start")}));
        scanner.announce({a});
        QTRY_COMPARE(DeviceManager::currentDevice(), a);
    }

    void refusedScansAreNotLeaked()
    {
        FakeScanner scanner;
        DeviceManager::registerScanner(&scanner);
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        Gone blankGone;
        Gone duplicateGone;
        Gone firstGone;
        FakeDevice *blank = trackedDevice(0, &blankGone);
        FakeDevice *first = trackedDevice(30, &firstGone);
        FakeDevice *duplicate = trackedDevice(30, &duplicateGone);
        scanner.announce({blank, first, duplicate, first});
        QTRY_VERIFY(*blankGone && *duplicateGone);
        QVERIFY(!*firstGone);
        QCOMPARE(DeviceManager::allDevices(), QList<IDevice *>({first}));
        first->setOnDestroyed({}); // it outlives this function's flag
    }

    void unregisteredDeviceIsFreedWhenTheManagerGoesFirst()
    {
        Gone gone;
        FakeDevice *device = trackedDevice(40, &gone);
        DeviceManager::registerDevice(device);
        DeviceManager::unregisterDevice(device);
        // The queued deletion has not run yet; destroying the manager must not lose it.
        m_manager.reset();
        QVERIFY(*gone);
    }

    void ethernetGroup()
    {
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        FakeDevice *a = ethDevice(QStringLiteral("10.0.0.5"), 5000);
        FakeDevice *b = ethDevice(QStringLiteral("10.0.0.5 "), 5001);
        FakeDevice *otherPort = ethDevice(QStringLiteral("10.0.0.5"), 6000);
        FakeDevice *otherIp = ethDevice(QStringLiteral("10.0.0.6"), 5000);
        for (FakeDevice *device : {a, b, otherPort, otherIp})
            DeviceManager::registerDevice(device);

        QCOMPARE(DeviceManager::unregisterManualEthGroup(QStringLiteral("10.0.0.7"), true), 0);
        QCOMPARE(DeviceManager::unregisterManualEthGroup(QStringLiteral("  "), true), 0);
        QCOMPARE(DeviceManager::allDevices().size(), 4);

        DeviceManager::setCurrentDevice(b);
        QTRY_VERIFY(b->isOpen());
        QCOMPARE(DeviceManager::unregisterManualEthGroup(QStringLiteral(" 10.0.0.5"), false), 1); // the current stays
        QCOMPARE(DeviceManager::allDevices(), QList<IDevice *>({b, otherPort, otherIp}));
        QCOMPARE(DeviceManager::unregisterManualEthGroup(QStringLiteral("10.0.0.5"), true), 1);
        QCOMPARE(DeviceManager::allDevices(), QList<IDevice *>({otherPort, otherIp}));
        QVERIFY(!DeviceManager::currentDevice());
    }

    void postMessageFromAnotherThread()
    {
        QThread *receivedOn = nullptr;
        QString received;
        connect(m_manager.get(), &DeviceManager::systemMessage, this,
                [&](MessageLevel level, const QString &title, const QString &message) {
                    receivedOn = QThread::currentThread();
                    received = QStringLiteral("%1|%2|%3").arg(int(level)).arg(title, message);
                });
        std::unique_ptr<QThread> sender(QThread::create([] {
            DeviceManager::postMessage(MessageLevel::Error, QStringLiteral("Device Scan Failed"), QStringLiteral("x"));
        }));
        sender->start();
        QVERIFY(sender->wait(5000));
        QTRY_COMPARE(received, QStringLiteral("2|Device Scan Failed|x"));
        QCOMPARE(receivedOn, QThread::currentThread());
    }

    // A lease is given only for a device the manager holds, and keeps that device alive
    // past its unregistering until the lease ends.
    void leaseDeviceKeepsOnlyHeldDevicesAlive()
    {
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        FakeDevice stranger(99);
        QVERIFY(!DeviceManager::leaseDevice(&stranger));
        QVERIFY(!DeviceManager::leaseDevice(nullptr));

        Gone gone;
        FakeDevice *device = trackedDevice(40, &gone);
        DeviceManager::registerDevice(device);
        DeviceLease lease = DeviceManager::leaseDevice(device);
        QVERIFY(lease);
        QCOMPARE(lease.device(), device);

        DeviceManager::unregisterDevice(device);
        QVERIFY(!DeviceManager::leaseDevice(device)); // none once it is dropped
        // The deletion waits on the I/O thread; a call queued behind it waits too.
        std::atomic<bool> behind{false};
        std::atomic<bool> goneFirst{false};
        device->setOnDestroyed([&] {
            *gone = true;
            goneFirst = !behind;
        });
        QObject context;
        QVERIFY(DeviceManager::callCurrentDevice(&context, [&behind](IDevice *) -> std::function<void()> {
            behind = true;
            return {};
        }));
        QVERIFY(!*gone);
        QCOMPARE(lease->deviceInfo().DeviceUID, quint64(40)); // still a live object

        lease = DeviceLease();
        QTRY_VERIFY(behind);
        QVERIFY(*gone);
        QVERIFY(goneFirst); // the queued call ran only after the lease had ended
    }

    // Closing the program: an instrument that keeps moving bytes is closed however long
    // that takes; one that stands still is let go, and the manager is gone within a
    // second even when nothing can cut its call short (as on USB), idle or in a call.
    // Where its output may be on, the output goes off first: in its close, and past the
    // calls it holds before they are cut short; a transfer then holds the exit no longer.
    void exitEndsWithinASecondOfAHang_data()
    {
        QTest::addColumn<bool>("inACall");
        QTest::addColumn<bool>("moving");
        QTest::addColumn<bool>("outputOn");
        QTest::newRow("idle, its close hangs") << false << false << false;
        QTest::newRow("the I/O thread in a call that hangs") << true << false << false;
        QTest::newRow("its close takes long but moves bytes") << false << true << false;
        QTest::newRow("output on, idle, its close hangs") << false << false << true;
        QTest::newRow("output on, the I/O thread in a call that hangs") << true << false << true;
        QTest::newRow("output on, its close takes long but moves bytes") << false << true << true;
    }
    void exitEndsWithinASecondOfAHang()
    {
        QFETCH(bool, inACall);
        QFETCH(bool, moving);
        QFETCH(bool, outputOn);
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        std::atomic<quint64> traffic{0};
        // Shared, as a device left behind may be deleted after this function.
        const auto gone = std::make_shared<std::atomic<bool>>(false);
        std::atomic<bool> callEntered{false};
        std::atomic<bool> callLeft{false};
        OperationGate gate;
        // However this function ends, what the exit leaves behind is let go and done with
        // what lives on this stack before it goes: the call has left, the device is gone.
        const auto waitForWhatWasLeft = qScopeGuard([&] {
            gate.release();
            m_manager.reset();
            QTest::qWaitFor([&] { return callEntered ? callLeft.load() : gone->load(); }, 30000);
        });
        struct TalkingDevice : FakeDevice
        {
            explicit TalkingDevice(std::atomic<quint64> *traffic) : FakeDevice(42), traffic(traffic) {}
            quint64 ioTraffic() const override { return traffic->load(); }
            std::atomic<quint64> *traffic;
        };
        auto *device = new TalkingDevice(&traffic);
        device->setOnDestroyed([gone] { *gone = true; });
        QSignalSpy switched(m_manager.get(), &DeviceManager::deviceSwitchFinished);
        DeviceManager::setCurrentDevice(device);
        QTRY_COMPARE(switched.count(), 1);
        QVERIFY(device->isOpen());

        const QString close = outputOn ? QStringLiteral("closeSwitchingOutputOff") : QStringLiteral("close");
        device->setGate(close, gate);
        QObject context;
        if (inACall) {
            QVERIFY(DeviceManager::callCurrentDevice(&context, [&](IDevice *) -> std::function<void()> {
                callEntered = true;
                gate.acquire();
                gate.release();
                callLeft = true;
                return {};
            }));
            QTRY_VERIFY(callEntered);
        }
        constexpr int kTalkMs = 1500;
        std::atomic<bool> talkEnded{false};
        std::thread talker([&] {
            if (!moving)
                return;
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < kTalkMs) {
                ++traffic;
                QThread::msleep(20);
            }
            talkEnded = true;
            // Once cut, a close that switches the output off is let go of, not waited for.
            if (!outputOn)
                gate.release();
        });

        // A second on the running clock: the GUI thread's waits for a core on a loaded
        // machine do not count, its wait for the device does.
        DeviceManager::switchOutputOffAtExit(outputOn);
        TestSupport::RunningClock clock;
        m_manager.reset();
        const bool talkHadEnded = talkEnded;
        const qint64 took = clock.elapsed();
        const qint64 wallTook = clock.wallElapsed();
        talker.join();
        if (moving && !outputOn) {
            // Judged by the talker's own clock, which starts before this thread's.
            QVERIFY2(talkHadEnded, qPrintable(QString::number(wallTook)));
            QVERIFY(*gone); // closed (the close held the exit) and deleted before the manager went
        } else {
            QVERIFY2(took < 1000 + TestSupport::kRunningSlackMs,
                     qPrintable(QStringLiteral("%1 ms running, %2 ms on the wall clock").arg(took).arg(wallTook)));
            QVERIFY(!*gone);
            // Left behind, alive until the gate opens.
            const QStringList calls = device->callNames();
            const int aside = calls.indexOf(QStringLiteral("switchOutputOffAside"));
            QVERIFY2(outputOn ? aside >= 0 && aside < calls.indexOf(QStringLiteral("cancelIo")) : aside < 0,
                     qPrintable(calls.join(QStringLiteral(", "))));
            // The I/O thread in a call that hangs is given up on before any close.
            QCOMPARE(calls.contains(close), !inACall);
            gate.release(); // what was left behind ends by itself
            if (inACall)
                QTRY_VERIFY(callLeft);
            else
                QTRY_VERIFY(*gone);
        }
    }

    // The exit question asks, off the GUI thread, whether the instrument answers; the
    // instrument silent until the exit: the asking thread has ended before the manager's
    // parts go (its lease points at them), so no thread is left when the program returns.
    // Its last step, dropping its copy of what it tells, is held until the manager's parts
    // start to go or the manager's thread is seen waiting for it in the exit's step that
    // ends the checks.
    void theExitQuestionsAnswerCheckEndsBeforeTheManager()
    {
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        Gone gone;
        FakeDevice *device = trackedDevice(42, &gone);
        QSignalSpy switched(m_manager.get(), &DeviceManager::deviceSwitchFinished);
        DeviceManager::setCurrentDevice(device);
        QTRY_COMPARE(switched.count(), 1);
        OperationGate silent;
        device->setGate(QStringLiteral("answersWithin"), silent);

        using Core::Internal::ShutdownStep;
        struct Watch
        {
            long guiThread = TestSupport::currentThreadId();
            std::atomic<bool> exiting{false};
            std::atomic<bool> endingChecks{false};
            std::atomic<bool> partsGoing{false};
            std::atomic<bool> held{false};
            std::atomic<bool> outlived{false};
            std::atomic<bool> released{false};
        };
        const auto watch = std::make_shared<Watch>();
        // Every copy of what the check tells ends here; the first ended off the GUI thread is
        // the check's own, after its lease.
        struct LastStep
        {
            std::shared_ptr<Watch> watch;
            ~LastStep()
            {
                if (!watch || TestSupport::currentThreadId() == watch->guiThread || watch->held.exchange(true))
                    return;
                QElapsedTimer clock;
                clock.start();
                while (!watch->exiting && !clock.hasExpired(TestSupport::kSetupWaitMs))
                    QThread::msleep(5);
                clock.restart();
                QElapsedTimer asleep;
                while (!clock.hasExpired(TestSupport::kSetupWaitMs)) {
                    if (watch->partsGoing) {
                        watch->outlived = true;
                        break;
                    }
                    // The GUI thread sleeping a while as the checks end: it waits for this one.
                    if (watch->endingChecks && TestSupport::threadAsleep(watch->guiThread)) {
                        if (!asleep.isValid())
                            asleep.start();
                        else if (asleep.hasExpired(200))
                            break;
                    } else {
                        asleep.invalidate();
                    }
                    QThread::msleep(5);
                }
                watch->released = true;
            }
        };
        QObject context;
        QVERIFY(DeviceManager::checkCurrentDeviceAnswers(&context, 500, [last = LastStep{watch}](bool) {}));
        QTRY_COMPARE(device->callCount(QStringLiteral("answersWithin")), 1);

        // The instrument answers as the program ends.
        Core::Internal::setShutdownStepHook([watch](ShutdownStep step) {
            watch->endingChecks = step == ShutdownStep::EndAnswerChecks;
            watch->partsGoing = step == ShutdownStep::FreeParts;
        });
        const auto unhook = qScopeGuard([] { Core::Internal::setShutdownStepHook({}); });
        watch->exiting = true;
        silent.release();
        m_manager.reset();
        QVERIFY(watch->partsGoing);
        QVERIFY(*gone);
        QVERIFY(watch->held);
        QVERIFY(QTest::qWaitFor([&] { return watch->released.load(); }, TestSupport::kSetupWaitMs));
        QVERIFY2(!watch->outlived, "the answer check's thread ran on while the manager's parts went");
    }

    // A write queued while the writing thread before it, its writes done, is still ending
    // (what its writes left in its thread's storage going slowly): the caller goes on at
    // once, the new writing thread waits for the old one.
    void aNewWriteNeverWaitsForTheWriterBefore()
    {
        struct SlowEnd
        {
            ~SlowEnd()
            {
                ending().release();
                QThread::msleep(300);
            }
            static QSemaphore &ending()
            {
                static QSemaphore semaphore;
                return semaphore;
            }
        };
        Core::Internal::queueSessionWrite([] { static thread_local SlowEnd slow; (void)slow; });
        QVERIFY(SlowEnd::ending().tryAcquire(1, TestSupport::kSetupWaitMs));
        std::atomic<bool> written{false};
        {
            const TestSupport::WaitWatch watch;
            Core::Internal::queueSessionWrite([&written] { written = true; });
            QVERIFY(watch.watching());
            QVERIFY2(watch.worstWaitMs() < 100,
                     qPrintable(QStringLiteral("the caller waited %1 ms").arg(watch.worstWaitMs())));
        }
        Core::Internal::waitForSessionWrites();
        QVERIFY(written);
    }

    // Results of scans made while the GUI thread stalls arrive after the devices they
    // listed were dropped: the instrument listed present, absent, present. Held devices
    // come by UID, so none is touched after it was dropped, and no dropped object is
    // registered again (run it in the sanitizer build).
    void scanResultsSurviveAStalledGuiThread()
    {
        ListingScanner scanner;
        DeviceManager::registerScanner(&scanner);
        for (int round = 0; round < 20; ++round) {
            // The scans run while the GUI thread waits for them: their results queue up.
            std::thread scans([&scanner] {
                for (bool listed : {true, false, true, true, false, true})
                    scanner.tick(listed);
            });
            scans.join();
            QCoreApplication::processEvents();
            scanner.tick(true);
            QTRY_COMPARE(DeviceManager::allDevices().size(), 1);
            QCOMPARE(DeviceManager::allDevices().first()->deviceInfo().DeviceUID, ListingScanner::Uid);
        }
        DeviceManager::unregisterScanner(&scanner);
    }

    void refusesToRegisterADroppedDevice()
    {
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        Gone gone;
        FakeDevice *device = trackedDevice(41, &gone);
        DeviceManager::registerDevice(device);
        DeviceLease lease = DeviceManager::leaseDevice(device); // keeps it queued for deletion
        DeviceManager::unregisterDevice(device);
        DeviceManager::registerDevice(device);
        QVERIFY(DeviceManager::allDevices().isEmpty());
        QVERIFY(!*gone);
        lease = DeviceLease();
        QTRY_VERIFY(*gone);
    }

    void submitStartsTheThread()
    {
        QSignalSpy applied(m_manager.get(), &DeviceManager::txApplyFinished);
        TxApplyJob job;
        job.epoch = 4;
        job.generation = 9;
        QVERIFY(DeviceManager::submitTxApply(job));
        QTRY_COMPARE(applied.count(), 1);
        const TxApplyResult result = applied.at(0).at(0).value<TxApplyResult>();
        QCOMPARE(result.epoch, quint64(4));
        QCOMPARE(result.generation, quint64(9));
        QVERIFY(!result.success);
        QCOMPARE(result.error, QStringLiteral("No open device capability snapshot"));
        QVERIFY(result.staleDeviceRejected);
    }
};

QTEST_GUILESS_MAIN(TstDeviceManager)
#include "tst_devicemanager.moc"
