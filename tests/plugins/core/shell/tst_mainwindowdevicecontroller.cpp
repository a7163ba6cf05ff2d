#include "../fixtures/coreservicesfixture.h"
#include "../fixtures/fakedevice.h"

#include <controls/messagedialog.h>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/deviceruntimeprofilecoordinator.h>
#include <core/shell/deviceinfowidget.h>
#include <core/shell/ethconnectdialog.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowdevicecontroller.h>

#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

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
    QSemaphore gate;
    QList<int> timeouts;
    QStringList profiles;
    QList<IDevice *> created;
};

// A status poll of the device with this UID, as the device manager reports it.
void reportStatus(quint64 uid, int errorCode, int warningCode)
{
    DeviceRealTimeStatus status;
    status.connected = true;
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
    void oneDialogPerErrorCode();
    void warningsLastAsLongAsTheStatusCarriesThem();
    void deviceListLabels();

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
    QTest::qWait(50);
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
    QTest::qWait(50);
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

void tst_MainWindowDeviceController::oneDialogPerErrorCode()
{
    auto *device = new FakeDevice(0x42);
    DeviceManager::setCurrentDevice(device);
    QTRY_VERIFY(device->isOpen());
    QTest::qWait(50);
    m_shownMessages.clear();

    auto poll = [](int errorCode) {
        reportStatus(0x42, errorCode, 0);
        QTest::qWait(20);
    };
    poll(7);
    poll(7);
    QTRY_COMPARE(m_shownMessages.size(), 1);
    poll(0);
    poll(7); // the same code again after a quiet poll: not shown again
    QCOMPARE(m_shownMessages.size(), 1);
    poll(9);
    QTRY_COMPARE(m_shownMessages.size(), 2);
    poll(7);
    QTRY_COMPARE(m_shownMessages.size(), 3);

    // A status stamped with another device's UID is stale.
    DeviceRealTimeStatus stale;
    stale.errorCode = 11;
    stale.uidStamp = 0x99;
    emit DeviceManager::instance()->deviceRealTimeStatusUpdated(stale);
    QTest::qWait(50);
    QCOMPARE(m_shownMessages.size(), 3);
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

QTEST_MAIN(tst_MainWindowDeviceController)

#include "tst_mainwindowdevicecontroller.moc"
