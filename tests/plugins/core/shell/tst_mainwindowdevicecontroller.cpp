#include "../fixtures/coreservicesfixture.h"
#include "../fixtures/fakedevice.h"
#include "../fixtures/fakescanner.h"
#include "signalwait.h"

#include <controls/messagedialog.h>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/deviceruntimeprofilecoordinator.h>
#include <core/shell/deviceinfowidget.h>
#include <core/shell/ethconnectdialog.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowdevicecontroller.h>

#include <QLabel>
#include <QMenu>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace Core;
using namespace Core::Internal;
using CoreTest::FakeDevice;

namespace {

// Makes manual Ethernet devices whose open fails on the ports it is told to refuse.
class FakeEthFactory : public IManualEthDeviceFactory
{
public:
    IDevice *createManualEthDevice(const QString &ip, quint16 port, int timeoutMs, QString *) override
    {
        timeouts << timeoutMs;
        if (IDevice *device = handOut) {
            handOut = nullptr;
            return device;
        }
        auto *device = new FakeDevice(0xabcdef1234560000ull + port, QStringLiteral("ETH"));
        device->setManagedByScanner(false);
        device->setEthEndpoint(ip, port);
        if (failingPorts.contains(port))
            device->setFailure(QStringLiteral("open"), QStringLiteral("refused on %1").arg(port));
        if (gatedPorts.contains(port))
            device->setGate(QStringLiteral("open"), &gate);
        created << device;
        profiles << DeviceRuntimeProfileCoordinator::profilePath(device);
        return device;
    }

    QList<quint16> failingPorts;
    QList<quint16> gatedPorts;
    IDevice *handOut = nullptr; // given out once in place of a new device
    QSemaphore gate;
    QList<int> timeouts;
    QStringList profiles;
    QList<IDevice *> created;
};

// A status poll of the device with this UID, as the device manager reports it.
void reportStatus(quint64 uid, int errorCode, int warningCode, bool responding = true)
{
    DeviceRealTimeStatus status;
    status.connected = true;
    status.responding = responding;
    status.errorCode = errorCode;
    status.warnningCode = warningCode;
    status.uidStamp = uid;
    emit DeviceManager::instance()->deviceRealTimeStatusUpdated(status);
}

// Names each warning code, as an instrument's driver does.
class WarningDevice : public FakeDevice
{
public:
    using FakeDevice::FakeDevice;
    QString translateShortStrOfWarningCode(int code) override { return QStringLiteral("warning %1").arg(code); }
};

// Whether a call queued on the device I/O thread now runs within the time: false while a
// deletion there waits for a lease.
bool ioThreadPasses(int timeoutMs)
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    QObject context;
    DeviceManager::callCurrentDevice(&context, [ran](IDevice *) -> std::function<void()> {
        *ran = true;
        return {};
    });
    return QTest::qWaitFor([&ran] { return ran->load(); }, timeoutMs);
}

// A business's worker thread: calls into the current device under a lease, over and over.
struct LeasingWorker
{
    LeasingWorker()
        : thread([this] {
            while (!stop.load()) {
                if (const DeviceLease device = DeviceManager::leaseCurrentDevice()) {
                    device->deviceInfo();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                } else {
                    std::this_thread::yield();
                }
            }
        })
    {
    }
    ~LeasingWorker()
    {
        stop = true;
        thread.join();
    }

    std::atomic<bool> stop{false};
    std::thread thread;
};

} // namespace

class tst_MainWindowDeviceController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refusesBadPortLists_data();
    void refusesBadPortLists();
    void bothPortsFailing();
    void secondPortSucceeding();
    void timeoutAbortsTheAttempt();
    void oneDialogPerFailure();
    void warningsLastAsLongAsTheStatusCarriesThem();
    void deviceListLabels();
    void droppedDeviceIsGoneForGood_data();
    void droppedDeviceIsGoneForGood();
    void scansAndClicksWhileTheGuiStalls();

private:
    EthConnectDialog *openDialog();
    bool waitBatchEnd();

    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<FakeEthFactory> m_factory;
    MainWindowDeviceController *m_controller = nullptr;
    QStringList m_shownMessages;
};

