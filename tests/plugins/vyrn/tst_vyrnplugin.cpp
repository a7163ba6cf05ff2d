/*
 * Tests the plugin against the real core services: which properties it adds, how it builds a
 * manual Ethernet device, what its shutdown gives back and when, and how it treats the last saved
 * connection at start. Tests that initialise the plugin do so through a rig, which records the
 * added properties and deletes them afterwards, because the managers are process-wide and would
 * carry state into the next test. The saved endpoint and the restore policy are both read during
 * initialize(), so a test sets them first.
 */
#include "coreservicesfixture.h"
#include "signalwait.h"

#include <vyrn/plugin/vyrnplugin.h>

#include <business/numericproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <core/devicemanager/devicemanager.h>
#include <utils/settings.h>

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace PropertySystem;

namespace {

// The plugin initialised on the core services; the properties it adds go again with it.
struct PluginRig
{
    // Members are built before this body, so the plugin already exists here, but the connection is
    // in place before initialize() and records what that call adds.
    PluginRig()
    {
        added = QObject::connect(PropertyManager::instance(), &PropertyManager::propertyAdded,
                                 [this](IProperty *property) { names.append(property->name()); });
    }
    // The plugin goes first, while the properties it works with still exist; then they are deleted
    // by name. Deleting a null pointer does nothing, so a name that looks up to null is harmless.
    ~PluginRig()
    {
        QObject::disconnect(added);
        plugin.reset();
        for (const QString &name : qAsConst(names))
            delete PropertyManager::instance()->getProperty(name).data();
    }
    // A failing QVERIFY returns from this helper only: the test is marked failed, but its next
    // line still runs.
    void initialize()
    {
        QVERIFY(plugin->initialize(QString(), nullptr));
    }

