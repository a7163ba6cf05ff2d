// The minibar window against Core: the helper's client and window, wired as the
// program wires them, play the helper in-process beside Core's main window.

#include "coreservicesfixture.h"
#include "fakedevice.h"
#include "minibarhelperfixture.h"

#include <core/devicemanager/devicemanager.h>
#include <core/minibar/minibarhelpercontroller.h>
#include <core/shell/mainwindow.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <extensionsystem/pluginmanager.h>
#include <utils/guicontext.h>

#include <helperstartup.h>
#include <minibarclient.h>
#include <remoteminibarwindow.h>

#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using Core::Internal::MainWindow;
using Core::Internal::MinibarHelperController;

namespace {

PropertySystem::IProperty *coreProperty(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

} // namespace

class tst_MinibarWindowSession : public QObject
{
    Q_OBJECT

private slots:
    void editsInTheWindowReachCore();
};

void tst_MinibarWindowSession::editsInTheWindowReachCore()
{
    QTemporaryDir dir;
    ExtensionSystem::PluginManager::setSettings(
        new QSettings(dir.filePath(QStringLiteral("user.ini")), QSettings::IniFormat));
    CoreTest::CoreServicesFixture services;
    services.services()->start();
    auto *device = new CoreTest::FakeDevice(7);
    device->setPlayableCapabilities();
    QVERIFY(CoreTest::makeCurrentDevice(device));
    Core::DeviceManager::stopStatusUpdates();
    CoreTest::FakeHelperProgram helperProgram;
    {
        MainWindow main;
        main.show();
        MinibarHelperController *controller = main.minibarController();
        helperProgram.attach(controller);
        main.requestShowRemoteMiniBar();
        const MinibarHelperProtocol::HelperLaunchOptions options = helperProgram.takeLaunch();
        QVERIFY(options.isValid());

        MinibarClient client;
        QVERIFY(client.connectToServer(options.serverName, CoreTest::FakeHelperProgram::WaitMs));
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        MinibarHelper::wireClientAndWindow(client, window);
        QCOMPARE(MinibarHelper::announceToCore(client, options.token), 0);

        // Core shows the minibar and pushes its state.
        QTRY_VERIFY(window.isVisible());
        QCOMPARE(window.mode(), RemoteMiniBarWindow::Collapsed);
        QVERIFY(!main.isVisible());
        QTRY_COMPARE(window.frequencyButton(false)->labelText(), QStringLiteral("1 GHz"));
        QTRY_VERIFY(window.sweepButton()->isEnabled());

        // RF from the window switches Core's output on; the button shows Core's answer.
        QVERIFY(!window.rfButton(false)->isChecked());
        window.rfButton(false)->click();
        QTRY_COMPARE(coreProperty("RF")->value().toInt(), 1);
        QTRY_COMPARE(window.rfButton(true)->labelText(), QStringLiteral("ON"));

        // A keypad value for the centre frequency.
        window.commitValue(1, 3.25e9, QStringLiteral("GHz"));
        QTRY_COMPARE(coreProperty("Center")->value().toDouble(), 3.25e9);
        QTRY_COMPARE(window.frequencyButton(true)->labelText(), QStringLiteral("3.25 GHz"));

        // A sweep edit goes to Core's step sweep and comes back in its snapshot.
        window.setMode(RemoteMiniBarWindow::Expanded);
        window.onSweepClicked();
        QVERIFY(window.sweepPanel());
        QVERIFY(window.sweepPanel()->hasSnapshot());
        window.sweepPanel()->commitNumericValue(RemoteSweepPanel::FrequencyStop, 4.5e9);
        QTRY_VERIFY(!window.sweepPanel()->isRequestInFlight());
        QCOMPARE(window.sweepPanel()->effectiveSettings().stopHz, 4.5e9);

        // Restore: Core brings its main window back and hides the minibar.
        window.closeSweepPopup();
        window.restoreButton()->click();
        QTRY_VERIFY(main.isVisible());
        QTRY_VERIFY(!window.isVisible());
        controller->shutdown();
        QCOMPARE(helperProgram.failures(), QStringList());
    }
    ExtensionSystem::PluginManager::setSettings(nullptr);
}

QTEST_MAIN(tst_MinibarWindowSession)
#include "tst_minibarwindowsession.moc"
