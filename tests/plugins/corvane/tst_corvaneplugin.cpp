/*
 * Tests the plugin from three sides: the metadata in its built library, an instance initialized
 * directly in the test process, and a load through the plugin manager. Properties and the device
 * identity live in process-wide singletons, so each test could see what the one before it left
 * behind. init() therefore resets the identity holder, and RegisteredHere removes the properties a
 * test's plugins added. Identity tests send device signals or open a fake device, then read the
 * result back from DeviceParamsManager.
 */
#include "buildfolders.h"
#include "coreservicesfixture.h"
#include "fakedevice.h"

#include <corvane/device/deviceparamsmanager.h>
#include <corvane/library/librarylock.h>
#include <corvane/plugin/corvaneplugin.h>

#include <business/iproperty.h>
#include <core/businesses/ibusiness.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/deviceruntimebridge.h>
#include <extensionsystem/pluginmanager.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPluginLoader>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace PropertySystem;
using DeviceUtils::DeviceParams;
using DeviceUtils::DeviceParamsManager;

namespace {

// Looks the property up afresh on each call. The pointer is not owned by the caller and dies with
// the property.
IProperty *named(const QString &name)
{
    return PropertyManager::instance()->getProperty(name).data();
}

// Each option is a map; only its "value" entry is kept, in list order, so comparing the result
// checks the order of the options as well as their content.
QVariantList optionValues(const QString &name)
{
    QVariantList values;
    for (const QVariant &option : named(name)->property("enumDisplayOptions").toList())
        values << option.toMap().value("value");
    return values;
}

// The holder shows these three fields as model, identityWord and uniqueId: identity(3, 4, 42) is
// expected back as 3, 4 and 42.
Core::DeviceInfo identity(quint16 model, quint32 word, quint64 uid)
{
    Core::DeviceInfo info;
    info.Model = model;
    info.DeviceUID32 = word;
    info.DeviceUID = uid;
    return info;
}

// The properties registered while it lives are removed when it goes, so the next test
// function's plugins register them anew, in any order.
struct RegisteredHere
{
    // Has to exist before the plugin is initialized, since properties added earlier are not
    // recorded. The lambda captures this, so the object must stay where it was built and must not
    // be copied.
    RegisteredHere()
    {
        connection = QObject::connect(PropertyManager::instance(), &PropertyManager::propertyAdded,
                                      [this](IProperty *property) { names << property->name(); });
    }
    ~RegisteredHere()
    {
        // The manager outlives this object, so a connection left in place would append to a
        // destroyed list at the next registration.
        QObject::disconnect(connection);
        for (const QString &name : qAsConst(names))
            delete named(name);
    }
    // Names are kept instead of pointers, so the destructor deletes what the manager holds at that
    // moment.
    QStringList names;
    QMetaObject::Connection connection;
};

} // namespace

