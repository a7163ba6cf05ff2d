#include "coreservicesfixture.h"
#include "fakedevice.h"

#include <QCoreApplication>
#include <core/devicemanager/devicemanager.h>
#include <core/shell/icore.h>
#include <core/shell/mainwindow.h>
#include <core/txpipeline/txsessionservice.h>

#include <extensionsystem/pluginmanager.h>
#include <utils/instancestateregistry.h>

#include <QDockWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Core;
using Core::Internal::MainWindow;
using Core::Internal::TxSessionService;

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void suspensionNests();
    void suspensionHoldsTheTxSessionBack();
    void layoutIsRestored();
    void showsAfterTheStartupGate_data();
    void showsAfterTheStartupGate();
    void startupGatePicksAFreeUsbDevice_data();
    void startupGatePicksAFreeUsbDevice();
    void coreForwardsToTheWindow();

private:
    QTemporaryDir m_dir;
};

void tst_MainWindow::init()
{
    ExtensionSystem::PluginManager::setSettings(
        new QSettings(m_dir.filePath(QStringLiteral("user.ini")), QSettings::IniFormat));
}

void tst_MainWindow::cleanup()
{
    ExtensionSystem::PluginManager::setSettings(nullptr);
    QFile::remove(m_dir.filePath(QStringLiteral("user.ini")));
    QCoreApplication::instance()->setProperty("Kestrava.OtherInstanceCount", QVariant());
}

void tst_MainWindow::suspensionNests()
{
    MainWindow window;
    window.endPipelineUpdateSuspension(true); // surplus: ignored
    QVERIFY(!window.pipelineUpdatesSuspended());

    window.beginPipelineUpdateSuspension();
    window.beginPipelineUpdateSuspension();
    window.endPipelineUpdateSuspension(true);
    QVERIFY(window.pipelineUpdatesSuspended());
    window.endPipelineUpdateSuspension(true);
    QVERIFY(!window.pipelineUpdatesSuspended());

    bool ranSuspended = false;
    window.runWithoutPipelineUpdates([&] { ranSuspended = window.pipelineUpdatesSuspended(); });
    QVERIFY(ranSuspended);
    QVERIFY(!window.pipelineUpdatesSuspended());
    window.runWithoutPipelineUpdates({});
    QVERIFY(!window.pipelineUpdatesSuspended());
}

void tst_MainWindow::suspensionHoldsTheTxSessionBack()
{
    CoreTest::CoreServicesFixture services;
    TxSessionService *session = TxSessionService::instance();
    QVERIFY(session);
    MainWindow window;
    window.beginPipelineUpdateSuspension();
    window.beginPipelineUpdateSuspension();
    QVERIFY(session->updatesSuspended());
    window.endPipelineUpdateSuspension(true);
    QVERIFY(session->updatesSuspended());
    window.endPipelineUpdateSuspension(true);
    QVERIFY(!session->updatesSuspended());
    window.runWithoutPipelineUpdates([&] { QVERIFY(session->updatesSuspended()); });
    QVERIFY(!session->updatesSuspended());
}

void tst_MainWindow::layoutIsRestored()
{
    QString error;
    {
        MainWindow window;
        QVERIFY(window.initialize(QString(), &error));
        QCOMPARE(window.size(), QSize(1280, 800));
        window.show();
        window.resize(900, 700);
        QVERIFY(window.close());
    }
    QVERIFY(ExtensionSystem::PluginManager::settings()->contains("Geometry"));
    QVERIFY(ExtensionSystem::PluginManager::settings()->contains("State"));

    MainWindow window;
    QVERIFY(window.initialize(QString(), &error));
    QCOMPARE(window.size(), QSize(900, 700));
    QVERIFY(error.isEmpty());
}

void tst_MainWindow::showsAfterTheStartupGate_data()
{
    QTest::addColumn<QVariant>("otherInstances");
    QTest::addColumn<bool>("waits");
    QTest::newRow("property not set") << QVariant() << false;
    QTest::newRow("alone") << QVariant(0) << false;
    QTest::newRow("two others") << QVariant(2) << true;
}

