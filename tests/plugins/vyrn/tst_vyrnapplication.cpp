#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/txsessionservice.h>
#include <extensionsystem/pluginmanager.h>

#include <QtTest>

using namespace Core;
using namespace VyrnTest;
using Core::Internal::TxSessionService;
using CoreTest::userSets;

// The application as the host runs it: the plugin manager loads Core and the VYRN plugin
// from the plugin folder, and the user drives the emulated instrument over loopback.
class tst_VyrnApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void drivesTheInstrumentAndClosesOnQuit()
    {
        EmulatedInstrument instrument;
        emulator::InstrumentCore &emulated = instrument.emu.core;
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);

        ExtensionSystem::PluginManager pluginManager;
        pluginManager.setPluginPaths({QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR)});
        pluginManager.loadPlugins();
        QStringList running;
        for (const ExtensionSystem::PluginSpec &spec : pluginManager.plugins()) {
            QVERIFY2(!spec.hasError(), qPrintable(spec.errorString));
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
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute);

        emulated.clearLog();
        userSets("Center", 2.5e9);
        userSets("Level", -7.5);
        userSets("RF", 1);
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
        QTRY_VERIFY(!Records(emulated, kOutputCommand).empty());
        QCOMPARE(instrument.lastCarrier(), qMakePair(2.5e9, -7.5));
        QVERIFY(!Records(emulated, kPlainStreamCommand).empty());

        emulated.clearLog();
        userSets("Center", 3.1e9);
        QTRY_VERIFY(!Records(emulated, kFixedCarrierCommand).empty());
        QCOMPARE(instrument.lastCarrier().first, 3.1e9);

        emulated.clearLog();
        pluginManager.shutdown();
        QVERIFY(!Records(emulated, kCloseCommand).empty());
    }
};

QTEST_MAIN(tst_VyrnApplication)
#include "tst_vyrnapplication.moc"