    // Declared before the plugin, so the services are built before it and destroyed after it.
    CoreTest::CoreServicesFixture core;
    std::unique_ptr<Vyrn::Plugin> plugin = std::make_unique<Vyrn::Plugin>();
    QStringList names;
    QMetaObject::Connection added;
};

IProperty *named(const char *name)
{
    return PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

} // namespace

// The restore policy sits on the application object and outlives a test, so the shutdown and
// restore tests set it themselves.
class tst_VyrnPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Only debug output is silenced. Warnings must stay on, because restoreGates() fails
        // unless the ones it expects arrive.
        QLoggingCategory::setFilterRules("*.debug=false");
        Core::DeviceManager::setStartupAutoSelectSuppressed(true, false);
    }

    void registersProperties()
    {
        PluginRig rig;
        // Made before the plugin initialises, with a value other than 1000: the plugin must take
        // over this very object, not replace it, and write its own rate into it.
        auto *amRate = PropertyManager::instance()->createProperty<NumericProperty<double>>(QStringLiteral("Am_Rate"), 7.0);
        // Added by hand so that it is among the names counted below and deleted by the rig.
        rig.names.append(QStringLiteral("Am_Rate"));
        rig.initialize();

        QCOMPARE(named("Am_Rate"), static_cast<IProperty *>(amRate));
        QCOMPARE(amRate->value().toDouble(), 1000.0); // the AM output mode shows its own rate
        QCOMPARE(amRate->metadata()->property("stepStrategy").toString(), QStringLiteral("125"));

        IProperty *seed = named("Multitone_Seed");
        QVERIFY(seed && seed->isReadOnly());
        QCOMPARE(seed->value().toDouble(), 23.0);

        IProperty *count = named("Multitone_Count");
        QVERIFY(count);
        // Values outside 2 to 1024 are clamped, not refused: 1025 becomes 1024, and the following
        // 1 becomes 2, where a refusal would have left 1024.
        count->setValue(1025);
        QCOMPARE(count->value().toDouble(), 1024.0);
        count->setValue(1);
        QCOMPARE(count->value().toDouble(), 2.0);

        // An option's value is not its list index: the first of the four entries carries 1.
        const QVariantList options = named("Am_Shape")->property("enumDisplayOptions").toList();
        QCOMPARE(options.size(), 4);
        const QVariantMap first = options.first().toMap();
        QCOMPARE(first.value("display").toString(), QStringLiteral("Sine"));
        QCOMPARE(first.value("value").toInt(), 1);
        QCOMPARE(first.value("enabled").toBool(), true);

        for (const char *name : {"DeviceApiVersion", "Fm_Shape", "Pm_InitPhase", "Pulse_DutyCycle",
                                 "Multitone_TonePhase", "Streaming_FileList", "Arb_SamplesInFile",
                                 "Ramp_Period", "Awgn_Bandwith", "Awgn_Length"})
            QVERIFY2(named(name), name);
        // An exact count, so adding or removing a property in the plugin means changing this
        // number too.
        QCOMPARE(rig.names.size(), 35);
    }

    void refusesInvalidManualTarget()
    {
        // Never initialised: building a manual device does not depend on initialize().
        Vyrn::Plugin plugin;
        QString error;
        QVERIFY(!plugin.createManualEthDevice(QStringLiteral("10.0.0.5"), 0, 2000, &error));
        QCOMPARE(error, QStringLiteral("Invalid ETH target 10.0.0.5:0."));
        // The caller owns the returned device.
        std::unique_ptr<Core::IDevice> device(plugin.createManualEthDevice(QStringLiteral("10.0.0.5"), 5000, 2000, &error));
        QVERIFY(device);
    }

    void shutdownTakesBackFactoryAndScanner()
    {
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
        PluginRig rig;
        rig.initialize();
        QCOMPARE(Core::DeviceManager::manualEthDeviceFactory(), rig.plugin.get());
        auto *scanner = rig.plugin->findChild<Core::IDeviceScanner *>();
        QVERIFY(scanner);
        // Attached before the shutdown, since exactly one stop is expected over the whole of it.
        QSignalSpy stopped(scanner, &Core::IDeviceScanner::stopped);
        // The output modes in the business list's order, each freed with the plugin.
        QList<QPointer<Core::IBusiness>> kept;
        for (const char *name : {"AM", "FM", "PM", "Pulse", "Digital Ramp", "AWGN"}) {
            Core::IBusiness *business = Core::BusinessManager::getBusinessByName(QLatin1String(name));
            QVERIFY2(business && business->controlPanel(), name);
            // A QPointer turns null when its object is deleted, which is how the end of the test
            // sees that the modes were freed.
            kept.append(business);
        }
        Core::IBusiness *streaming = Core::BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        QVERIFY(streaming && streaming->controlPanel());
        Core::IBusiness *multitone = Core::BusinessManager::getBusinessByName(QStringLiteral("Multitone"));
        QVERIFY(multitone && multitone->controlPanel());
        QPointer<Core::IBusiness> playback = Core::BusinessManager::getBusinessByName(QStringLiteral("Playback"));
        QVERIFY(playback && playback->controlPanel());
        // The whole list must match, in order: AM, FM, PM, Pulse, Multitone, Digital Ramp, AWGN,
        // Playback, Streaming.
        QCOMPARE(Core::BusinessManager::registeredEntryBusinesses(),
                 QList<Core::IBusiness *>(
                         {kept[0], kept[1], kept[2], kept[3], multitone, kept[4], kept[5], playback, streaming}));
        // The shutdown is synchronous, so the checks below run without waiting for the event loop.
        QCOMPARE(rig.plugin->aboutToShutdown(), ExtensionSystem::IPlugin::SynchronousShutdown);
        // The six modes have left the list but must still exist here, as the message reads their
        // names.
        for (Core::IBusiness *business : qAsConst(kept))
            QVERIFY2(!Core::BusinessManager::isBusinessRegistered(business), qPrintable(business->name()));
        QVERIFY(Core::BusinessManager::isBusinessRegistered(multitone));
        QVERIFY(Core::BusinessManager::isBusinessRegistered(streaming));
        QVERIFY(Core::BusinessManager::isBusinessRegistered(playback));
        QVERIFY(!Core::DeviceManager::manualEthDeviceFactory());
        QCOMPARE(stopped.count(), 1);
        QVERIFY(rig.plugin->findChild<QThread *>("VYRNDeviceScanThread")->isFinished());
        // The rig's destructor resets this pointer again, which does nothing once it is empty.
        rig.plugin.reset(); // the plugin frees what it kept registered, and the generator threads end
        QVERIFY(!Core::BusinessManager::isBusinessRegistered(streaming));
        QVERIFY(!Core::BusinessManager::isBusinessRegistered(multitone));
        QVERIFY(!playback);
        for (const QPointer<Core::IBusiness> &business : qAsConst(kept))
            QVERIFY(!business);
    }

    void restoreGates_data()
    {
        QTest::addColumn<bool>("restoreAllowed");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("message");
        // Each row fails one gate only. Here the endpoint is valid, so the refusal can come only
        // from the policy; the rows below allow the restore and spoil the port or the address.
        QTest::newRow("policy off") << false << "127.0.0.1" << 5001
                                    << "Plugin: skip last ETH restore because startup policy does not restore the last connection";
        QTest::newRow("port 0") << true << "127.0.0.1" << 0 << "Plugin: skip invalid last ETH endpoint 127.0.0.1:0";
        QTest::newRow("host name") << true << "localhost" << 5000 << "Plugin: skip invalid last ETH endpoint localhost:5000";
    }

    void restoreGates()
    {
        QFETCH(bool, restoreAllowed);
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, message);
        QTemporaryDir dir;
        Utils::Settings settings(dir.filePath("Device.ini"));
        settings.saveLastSuccessfulEthConnection(address, quint16(port));
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", restoreAllowed);
        PluginRig rig;
        // These are checks too: Qt Test fails the test if an announced message never comes, so
        // both must be announced before initialize().
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Q7ApiMetadata"));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
        rig.initialize();
        QVERIFY(!rig.plugin->pendingRestoreDevice());
        QVERIFY(!Core::DeviceManager::currentDevice());
    }

    // Any port is restored, not only the instrument's two fixed ones.
    void failedRestoreUnregistersTheDevice_data()
    {
        QTest::addColumn<int>("port");
        QTest::newRow("instrument port") << 5001;
        QTest::newRow("other port") << 5002;
    }
    void failedRestoreUnregistersTheDevice()
    {
        QFETCH(int, port);
        QTemporaryDir dir;
        Utils::Settings settings(dir.filePath("Device.ini"));
        // Nothing listens on this port in the test's own network, so the switch fails quickly.
        settings.saveLastSuccessfulEthConnection(QStringLiteral("127.0.0.1"), quint16(port));
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", true);
        PluginRig rig;
        // Attached before initialize(), which starts the switch, so that its end cannot be missed.
        QSignalSpy switched(Core::DeviceManager::instance(), &Core::DeviceManager::deviceSwitchFinished);
        rig.initialize();
        // Still pending right after initialize(): the switch finishes later, from the event loop.
        Core::IDevice *device = rig.plugin->pendingRestoreDevice();
        QVERIFY(device);
        QVERIFY(TestSupport::waitForSignals(switched));
        QCOMPARE(switched.last().at(1).toBool(), false);
        QVERIFY(!rig.plugin->pendingRestoreDevice());
        // Removal may follow the signal, hence the retry. The device may be freed by then, so its
        // pointer is only compared, never dereferenced.
        QTRY_VERIFY(!Core::DeviceManager::allDevices().contains(device));
    }
};

QTEST_MAIN(tst_VyrnPlugin)
#include "tst_vyrnplugin.moc"