// Qt Test runs initTestCase() once and init() before each test function; the other slots are the
// tests, run in the order declared.
class tst_CorvanePlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }
    void init() { DeviceParamsManager::instance()->onCurrentDeviceChanging(); }

    void metadataNamesCoreAsItsDependency()
    {
        // metaData() reads the JSON embedded in the library without creating the plugin, so this
        // test needs no core services.
        QPluginLoader loader(TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR "/libCorvane.so")));
        const QJsonObject meta = loader.metaData();
        QCOMPARE(meta.value("IID").toString(), QStringLiteral("org.quorvel.kestrava"));
        QCOMPARE(meta.value("className").toString(), QStringLiteral("CorvanePlugin"));
        const QJsonObject data = meta.value("MetaData").toObject();
        QCOMPARE(data.value("Name").toString(), QStringLiteral("Corvane"));
        QCOMPARE(data.value("Version").toString(), QStringLiteral("1.0.0"));
        QCOMPARE(data.value("Category").toString(), QStringLiteral("Modulation"));
        QCOMPARE(data.value("Description").toString(), QStringLiteral("The Modulation plugin for Kestrava."));
        QCOMPARE(data.value("Dependencies").toArray(), QJsonArray({"Core"}));
    }

    void initializeRegistersTheThirtyProperties()
    {
        CoreTest::CoreServicesFixture core;
        // Destruction runs in reverse order of declaration: the plugin goes first, then the
        // properties, then the core services. Keep these three lines in this order.
        RegisteredHere registered;
        auto plugin = std::make_unique<CorvanePlugin>();
        QVERIFY(plugin->initialize(QString(), nullptr));

        // The list comparison is sensitive to order, so this fixes the registration sequence too:
        // 9 Digital, 8 Dsss and 13 Ofdm names.
        QCOMPARE(registered.names, QStringList({"Digital_SymbolRate", "Digital_FilterType", "Digital_ModulationType",
                                     "Digital_FilterAlpha", "Digital_PN", "Digital_FilterLength",
                                     "Digital_SequenceSeed", "Digital_Oversample", "Digital_FSKDeviation",
                                     "Dsss_SymbolRate", "Dsss_FilterType", "Dsss_ModulationType", "Dsss_FilterAlpha",
                                     "Dsss_Code", "Dsss_FilterLength", "Dsss_SequenceSeed", "Dsss_Oversample",
                                     "Ofdm_ModulationType", "Ofdm_FFTSize", "Ofdm_SampleRate", "Ofdm_SymbolCount",
                                     "Ofdm_GuardBandCarriersLeft", "Ofdm_GuardBandCarriersRight",
                                     "Ofdm_GuardInterval", "Ofdm_WindowLength", "Ofdm_GuardIntervalLength",
                                     "Ofdm_ActualWindowLength", "Ofdm_CarrierSpacing", "Ofdm_NullDC",
                                     "Ofdm_Windowed"}));

        for (const char *name : {"Digital_SymbolRate", "Dsss_SymbolRate", "Ofdm_SampleRate"}) {
            QCOMPARE(named(name)->metadata()->unit().value(), QStringLiteral("Frequency"));
            QCOMPARE(named(name)->metadata()->property("stepStrategy"), QVariant(QStringLiteral("125")));
        }
        QCOMPARE(named("Digital_FSKDeviation")->metadata()->unit().value(), QStringLiteral("Frequency"));
        // property() returns an invalid QVariant for a name that was never set, so this shows that
        // the deviation shares the frequency unit but has no step strategy.
        QVERIFY(!named("Digital_FSKDeviation")->metadata()->property("stepStrategy").isValid());
        // The OFDM business shows its modulator's windowing in the property it binds.
        QCOMPARE(named("Ofdm_Windowed")->value().toInt(), 1);

        // Offered in display order, not value order.
        QCOMPARE(optionValues("Digital_ModulationType"),
                 QVariantList({1, 3, 5, 7, 9, 10, 11, 12, 13, 15, 16, 17, 18, 14, 19, 20, 2, 4, 6, 8, 21}));
        QCOMPARE(named("Digital_ModulationType")->value(), QVariant(11));
        // Index 18 is a position in the display order above, where the entry has value 6; it is
        // not the option's value.
        const QVariantMap pi4 = named("Digital_ModulationType")->property("enumDisplayOptions").toList().at(18).toMap();
        QCOMPARE(pi4.value("display").toString(), QStringLiteral("Pi/4 DQPSK"));
        QVERIFY(pi4.value("enabled").toBool());
        QCOMPARE(optionValues("Digital_Oversample").size(), 16);
        QCOMPARE(optionValues("Dsss_Oversample").first(), QVariant(4));
        QCOMPARE(optionValues("Dsss_Oversample").size(), 15);
        QCOMPARE(optionValues("Ofdm_FFTSize").last(), QVariant(2048));

        // The DSSS kind's only modulation cannot be edited; the DSSS business shows its BPSK.
        IProperty *dsssType = named("Dsss_ModulationType");
        QCOMPARE(optionValues("Dsss_ModulationType"), QVariantList({1}));
        QCOMPARE(dsssType->value().toInt(), 1);
        QVERIFY(dsssType->isReadOnly());

        QCOMPARE(plugin->businesses().size(), 3);
        // The line break and the trailing space are part of the name and are compared exactly.
        QCOMPARE(plugin->businesses().first()->name(), QStringLiteral("Digital\nMod "));
        QCOMPARE(plugin->businesses().first()->remoteEditorKind(), QStringLiteral("digital"));
        QCOMPARE(plugin->businesses().at(1)->name(), QStringLiteral("DSSS"));
        QCOMPARE(plugin->businesses().at(1)->remoteEditorKind(), QStringLiteral("dsss"));
        QCOMPARE(plugin->businesses().at(2)->name(), QStringLiteral("OFDM"));
        QCOMPARE(plugin->businesses().at(2)->remoteEditorKind(), QStringLiteral("ofdm"));
        QCOMPARE(plugin->aboutToShutdown(), ExtensionSystem::IPlugin::SynchronousShutdown);
    }

    void identityFollowsCoresDeviceSignals()
    {
        CoreTest::CoreServicesFixture core;
        RegisteredHere registered;
        CorvanePlugin plugin;
        QVERIFY(plugin.initialize(QString(), nullptr));
        DeviceParamsManager *holder = DeviceParamsManager::instance();
        // The spy is attached after initialize(), so it counts only updates caused by the signals
        // below.
        QSignalSpy updated(holder, &DeviceParamsManager::deviceParamsUpdated);
        auto *bridge = Core::Internal::DeviceRuntimeBridge::instance();
        QVERIFY(bridge);

        // A record missing one word changes nothing.
        emit bridge->deviceConnected(QSharedPointer<Core::DeviceInfo>::create(identity(7, 0, 99)));
        // An empty pointer must be ignored just like the incomplete record. The uniqueId still
        // being 0 shows that the 99 was not stored.
        emit bridge->deviceConnected(QSharedPointer<Core::DeviceInfo>());
        QCOMPARE(updated.count(), 0);
        QCOMPARE(holder->deviceParams().uniqueId, 0ull);

        emit bridge->deviceConnected(QSharedPointer<Core::DeviceInfo>::create(identity(7, 8, 99)));
        QCOMPARE(updated.count(), 1);
        QCOMPARE(holder->deviceParams().model, quint16(7));
        QCOMPARE(holder->deviceParams().identityWord, 8u);
        qint32 handle = -1;
        {
            // The inner block limits the lock to the creation call; it is released before
            // releaseSignalObject() runs.
            Corvane::LibraryLock lock;
            handle = holder->createSignalObject();
        }
        QVERIFY(handle > 0);
        Corvane::releaseSignalObject(handle);

        // Closing the device forgets it: no signal object until another connects.
        emit Core::DeviceManager::instance()->currentDeviceOpenStateChanged(false);
        // Must precede the call that warns. It also makes the warning mandatory, because Qt Test
        // fails the function if the announced message does not arrive.
        QTest::ignoreMessage(QtWarningMsg, "Cannot create signal object with invalid device parameters");
        Corvane::LibraryLock lock;
        QCOMPARE(holder->createSignalObject(), DeviceUtils::DeviceParamsManager::kNoIdentity);
        plugin.aboutToShutdown();
    }

    void deviceOpenBeforeLoadIsKnown()
    {
        CoreTest::CoreServicesFixture core;
        auto *device = new CoreTest::FakeDevice(42);
        device->setDeviceInfo(identity(3, 4, 42));
        Core::DeviceManager::registerDevice(device);
        // Created before the switch is requested, so the signal is counted even if it is emitted
        // at once. QTRY_COMPARE then spins the event loop until it has arrived or the time runs
        // out.
        QSignalSpy switched(Core::DeviceManager::instance(), &Core::DeviceManager::deviceSwitchFinished);
        Core::DeviceManager::setCurrentDevice(device);
        QTRY_COMPARE(switched.count(), 1);
        QVERIFY(device->isOpen());

        RegisteredHere registered;
        CorvanePlugin plugin;
        // The device is already open and no connect signal is sent after this point, so the
        // identity has to be picked up during initialize() itself.
        QVERIFY(plugin.initialize(QString(), nullptr));
        const DeviceParams known = DeviceParamsManager::instance()->deviceParams();
        QCOMPARE(known.model, quint16(3));
        QCOMPARE(known.identityWord, 4u);
        QCOMPARE(known.uniqueId, 42ull);
        plugin.aboutToShutdown();
    }

    void concurrentReadersSeeOneIdentity()
    {
        DeviceParamsManager *holder = DeviceParamsManager::instance();
        std::atomic<bool> torn{false};
        std::atomic<bool> stop{false};
        QThread *reader = QThread::create([&] {
            while (!stop.load()) {
                const DeviceParams p = holder->deviceParams();
                // The writer stores m, m * 10 and m * 100 together, so 2, 20, 200 is consistent,
                // while model 2 with word 30 mixes two writes. Incomplete values are skipped
                // because the holder has no identity before the first write.
                if (p.isComplete() && (p.identityWord != p.model * 10u || p.uniqueId != p.model * 100ull))
                    torn = true;
            }
        });
        reader->start();
        for (quint16 m = 1; m < 2000; ++m)
            holder->onDeviceConnected({m, m * 10u, m * 100ull});
        // The thread uses the locals by reference, so it is stopped and joined before they go. The
        // QVERIFY comes last because a failing one returns immediately, which must not happen
        // while the reader still runs.
        stop = true;
        reader->wait();
        delete reader;
        QVERIFY(!torn.load());
    }

    void loadsUnderTheHostBesideCoreAndVyrn()
    {
        // Set before loadPlugins() so the value is in place when the plugins start.
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
        RegisteredHere registered;
        // Declared after registered, so the manager is destroyed before the properties are
        // deleted.
        ExtensionSystem::PluginManager pluginManager;
        pluginManager.setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
        pluginManager.loadPlugins();
        QStringList running;
        for (const ExtensionSystem::PluginSpec &spec : pluginManager.plugins()) {
            // An error in any plugin found in the folder fails the test, not just one in the three
            // named below.
            QVERIFY2(!spec.hasError(), qPrintable(spec.errorString));
            if (spec.state == ExtensionSystem::PluginSpec::Running)
                running << spec.name;
        }
        QVERIFY(running.contains("Core"));
        QVERIFY(running.contains("VYRN"));
        QVERIFY(running.contains("Corvane"));
        QVERIFY(named("Ofdm_Windowed"));
        pluginManager.shutdown();
    }
};

// Supplies main() and the application object behind qApp. The moc include after it is needed
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_CorvanePlugin)
#include "tst_corvaneplugin.moc"
