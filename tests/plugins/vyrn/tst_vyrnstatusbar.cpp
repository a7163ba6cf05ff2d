/*
 * Loads the real plugins, opens an emulated instrument through the manual Ethernet factory and
 * compares the main window's status bar with what the device reports. The order matters: the bar
 * is first checked while disconnected, then the device is made current, and fields that depend on
 * polling are awaited rather than read at once.
 */
#include "buildfolders.h"
#include "signalwait.h"
#include "vyrnrig.h"

#include <core/devicemanager/devicemanager.h>
#include <core/shell/deviceinfowidget.h>
#include <core/shell/mainwindow.h>
#include <extensionsystem/pluginmanager.h>
#include <utils/localconfigmanager.h>

#include <QLabel>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

using namespace Core;
using Core::Internal::MainWindow;

// The application as the host runs it, with the emulated instrument opened over
// loopback: the status bar shows what the instrument reports.
class tst_VyrnStatusBar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void showsTheOpenedInstrument()
    {
        // Declared before the plugin manager, so it is destroyed after it and outlives the plugins
        // that talk to it.
        EmulatedInstrument instrument;
        // Has to be set before the plugins load, as the first check expects the bar to start out
        // disconnected.
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
        ExtensionSystem::PluginManager pluginManager;
        pluginManager.setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
        pluginManager.loadPlugins();
        QVERIFY(MainWindow::instance());
        DeviceInfoWidget *bar = MainWindow::instance()->deviceInfoWidget();
        QVERIFY(bar);
        // Looks labels up by object name, so renaming one in the widget breaks these checks.
        auto label = [bar](const char *name) { return bar->findChild<QLabel *>(QLatin1String(name)); };
        QCOMPARE(label("deviceState")->text(), QStringLiteral("Disconnected"));

        IManualEthDeviceFactory *factory = DeviceManager::manualEthDeviceFactory();
        QVERIFY(factory);
        QString error;
        IDevice *device = factory->createManualEthDevice("127.0.0.1", instrument.emu.port, 500, &error);
        QVERIFY2(device, qPrintable(error));
        // Starts counting before the switch, so an update that arrives during it is not missed by
        // the wait below.
        TestSupport::SignalCounter polled(DeviceManager::instance(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(switchTo(device));

        const DeviceInfo info = device->deviceInfo();
        // Retries while events run; the plain comparisons after it rely on the connected state
        // having been reached.
        QTRY_COMPARE(label("deviceState")->property("deviceConnectionState").toString(), QStringLiteral("connected"));
        QCOMPARE(label("model")->text(), Utils::LocalConfigManager::getInstance()->resolveDeviceName(132));
        QCOMPARE(label("uid")->text(), QStringLiteral("123456"));
        QCOMPARE(label("mfwVersion")->text(), DeviceInfoWidget::parseVersion(info.MFWVersion));
        QCOMPARE(label("ffwVersion")->text(), DeviceInfoWidget::parseVersion(info.FFWVersion));
        // With port 5025, for example, the expected text is "ETH 5025".
        QCOMPARE(label("interfaceIndicator")->text(),
                 QStringLiteral("ETH %1").arg(instrument.emu.port));

        // The emulated instrument reports a GNSS lock with its first status poll.
        QVERIFY(TestSupport::waitForSignals(polled));
        QTRY_VERIFY(label("gnssIndicator")->property("gnssLocked").toBool());
        QVERIFY(!label("gnssIndicator")->isHidden());
        QVERIFY(bar->formatCopiedDeviceInfo().startsWith(QStringLiteral("UID64:0X0123456789ABCDEF\t")));

        pluginManager.shutdown();
    }
};

QTEST_MAIN(tst_VyrnStatusBar)
#include "tst_vyrnstatusbar.moc"