void tst_MainWindowDeviceController::init()
{
    m_shownMessages.clear();
    Controls::MessageDialog::setAnswerer([this](const Controls::MessageDialog &dialog) {
        m_shownMessages << dialog.text();
        return QMessageBox::Close;
    });
    m_services = std::make_unique<CoreTest::CoreServicesFixture>();
    m_window = std::make_unique<MainWindow>();
    m_controller = m_window->deviceController();
    QVERIFY(m_controller);
    m_factory = std::make_unique<FakeEthFactory>();
    DeviceManager::registerManualEthDeviceFactory(m_factory.get());
    DeviceManager::setStartupAutoSelectSuppressed(true, false);
}

void tst_MainWindowDeviceController::cleanup()
{
    DeviceManager::unregisterManualEthDeviceFactory(m_factory.get());
    m_factory->gate.release(100);
    m_window.reset();
    m_services.reset();
    for (const QString &path : qAsConst(m_factory->profiles)) {
        if (!path.isEmpty())
            QFile::remove(path);
    }
    m_factory.reset();
    Controls::MessageDialog::setAnswerer({});
}

EthConnectDialog *tst_MainWindowDeviceController::openDialog()
{
    m_controller->openEthConnectDialog();
    return m_controller->connectDialog();
}

bool tst_MainWindowDeviceController::waitBatchEnd()
{
    return QTest::qWaitFor([this] { return !m_controller->isEthConnectBatchActive(); }, 5000);
}

void tst_MainWindowDeviceController::refusesBadPortLists_data()
{
    QTest::addColumn<QList<quint16>>("ports");
    QTest::addColumn<bool>("valid");
    QTest::newRow("repeated") << QList<quint16>{5000, 5000} << false;
    QTest::newRow("other port") << QList<quint16>{5002} << false;
    QTest::newRow("none") << QList<quint16>{} << false;
    QTest::newRow("three") << QList<quint16>{5000, 5001, 5000} << false;
    QTest::newRow("reversed") << QList<quint16>{5001, 5000} << true;
}

void tst_MainWindowDeviceController::refusesBadPortLists()
{
    QFETCH(QList<quint16>, ports);
    QFETCH(bool, valid);
    EthConnectDialog *dialog = openDialog();
    QVERIFY(dialog);
    m_factory->gatedPorts = {5000, 5001};
    QSignalSpy active(m_controller, &MainWindowDeviceController::ethConnectBatchActiveChanged);
    emit dialog->connectRequested(QStringLiteral(" 127.0.0.1 "), ports);
    if (!valid) {
        QCOMPARE(active.count(), 0);
        QCOMPARE(dialog->statusLabel()->text(),
                 QStringLiteral("This product requires one or two distinct ETH ports: 5000 and 5001."));
        QVERIFY(!dialog->isBusy());
        return;
    }
    QCOMPARE(active.count(), 1);
    QVERIFY(dialog->isBusy());
    // The first port given is tried first.
    QTRY_COMPARE(m_factory->created.size(), 1);
    QString ip;
    quint16 port = 0;
    QVERIFY(m_factory->created.first()->ethEndpoint(&ip, &port));
    QCOMPARE(ip, QStringLiteral("127.0.0.1"));
    QCOMPARE(port, quint16(5001));
    QCOMPARE(m_factory->timeouts.first(), 2000);
    // A second request while the batch runs is answered on the dialog; the batch goes on.
    emit dialog->connectRequested(QStringLiteral("127.0.0.1"), {5000});
    QCOMPARE(dialog->statusLabel()->text(), QStringLiteral("A device switch is already in progress."));
    QVERIFY(m_controller->isEthConnectBatchActive());
    // Closing is refused while busy.
    dialog->showConnectProgress(1, 2, QStringLiteral("127.0.0.1"), 5001);
    dialog->reject();
    QVERIFY(dialog->isVisible());
}

void tst_MainWindowDeviceController::bothPortsFailing()
{
    m_factory->failingPorts = {5000, 5001};
    EthConnectDialog *dialog = openDialog();
    emit dialog->connectRequested(QStringLiteral("127.0.0.1"), {5000, 5001});
    QVERIFY(waitBatchEnd());
    QTRY_VERIFY(dialog && !dialog->isBusy());
    QCOMPARE(dialog->statusLabel()->text(),
             QStringLiteral("127.0.0.1:5000  : refused on 5000\n127.0.0.1:5001  : refused on 5001"));
    QCOMPARE(dialog->statusLabel()->property("statusState").toString(), QStringLiteral("error"));
    QVERIFY(dialog->isVisible());
    // The devices made for the attempts are gone, and the manager's open failures
    // were taken by the batch instead of message boxes.
    QTRY_VERIFY(DeviceManager::allDevices().isEmpty());
    QVERIFY(TestSupport::waitForTurn()); // where a message box would have been answered
    QVERIFY2(m_shownMessages.isEmpty(), qPrintable(m_shownMessages.join(QLatin1Char('|'))));
}

