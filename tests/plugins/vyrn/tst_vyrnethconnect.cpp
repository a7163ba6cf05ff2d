#include "vyrnrig.h"

#include <core/devicemanager/devicemanager.h>
#include <core/shell/ethconnectdialog.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowdevicecontroller.h>
#include <extensionsystem/pluginmanager.h>
#include <tcpserver.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace Core;
using namespace Core::Internal;
using namespace VyrnTest;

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
        if (server.start(5000) != 5000)
            QSKIP("Port 5000 on 127.0.0.1 is taken by another program.");
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);

        ExtensionSystem::PluginManager pluginManager;
        pluginManager.setPluginPaths({QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR)});
        pluginManager.loadPlugins();
        MainWindow *window = MainWindow::instance();
        QVERIFY(window && window->deviceController());
        MainWindowDeviceController *controller = window->deviceController();

        controller->openEthConnectDialog();
        QPointer<EthConnectDialog> dialog = controller->connectDialog();
        QVERIFY(dialog);
        dialog->addressEdit()->setText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QCheckBox *>(QStringLiteral("port5001CheckBox"))->setChecked(false);
        QVERIFY(dialog->connectButton()->isEnabled());
        dialog->connectButton()->click();
        QVERIFY(controller->isEthConnectBatchActive());

        QTRY_VERIFY_WITH_TIMEOUT(!controller->isEthConnectBatchActive(), 10000);
        QTRY_VERIFY(!dialog || !dialog->isVisible()); // accepted
        IDevice *device = DeviceManager::currentDevice();
        QVERIFY(device && device->isOpen());
        QString ip;
        quint16 port = 0;
        QVERIFY(device->ethEndpoint(&ip, &port));
        QCOMPARE(ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(port, quint16(5000));
        QCOMPARE(device->deviceInfo().DeviceUID, kUid);

        pluginManager.shutdown();
    }
};

QTEST_MAIN(tst_VyrnEthConnect)
#include "tst_vyrnethconnect.moc"
