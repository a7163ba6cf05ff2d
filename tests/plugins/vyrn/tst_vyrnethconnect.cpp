#include "buildfolders.h"
#include "vyrnrig.h"

#include <core/devicemanager/devicemanager.h>
#include <core/shell/ethconnectdialog.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowdevicecontroller.h>
#include <extensionsystem/pluginmanager.h>
#include <tcpserver.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTest>

using namespace Core;
using namespace Core::Internal;
using namespace VyrnTest;

namespace {

// Connects 127.0.0.1:5000 from the running application's dialog; true once the dialog
// was accepted.
bool connectFromTheDialog(MainWindowDeviceController *controller)
{
    controller->openEthConnectDialog();
    // The dialog may be deleted during the waits below; QPointer then turns null, and the last
    // line counts that as closed.
    QPointer<EthConnectDialog> dialog = controller->connectDialog();
    if (!dialog)
        return false;
    dialog->addressEdit()->setText(QStringLiteral("127.0.0.1"));
    // The emulator listens on port 5000 alone, so the other port is left out of the attempt.
    dialog->findChild<QCheckBox *>(QStringLiteral("port5001CheckBox"))->setChecked(false);
    // click() on a disabled button does nothing, so this case is reported at once.
    if (!dialog->connectButton()->isEnabled())
        return false;
    dialog->connectButton()->click();
    // The batch must be active as soon as click() returns. Without this check, a batch that never
    // started would pass the wait below immediately.
    if (!controller->isEthConnectBatchActive())
        return false;
    if (!QTest::qWaitFor([&] { return !controller->isEthConnectBatchActive(); }, 10000))
        return false;
    return QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }, 5000);
}

} // namespace

// The user connects the emulated instrument by address and port from the Ethernet
// connect dialog of the running application. The instrument's port is fixed (5000),
// so the emulator listens there on loopback.
class tst_VyrnEthConnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void dialogOpensTheEmulatedInstrument()
    {
        VirtualClock clock;
        CalFileFixture calFiles{132, kModelLimits};
        emulator::InstrumentCore core;
        core.setIdentity(132, kUid, 0xCAFE);
        emulator::TcpServer server(core);
        // A port held by another program says nothing about the application, so the test is
        // skipped and not failed.
        if (server.start(5000) != 5000)
            QSKIP("Port 5000 on 127.0.0.1 is taken by another program.");
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);

        ExtensionSystem::PluginManager pluginManager;
        pluginManager.setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
        pluginManager.loadPlugins();
        MainWindow *window = MainWindow::instance();
        QVERIFY(window && window->deviceController());
        MainWindowDeviceController *controller = window->deviceController();

        QVERIFY(connectFromTheDialog(controller));
        IDevice *device = DeviceManager::currentDevice();
        QVERIFY(device && device->isOpen());
        QString ip;
        // Starts at 0, so the 5000 compared below can only have been filled in by ethEndpoint.
        quint16 port = 0;
        QVERIFY(device->ethEndpoint(&ip, &port));
        QCOMPARE(ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(port, quint16(5000));
        // The UID is the one given to the emulator above, which shows that this instrument
        // answered.
        QCOMPARE(device->deviceInfo().DeviceUID, kUid);

        pluginManager.shutdown();
    }

    // The instrument dies and is back before any poll has noticed: connecting its address
    // again reaches the instrument that is there now, not the connection that died.
    void connectingADeadInstrumentsAddressReconnectsIt()
    {
        VirtualClock clock;
        CalFileFixture calFiles{132, kModelLimits};
        emulator::InstrumentCore core;
        core.setIdentity(132, kUid, 0xCAFE);
        // Held by pointer so that the server can be destroyed in the middle of the test while the
        // core keeps its identity.
        auto server = std::make_unique<emulator::TcpServer>(core);
        if (server->start(5000) != 5000)
            QSKIP("Port 5000 on 127.0.0.1 is taken by another program.");
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
        DeviceManager::Timing timing;
        // Ten minutes, far longer than the waits in connectFromTheDialog, which add up to 15
        // seconds at most per call.
        timing.statusPollMs = 600000; // no poll finds the loss first
        DeviceManager manager(nullptr, timing);
        ExtensionSystem::PluginManager pluginManager;
        pluginManager.setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
        pluginManager.loadPlugins();
        MainWindowDeviceController *controller = MainWindow::instance()->deviceController();
        QVERIFY(connectFromTheDialog(controller));
        QVERIFY(DeviceManager::currentDeviceIsOpen());

        // Destroying the old server frees port 5000 for the new one. No event loop runs on this
        // thread between here and the second connect, so the loss is not handled here first.
        server.reset();
        emulator::TcpServer restarted(core);
        QCOMPARE(restarted.start(5000), quint16(5000));
        QVERIFY(connectFromTheDialog(controller));
        QVERIFY(DeviceManager::currentDeviceIsOpen());
        // The new server counts from zero, so 1 proves that the second connect reached it, and
        // just once. The open check alone could not tell, as it already held before the server
        // went away.
        QCOMPARE(restarted.connectionsAccepted(), 1);
        QCOMPARE(DeviceManager::currentDevice()->deviceInfo().DeviceUID, kUid);

        pluginManager.shutdown();
    }
};

QTEST_MAIN(tst_VyrnEthConnect)
#include "tst_vyrnethconnect.moc"