void tst_MainWindowDeviceController::secondPortSucceeding()
{
    m_factory->failingPorts = {5000};
    QPointer<EthConnectDialog> dialog = openDialog();
    emit dialog->connectRequested(QStringLiteral("127.0.0.1"), {5000, 5001});
    QVERIFY(waitBatchEnd());
    QTRY_VERIFY(!dialog || !dialog->isVisible()); // accepted
    const QList<IDevice *> devices = DeviceManager::allDevices();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.first(), DeviceManager::currentDevice());
    QVERIFY(devices.first()->isOpen());

    // The device list labels it by address, port and the start of its UID.
    QMetaObject::invokeMethod(m_controller, "updateConnectMenu");
    const QList<QAction *> actions = m_controller->deviceListMenu()->actions();
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.first()->text(), QStringLiteral("127.0.0.1:5001 [abcdef]"));
    QVERIFY(actions.first()->isChecked());
    QVERIFY(TestSupport::waitForTurn());
    QVERIFY(m_shownMessages.isEmpty());
}

void tst_MainWindowDeviceController::timeoutAbortsTheAttempt()
{
    m_factory->gatedPorts = {5000};
    m_controller->setAttemptTimeoutMs(100);
    EthConnectDialog *dialog = openDialog();
    emit dialog->connectRequested(QStringLiteral("127.0.0.1"), {5000});
    QTRY_COMPARE(m_factory->created.size(), 1);
    // The attempt's own timer has fired, however late a loaded machine lets it.
    QTimer *attemptTimer = nullptr;
    for (QTimer *timer : m_controller->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (timer->isSingleShot() && timer->interval() == 100)
            attemptTimer = timer;
    }
    QVERIFY(attemptTimer);
    QTRY_VERIFY(!attemptTimer->isActive());
    m_factory->gate.release(10); // the open returns only after the abort
    QVERIFY(waitBatchEnd());
    QTRY_VERIFY(!dialog->isBusy());
    QCOMPARE(dialog->statusLabel()->text(),
             QStringLiteral("127.0.0.1:5000  : Timed out while completing the ETH device switch."));
}

void tst_MainWindowDeviceController::oneDialogPerFailure()
{
    auto *device = new FakeDevice(0x42);
    DeviceManager::setCurrentDevice(device);
    QTRY_VERIFY(device->isOpen());
    QVERIFY(TestSupport::waitForTurn());
    m_shownMessages.clear();

    // Each poll is taken, and any message box it shows answered, before the next.
    auto poll = [](int errorCode) {
        reportStatus(0x42, errorCode, 0);
        QVERIFY(TestSupport::waitForTurn());
    };
    poll(7);
    poll(7);
    QTRY_COMPARE(m_shownMessages.size(), 1);
    poll(0);
    poll(7); // the same code again after a quiet poll is another failure
    QTRY_COMPARE(m_shownMessages.size(), 2);
    poll(9);
    QTRY_COMPARE(m_shownMessages.size(), 3);
    poll(7);
    QTRY_COMPARE(m_shownMessages.size(), 4);

    // Calls that fail while the instrument does not answer are told by the bar, for the
    // whole hang, and not again once it answers.
    poll(0);
    // The device as the manager's own poll finds it.
    const auto answers = [device](bool responding, int errorCode) {
        DeviceRealTimeStatus status;
        device->getRealTimeStatus(status);
        status.responding = responding;
        status.errorCode = errorCode;
        device->setRealTimeStatus(status);
        QTRY_COMPARE(DeviceManager::currentDeviceResponding(), responding);
    };
    answers(false, -10);
    for (int hung = 0; hung < 3; ++hung) {
        reportStatus(0x42, -10, 0, false);
        QVERIFY(TestSupport::waitForTurn());
    }
    answers(true, -10);
    poll(-10);
    answers(true, 0);
    poll(0);
    QCOMPARE(m_shownMessages.size(), 4);

    // A status stamped with another device's UID is stale.
    DeviceRealTimeStatus stale;
    stale.errorCode = 11;
    stale.uidStamp = 0x99;
    emit DeviceManager::instance()->deviceRealTimeStatusUpdated(stale);
    QVERIFY(TestSupport::waitForTurn());
    QCOMPARE(m_shownMessages.size(), 4);
}

