// The minibar window against Core: the helper's client and window, wired as the
// program wires them, play the helper in-process beside Core's main window.

#include "coreservicesfixture.h"
#include "fakedevice.h"
#include "minibarhelperfixture.h"

#include <core/devicemanager/devicemanager.h>
#include <core/minibar/minibarhelpercontroller.h>
#include <core/panels/commonpanel.h>
#include <core/shell/mainwindow.h>
#include <core/txpipeline/applytracker.h>
#include <core/txpipeline/txsessionservice.h>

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

#include <memory>

using Core::Internal::MainWindow;
using Core::Internal::MinibarHelperController;

namespace {

PropertySystem::IProperty *coreProperty(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

// Core with a fake instrument and its main window, and the helper's client and window
// wired as the program wires them, shown as the minibar.
struct Session
{
    explicit Session(CoreTest::FakeDevice *device)
        : device(device)
    {
        ExtensionSystem::PluginManager::setSettings(
            new QSettings(dir.filePath(QStringLiteral("user.ini")), QSettings::IniFormat));
        services.services()->start();
        device->setPlayableCapabilities();
        opened = CoreTest::makeCurrentDevice(device);
        Core::DeviceManager::stopStatusUpdates();
        main = std::make_unique<MainWindow>();
        main->show();
        helperProgram.attach(main->minibarController());
        main->requestShowRemoteMiniBar();
        const MinibarHelperProtocol::HelperLaunchOptions options = helperProgram.takeLaunch();
        MinibarHelper::wireClientAndWindow(client, window);
        announced = options.isValid()
                    && client.connectToServer(options.serverName, CoreTest::FakeHelperProgram::WaitMs)
                    && MinibarHelper::announceToCore(client, options.token) == 0;
    }
    ~Session()
    {
        main->minibarController()->shutdown();
        main.reset();
        ExtensionSystem::PluginManager::setSettings(nullptr);
    }
    // The main window's RF tile.
    QString rfTileReads() const
    {
        const auto *tile = main->commonPanel()->findChild<LabelButton *>(QStringLiteral("btnRf"));
        return tile ? tile->labelText() : QString();
    }

    QTemporaryDir dir;
    CoreTest::CoreServicesFixture services;
    CoreTest::FakeDevice *device;
    bool opened = false;
    CoreTest::FakeHelperProgram helperProgram;
    std::unique_ptr<MainWindow> main;
    MinibarClient client;
    RemoteMiniBarWindow window{nullptr, RemoteMiniBarWindow::ThemeSource::Light};
    bool announced = false;
};

} // namespace

class tst_MinibarWindowSession : public QObject
{
    Q_OBJECT

private slots:
    void editsInTheWindowReachCore();
    void theRfButtonReadsWhatTheMainWindowReads();
};

void tst_MinibarWindowSession::editsInTheWindowReachCore()
{
    Session session(new CoreTest::FakeDevice(7));
    QVERIFY(session.opened);
    QVERIFY(session.announced);
    MainWindow &main = *session.main;
    RemoteMiniBarWindow &window = session.window;
    {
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
        QCOMPARE(session.helperProgram.failures(), QStringList());
    }
}

// RF switched off in the minibar while the instrument does not answer the off: the minibar
// reads PENDING once the main window's tile does, though nothing else changed, and OFF once
// the instrument took it.
void tst_MinibarWindowSession::theRfButtonReadsWhatTheMainWindowReads()
{
    Session session(new CoreTest::FakeDevice(7));
    QVERIFY(session.opened);
    QVERIFY(session.announced);
    RemoteMiniBarWindow &window = session.window;
    QTRY_VERIFY(window.isVisible());
    window.rfButton(false)->click();
    QTRY_COMPARE(session.rfTileReads(), QStringLiteral("ON"));
    QTRY_COMPARE(window.rfButton(false)->labelText(), QStringLiteral("ON"));
    QTRY_COMPARE(int(Core::Internal::TxSessionService::instance()->applyState()),
                 int(Core::ApplyTracker::State::Idle));

    CoreTest::OperationGate gate;
    session.device->setGate(QStringLiteral("configuration"), gate);
    window.rfButton(false)->click();
    QTRY_COMPARE(coreProperty("RF")->value().toInt(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(session.rfTileReads(), QStringLiteral("PENDING"), 10000);
    QTRY_COMPARE(window.rfButton(false)->labelText(), QStringLiteral("PENDING"));
    QCOMPARE(window.rfButton(true)->labelText(), QStringLiteral("PENDING"));
    QVERIFY(!window.rfButton(false)->isChecked());

    gate.release(1 << 10);
    QTRY_COMPARE(session.rfTileReads(), QStringLiteral("OFF"));
    QTRY_COMPARE(window.rfButton(false)->labelText(), QStringLiteral("OFF"));
    QCOMPARE(session.helperProgram.failures(), QStringList());
}

QTEST_MAIN(tst_MinibarWindowSession)
#include "tst_minibarwindowsession.moc"
