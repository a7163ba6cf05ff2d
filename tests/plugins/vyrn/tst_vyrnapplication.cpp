/*
 * Runs the whole application in one test process and checks what an emulated instrument receives
 * when settings change, when the application shuts down, and when the connection is lost and made
 * again. Each test starts the emulator first, then loads the plugins, and only after that uses
 * DeviceManager and the window and session singletons. Settings go in through userSets or the RF
 * button, and results are read from the session's applied pipeline and from the emulator's command
 * log. That log is cleared before a step, so that records found afterwards belong to it.
 */
#include "buildfolders.h"
#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/sessionwriter.h>
#include <core/devicemanager/deviceruntimeprofilecoordinator.h>
#include <core/panels/commonpanel.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowdevicecontroller.h>
#include <core/txpipeline/txsessionservice.h>
#include <business/propertymanager.h>
#include <controls/messagedialog.h>
#include <extensionsystem/pluginmanager.h>
#include <tcpserver.h>

#include <QAbstractButton>
#include <QFile>
#include <QLoggingCategory>
#include <QTest>

using namespace Core;
using namespace VyrnTest;
using Core::Internal::DeviceRuntimeProfileCoordinator;
using Core::Internal::MainWindow;
using Core::Internal::TxSessionService;
using CoreTest::userSets;

namespace {

// The output records with RF on that the instrument received.
long outputOnRecords(const emulator::InstrumentCore &core)
{
    const auto output = Records(core, kOutputCommand);
    // Byte 42 of an output record is nonzero for RF on, so records holding 0, 1, 0 there count as
    // 1. The cast matters because QCOMPARE needs both sides of one type, here long against 0L.
    return long(std::count_if(output.begin(), output.end(), [](const auto &record) { return record[42] != 0; }));
}

} // namespace