void tst_MainWindowDeviceController::warningsLastAsLongAsTheStatusCarriesThem()
{
    auto *device = new WarningDevice(0x43);
    DeviceManager::setCurrentDevice(device);
    QTRY_VERIFY(device->isOpen());
    auto *label = m_window->deviceInfoWidget()->findChild<QLabel *>(QStringLiteral("warnningStatus"));
    QVERIFY(label);
    auto poll = [](int warningCode) { reportStatus(0x43, 0, warningCode); };
    poll(10);
    QVERIFY(label->text().contains(QStringLiteral("warning 10")));
    poll(10);
    QVERIFY(label->text().contains(QStringLiteral("warning 10")));
    poll(248); // another warning takes the place of the one that no longer holds
    QVERIFY(label->text().contains(QStringLiteral("warning 248")));
    poll(0);
    QVERIFY(label->text().isEmpty());
}

void tst_MainWindowDeviceController::deviceListLabels()
{
    QMetaObject::invokeMethod(m_controller, "updateConnectMenu");
    QList<QAction *> actions = m_controller->deviceListMenu()->actions();
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.first()->text(), QStringLiteral("No Devices Found"));
    QVERIFY(!actions.first()->isEnabled());

    auto *usb = new FakeDevice(0x123456789aull);
    auto *unopenedEth = new FakeDevice(0, QStringLiteral("ETH"));
    unopenedEth->setManagedByScanner(false);
    unopenedEth->setEthEndpoint(QStringLiteral("127.0.0.1"), 5000);
    DeviceManager::registerDevice(usb);
    DeviceManager::registerDevice(unopenedEth);
    QMetaObject::invokeMethod(m_controller, "updateConnectMenu");
    actions = m_controller->deviceListMenu()->actions();
    // The Ethernet device never opened has no UID yet and is not listed.
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.first()->text(), usb->name().left(6));
    QVERIFY(actions.first()->isEnabled());
}

void tst_MainWindowDeviceController::droppedDeviceIsGoneForGood_data()
{
    QTest::addColumn<QString>("door");
    for (const char *door : {"register", "set current", "find", "device list click", "unregister twice",
                             "drop manual", "controller destruction"})
        QTest::newRow(door) << QString::fromLatin1(door);
}

// Each door is tried on a device dropped while a business's call still holds it, so that
// its deletion waits: none registers it again, makes it current or frees it twice.
void tst_MainWindowDeviceController::droppedDeviceIsGoneForGood()
{
    QFETCH(QString, door);
    FakeDevice *device = nullptr;
    if (door == QLatin1String("controller destruction")) {
        // The device a connect attempt made, its switch under way.
        m_factory->gatedPorts = {5000};
        emit openDialog()->connectRequested(QStringLiteral("127.0.0.1"), {5000});
        QTRY_COMPARE(m_factory->created.size(), 1);
        device = static_cast<FakeDevice *>(m_factory->created.first());
        QTRY_COMPARE(DeviceManager::currentDevice(), device);
    } else {
        device = new FakeDevice(0x5150);
        DeviceManager::registerDevice(device);
    }
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    device->setOnDestroyed([destroyed] { ++*destroyed; });
    const Utils::Uuid uuid = device->uuid();
    // The Device List as the user opened it a moment before the loss.
    QMetaObject::invokeMethod(m_controller, "updateConnectMenu");
    const QList<QAction *> entries = m_controller->deviceListMenu()->actions();
    QCOMPARE(entries.size(), 1);
    QPointer<QAction> entry = entries.first();

    DeviceLease lease = DeviceManager::leaseDevice(device);
    QVERIFY(lease);
    DeviceManager::unregisterDevice(device);
    if (door == QLatin1String("controller destruction")) {
        m_window.reset(); // the window closes while the attempt runs
        m_factory->gate.release(10);
    }
    QTRY_VERIFY(DeviceManager::deletionAwaitsLeases(device)); // the deletion waits for the lease

    if (door == QLatin1String("register")) {
        DeviceManager::registerDevice(device);
    } else if (door == QLatin1String("set current")) {
        QCOMPARE(DeviceManager::setCurrentDevice(device), quint64(0));
    } else if (door == QLatin1String("find")) {
        QVERIFY(!IDevice::find(uuid));
        QVERIFY(!IDevice::find(uuid.toString()));
    } else if (door == QLatin1String("device list click")) {
        QVERIFY(entry && entry->isEnabled());
        entry->trigger();
        QVERIFY(!m_window->deviceRuntimeProfileCoordinator()->isBusy());
    } else if (door == QLatin1String("unregister twice")) {
        DeviceManager::unregisterDevice(device);
    } else if (door == QLatin1String("drop manual")) {
        // A connect attempt is handed the dropped device: its switch is refused and the
        // device is left to the manager.
        m_factory->handOut = device;
        QPointer<EthConnectDialog> dialog = openDialog();
        emit dialog->connectRequested(QStringLiteral("127.0.0.1"), {5000});
        QVERIFY(waitBatchEnd());
        QVERIFY(m_factory->handOut == nullptr);
        QTRY_COMPARE(dialog->statusLabel()->text(),
                     QStringLiteral("127.0.0.1:5000  : The selected device UID is unavailable."));
    }
    QVERIFY(DeviceManager::isDropped(device));
    QVERIFY(!DeviceManager::allDevices().contains(device));
    QVERIFY(DeviceManager::currentDevice() != device);
    QCOMPARE(destroyed->load(), 0);

    lease = DeviceLease();
    QTRY_COMPARE(destroyed->load(), 1);
    QVERIFY(ioThreadPasses(5000)); // any second deletion queued would have run by now
    QCOMPARE(destroyed->load(), 1);
    QVERIFY(!DeviceManager::allDevices().contains(device));
    QVERIFY(DeviceManager::currentDevice() != device);
}