void tst_MainWindow::showsAfterTheStartupGate()
{
    QFETCH(QVariant, otherInstances);
    QFETCH(bool, waits);
    QCoreApplication::instance()->setProperty("Kestrava.OtherInstanceCount", otherInstances);
    MainWindow window;
    QElapsedTimer clock;
    clock.start();
    window.extensionsInitialized();
    QCOMPARE(window.isVisible(), !waits);
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 5000);
    if (waits)
        QVERIFY(clock.elapsed() >= MainWindow::kStartupGateDelayMs - 50);
}

void tst_MainWindow::startupGatePicksAFreeUsbDevice_data()
{
    QTest::addColumn<QList<quint64>>("ownedElsewhere");
    QTest::addColumn<quint64>("chosen"); // 0: none

    QTest::newRow("lowest free UID") << QList<quint64>({10}) << quint64(20);
    QTest::newRow("all owned elsewhere") << QList<quint64>({10, 20, 30}) << quint64(0);
}

void tst_MainWindow::startupGatePicksAFreeUsbDevice()
{
    QFETCH(QList<quint64>, ownedElsewhere);
    QFETCH(quint64, chosen);

    Utils::InstanceStateRegistry::Session other;
    other.state = Utils::InstanceStateRegistry::UsbAttached;
    other.ownedUsbKeys = QSet<quint64>(ownedElsewhere.cbegin(), ownedElsewhere.cend());
    Utils::InstanceStateRegistry::setOtherSessions({other});
    QCoreApplication::instance()->setProperty("Kestrava.OtherInstanceCount", 2);

    // The manager owns the devices registered with it.
    auto manager = std::make_unique<DeviceManager>();
    DeviceManager::setStartupAutoSelectSuppressed(true, false);
    for (quint64 uid : {30, 10, 20})
        DeviceManager::registerDevice(new CoreTest::FakeDevice(uid));
    // An Ethernet device is never picked, whatever its UID.
    auto *ethernet = new CoreTest::FakeDevice(1, QStringLiteral("ETH"));
    ethernet->setManagedByScanner(false);
    DeviceManager::registerDevice(ethernet);

    MainWindow window;
    window.extensionsInitialized();
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 5000);
    if (chosen) {
        QTRY_VERIFY(DeviceManager::currentDevice());
        QCOMPARE(DeviceManager::currentDevice()->deviceInfo().DeviceUID, chosen);
    } else {
        QTest::qWait(50);
        QCOMPARE(DeviceManager::currentDevice(), nullptr);
    }
    manager.reset();
    Utils::InstanceStateRegistry::setOtherSessions({});
}

void tst_MainWindow::coreForwardsToTheWindow()
{
    QCOMPARE(ICore::dialogParent(), nullptr);
    QCOMPARE(ICore::dockWidgetArea(nullptr), Qt::NoDockWidgetArea);

    auto *window = new MainWindow;
    QCOMPARE(MainWindow::instance(), window);
    QCOMPARE(ICore::dialogParent(), window);
    QCOMPARE(ICore::instance(), nullptr);

    auto *first = new QDockWidget(QStringLiteral("first"));
    auto *second = new QDockWidget(QStringLiteral("second"));
    ICore::addDockWidget(Qt::LeftDockWidgetArea, first);
    ICore::addDockWidget(Qt::LeftDockWidgetArea, second, Qt::Vertical);
    QCOMPARE(ICore::dockWidgetArea(first), Qt::LeftDockWidgetArea);
    ICore::tabifyDockWidget(first, second);
    QCOMPARE(ICore::tabifiedDockWidgets(first), QList<QDockWidget *>({second}));
    ICore::removeDockWidget(second);
    QCOMPARE(ICore::dockWidgetArea(second), Qt::NoDockWidgetArea);
    delete second;

    {
        ICore core;
        QCOMPARE(ICore::instance(), &core);
    }
    QCOMPARE(ICore::instance(), nullptr);

    delete window;
    QCOMPARE(MainWindow::instance(), nullptr);
    QCOMPARE(ICore::dialogParent(), nullptr);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