// The application as the host runs it: the plugin manager loads Core and the VYRN plugin
// from the plugin folder, and the user drives the emulated instrument over loopback.
class tst_VyrnApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }
    // Runs after each data row, also when a failed check returned early. The answerer refers to a
    // message list local to the test, so it must not stay installed for the next one.
    void cleanup() { Controls::MessageDialog::setAnswerer({}); }

    void drivesTheInstrumentAndClosesOnQuit()
    {
        EmulatedInstrument instrument;
        emulator::InstrumentCore &emulated = instrument.emu.core;
        // Set before loadPlugins, so that code run during loading already finds it; the test makes
        // its own connection below.
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);

        ExtensionSystem::PluginManager pluginManager;
        pluginManager.setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
        pluginManager.loadPlugins();
        QStringList running;
        for (const ExtensionSystem::PluginSpec &spec : pluginManager.plugins()) {
            QVERIFY2(!spec.hasError(), qPrintable(spec.errorString));
            // Only running plugins are collected, so the name checks below prove more than that a
            // plugin was found.
            if (spec.state == ExtensionSystem::PluginSpec::Running)
                running << spec.name;
        }
        // Every plugin beside them runs too (no spec has an error).
        QVERIFY(running.contains("Core"));
        QVERIFY(running.contains("VYRN"));

        IManualEthDeviceFactory *factory = DeviceManager::manualEthDeviceFactory();
        QVERIFY(factory);
        QString error;
        IDevice *device = factory->createManualEthDevice("127.0.0.1", instrument.emu.port, 500, &error);
        QVERIFY2(device, qPrintable(error));
        QVERIFY(switchTo(device));
        TxSessionService *session = TxSessionService::instance();
        QVERIFY(session);
        // Mute is the starting state: the later change to FixedCw must then come from the settings
        // made below. The pipeline is compared only once a request has been applied.
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute);

        // Drops what connecting sent, so the output record awaited below comes from these three
        // settings.
        emulated.clearLog();
        userSets("Center", 2.5e9);
        userSets("Level", -7.5);
        userSets("RF", 1);
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
        // The session's state and the emulator's log are separate, so the log is awaited too
        // before the carrier is read without waiting.
        QTRY_VERIFY(!Records(emulated, kOutputCommand).empty());
        QCOMPARE(instrument.lastCarrier(), qMakePair(2.5e9, -7.5));
        QVERIFY(!Records(emulated, kPlainStreamCommand).empty());

        emulated.clearLog();
        // RF is already on, so changing the frequency alone has to send a new carrier.
        userSets("Center", 3.1e9);
        QTRY_VERIFY(!Records(emulated, kFixedCarrierCommand).empty());
        QCOMPARE(instrument.lastCarrier().first, 3.1e9);

        emulated.clearLog();
        pluginManager.shutdown();
        // Checked without waiting: the close must have reached the instrument by the time
        // shutdown() returns.
        QVERIFY(!Records(emulated, kCloseCommand).empty());
    }

    void outputClickedWhileTheInstrumentIsGoneStaysOff_data()
    {
        // Chooses how the first connection is made, and is also the expected answer to whether a
        // profile file exists afterwards.
        QTest::addColumn<bool>("profileStored");
        QTest::addColumn<quint64>("uid"); // one each: no profile of another row
        QTest::newRow("first loss, no profile yet") << false << quint64(0x7A0C0FFEE0000001ull);
        QTest::newRow("profile stored") << true << quint64(0x7A0C0FFEE0000002ull);
    }

    // RF on, the instrument killed, RF clicked while it is gone: the click is refused. The
    // instrument is back and connected again: it gets nothing that turns its output on,
    // whether it was opened at start (no profile yet) or through a switch (a profile).
    void outputClickedWhileTheInstrumentIsGoneStaysOff()
    {
        QFETCH(bool, profileStored);
        QFETCH(quint64, uid);
        QStringList messages;
        Controls::MessageDialog::setAnswerer([&messages](const Controls::MessageDialog &dialog) {
            messages << dialog.text();
            return QMessageBox::Close;
        });
        VirtualClock clock;
        CalFileFixture calFiles{132, kModelLimits};
        emulator::InstrumentCore emulated;
        emulated.setIdentity(132, uid, 0xCAFE);
        emulator::TcpServer server(emulated);
        // The port is kept because the instrument has to come back at the same address later; 0
        // means the server did not start.
        const quint16 port = server.start();
        QVERIFY(port != 0);
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
        ExtensionSystem::PluginManager pluginManager;
        pluginManager.setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
        pluginManager.loadPlugins();
        MainWindow *window = MainWindow::instance();
        QVERIFY(window);
        DeviceRuntimeProfileCoordinator *coordinator = window->deviceRuntimeProfileCoordinator();
        IManualEthDeviceFactory *factory = DeviceManager::manualEthDeviceFactory();
        QVERIFY(factory);
        // As the Device menu's connect does: through the window's switch.
        const auto connectAsTheUserDoes = [&] {
            QString error;
            IDevice *device = factory->createManualEthDevice(QStringLiteral("127.0.0.1"), port, 2000, &error);
            if (!device)
                return false;
            DeviceManager::registerDevice(device);
            window->deviceController()->requestDeviceSwitch(device);
            // An open device is not enough: the coordinator may still be busy with the switch, and
            // the steps that follow would overlap with it.
            return QTest::qWaitFor([&] { return DeviceManager::currentDeviceIsOpen(device) && !coordinator->isBusy(); },
                                   20000);
        };
        if (profileStored) {
            QVERIFY(connectAsTheUserDoes());
        } else {
            // As the start-up's restore of the last connection opens it: no switch, no profile.
            QString error;
            IDevice *device = factory->createManualEthDevice(QStringLiteral("127.0.0.1"), port, 2000, &error);
            QVERIFY2(device, qPrintable(error));
            QVERIFY(switchTo(device));
        }
        const QString profile = DeviceRuntimeProfileCoordinator::profilePath(DeviceManager::currentDevice());
        Core::Internal::waitForSessionWrites(); // profiles go through the session's writer
        // In the row without a profile, a file left by an earlier run would fail here instead of
        // silently turning the row into the other case.
        QCOMPARE(QFile::exists(profile), profileStored);
        TxSessionService *session = TxSessionService::instance();
        userSets("RF", 1);
        QTRY_VERIFY_WITH_TIMEOUT(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw,
                                 10000);
        // Shows that the counter does see RF on; otherwise the count of 0 after the reconnect
        // would prove nothing.
        QVERIFY(outputOnRecords(emulated) > 0);

        auto *rf = window->commonPanel()->findChild<QAbstractButton *>(QStringLiteral("btnRf"));
        QVERIFY(rf);
        // The button and the property are separate states, and both must say off.
        const auto rfShownOff = [rf] {
            return !rf->isChecked()
                   && PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toInt() == 0;
        };
        server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDevice(), 10000);
        QVERIFY(rfShownOff());
        // The result is checked with no wait, so the refusal has to be complete when click()
        // returns.
        rf->click();
        QVERIFY(rfShownOff());

        QCOMPARE(server.start(port), port);
        // The emulator core outlives the stopped server and still holds the RF on records of the
        // first connection, which would spoil the count of 0 below.
        emulated.clearLog();
        QVERIFY(connectAsTheUserDoes());
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute);
        QVERIFY(rfShownOff());
        QCOMPARE(outputOnRecords(emulated), 0L);
        QVERIFY(!Records(emulated, kOutputCommand).empty()); // the output off is what it got
        QTRY_VERIFY(messages.contains(QStringLiteral("Instrument reconnected: settings restored, RF output is off.")));

        // The user turns it on: now it transmits.
        rf->click();
        // The count was 0 just before, so a record now comes from this click: the earlier refusal
        // does not keep RF off for good.
        QTRY_VERIFY(outputOnRecords(emulated) > 0);
        userSets("RF", 0);
        pluginManager.shutdown();
    }
};

QTEST_MAIN(tst_VyrnApplication)
#include "tst_vyrnapplication.moc"