// Scans list the instrument absent and present again while the GUI thread is stalled and a
// business's worker keeps the current device leased; Device List entries shown before are
// clicked in between. No dropped device is registered again, made current or freed twice
// (run it in the sanitizer build too).
void tst_MainWindowDeviceController::scansAndClicksWhileTheGuiStalls()
{
    auto created = std::make_shared<std::atomic<int>>(0);
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    CoreTest::ListingScanner scanner;
    scanner.onCreated = [created, destroyed](FakeDevice *device) {
        ++*created;
        device->setOnDestroyed([destroyed] { ++*destroyed; });
    };
    DeviceManager::registerScanner(&scanner);
    scanner.tick(true);
    QTRY_COMPARE(DeviceManager::allDevices().size(), 1);
    const QString profile = DeviceRuntimeProfileCoordinator::profilePath(DeviceManager::allDevices().first());
    {
        LeasingWorker business;
        for (int round = 0; round < 25; ++round) {
            QMetaObject::invokeMethod(m_controller, "updateConnectMenu");
            QList<QPointer<QAction>> entries;
            for (QAction *action : m_controller->deviceListMenu()->actions())
                entries.append(action);
            for (const QPointer<QAction> &entry : qAsConst(entries)) {
                if (entry)
                    entry->trigger();
            }
            // The scans run while the GUI thread waits for them: their results queue up.
            std::thread scans([&scanner] {
                for (bool listed : {false, true, true, false, true})
                    scanner.tick(listed);
            });
            scans.join();
            QCoreApplication::processEvents();
            for (const QPointer<QAction> &entry : qAsConst(entries)) {
                if (entry)
                    entry->trigger(); // an entry of a device dropped meanwhile
            }
            QCoreApplication::processEvents();
            const QList<IDevice *> devices = DeviceManager::allDevices();
            for (IDevice *device : devices)
                QVERIFY(!DeviceManager::isDropped(device));
            QVERIFY(!DeviceManager::isDropped(DeviceManager::currentDevice()));
        }
    }
    scanner.tick(true);
    QTRY_VERIFY(!m_window->deviceRuntimeProfileCoordinator()->isBusy());
    QTRY_COMPARE(DeviceManager::allDevices().size(), 1);
    QCOMPARE(DeviceManager::allDevices().first()->deviceInfo().DeviceUID, CoreTest::ListingScanner::Uid);
    QVERIFY(ioThreadPasses(5000));
    QTRY_COMPARE(destroyed->load(), created->load() - 1); // each dropped object freed once

    DeviceManager::unregisterScanner(&scanner);
    DeviceManager::unregisterDevice(DeviceManager::allDevices().first());
    QTRY_COMPARE(destroyed->load(), created->load());
    QFile::remove(profile);
}

QTEST_MAIN(tst_MainWindowDeviceController)

#include "tst_mainwindowdevicecontroller.moc"
