/*
 * Checks the settings shared by device and panels from both sides: the static getters that return
 * what the profile holds, and the named global properties that panels edit. The offer() helper
 * plays a device announcing its option lists, global() and heldId() read the properties, and
 * userSets() plays a panel edit. Most tests put the profile in a known state, announce options,
 * then compare getter, property and saved JSON, because a choice corrected on one side must show
 * on the others. The core fixture is rebuilt around every test function and data row, so nothing
 * carries over between them.
 */
#include "coreservicesfixture.h"
#include "fakedevice.h"

#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/devicefeatureids.h>

#include <business/externalpropertymapping.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace Core;
using namespace Core::Internal;
using namespace Core::FeatureIds;
using namespace PropertySystem;
using CoreTest::FakeFeatureSpec;
using Profile = CommonDeviceProfile;

namespace {

// Callers use the result without a check, so the name must belong to a property that exists while
// the fixture is alive.
IProperty *global(const char *name)
{
    return PropertyManager::instance()->getProperty(QLatin1String(name));
}

// An option list as the device hands it over: "+" marks an enabled spec, "-" a disabled one.
struct Specs
{
    // list() hands out pointers into this list, so the object must outlive their use, and
    // appending after list() may leave them dangling.
    QList<FakeFeatureSpec> owned;

    Specs() = default;
    Specs(std::initializer_list<std::pair<Utils::Id, bool>> specs)
    {
        for (const auto &spec : specs)
            owned.append(FakeFeatureSpec(spec.first, spec.second));
    }
    Profile::SpecList list() const
    {
        Profile::SpecList pointers;
        for (const FakeFeatureSpec &spec : owned)
            pointers.append(&spec);
        return pointers;
    }
};

// An empty list is an announcement too, not "leave as is". For the trigger source, RF port and LO
// mode it makes the property read-only, so a test that passes {} also sets the state of those
// options.
void offer(const Specs &refClocks, const Specs &rfPorts, const Specs &triggerSources, const Specs &sysClockOuts,
           const Specs &loModes)
{
    Profile::setFeatureSpec(refClocks.list(), rfPorts.list(), triggerSources.list(), sysClockOuts.list(),
                            loModes.list());
}

// "id last word(+|-)" per published option; "none" when no list is published.
QString options(const char *property)
{
    // The published options sit in a dynamic property of the property object. An invalid variant
    // means that nothing was published and gives "none", while a published but empty list would
    // give an empty string.
    const QVariant published = global(property)->property("enumDisplayOptions");
    if (!published.isValid())
        return QStringLiteral("none");
    QStringList parts;
    for (const QVariant &entry : published.toList()) {
        const QVariantMap option = entry.toMap();
        // Options carry the numeric identifier, which is turned back into an id here. Only the
        // part after the last dot is kept: an enabled option whose id and display text both end in
        // ".Bus" becomes "Bus:Bus+". A display text without dots is kept whole, as with "HPPort".
        const Utils::Id id = Utils::Id::fromUniqueIdentifier(option.value("value").toInt());
        parts << QStringLiteral("%1:%2%3")
                     .arg(option.value("display").toString().section('.', -1), id.toString().section('.', -1),
                          option.value("enabled").toBool() ? "+" : "-");
    }
    return parts.join(' ');
}

// Reads the id from the property, not from the profile's getter. Tests compare both, so an update
// that reaches only one of them fails.
Utils::Id heldId(const char *property)
{
    return Utils::Id::fromUniqueIdentifier(global(property)->value().toInt());
}

// A user edit from a panel: the value, then the group change.
void userSets(const char *property, const QVariant &value)
{
    // The getters already follow a bare setValue, as triggerSourceChoice checks right after one.
    // This helper is for tests where the group change belongs to the scenario, such as counting
    // profileChanged.
    IProperty *edited = global(property);
    edited->setValue(value);
    emit edited->externalMapping()->groupChanged();
}

} // namespace

class tst_CommonDeviceProfile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void savedDefaults();
    void staticGettersWithoutProfile();
    void triggerSourceChoice_data();
    void triggerSourceChoice();
    void rfPortChoice_data();
    void rfPortChoice();
    void loModeChoice_data();
    void loModeChoice();
    void referenceClock();
    void specsAreCopied();
    void userEditReachesTheProfile();
    void deviceWriteBack();
    void triggerConfiguration();
    void resetToDefault();
    void restore_data();
    void restore();
    void restoredCenterIsClampedEverywhere();
    void restoredNumericRfPort();
    void gnssRestore();
    void saveRestoreRoundTrip();
    void gnssGoesToTheOpenDevice();
    void gettersFromAnotherThread();

private:
    // Owns the core services and with them the profile instance. Resetting it is how a test gets
    // to the state without a profile.
    std::unique_ptr<CoreTest::CoreServicesFixture> m_core;
};

// Qt Test runs this before each data row as well, and a failure here skips the test function, so
// the tests can use the instance without checking it.
void tst_CommonDeviceProfile::init()
{
    m_core = std::make_unique<CoreTest::CoreServicesFixture>();
    QVERIFY(Profile::instance());
}

// The instance pointer must be null once the services are gone, or the next test could see the old
// profile. After staticGettersWithoutProfile the pointer is already empty and the reset does
// nothing.
void tst_CommonDeviceProfile::cleanup()
{
    m_core.reset();
    QCOMPARE(Profile::instance(), nullptr);
}

// The whole object is compared, so a setting added to or dropped from the saved JSON fails here
// until the expected text is changed with it. The system clock output is absent because it is
// reported by the device and not saved.
void tst_CommonDeviceProfile::savedDefaults()
{
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "Center": 1000000000, "Level": -20, "TriggerCount": -1,
        "TriggerSource": "Kestrava.Device.Common.TriggerSource.Bus",
        "TriggerAction": "Kestrava.Device.Common.TriggerIn.Action.Sweep",
        "TriggerEdge": "Kestrava.Device.Common.TriggerIn.Edge.Rising",
        "TriggerOutSource": "Kestrava.Device.Common.TriggerOut.Source.Channel",
        "TriggerOutAction": "Kestrava.Device.Common.TriggerOut.Action.Sweep",
        "TriggerOutEdge": "Kestrava.Device.Common.TriggerOut.Edge.Rising",
        "TriggerOutState": false,
        "RefClockSource": "Kestrava.Device.Common.ReferenceClockSource.Internal",
        "RefClockFrequency": 10000000,
        "RfPort": "Kestrava.Device.Common.RfPort.Standard",
        "LoMode": "Kestrava.Device.VYRN.LoMode.Auto",
        "RF": false, "Mod": false,
        "GnssAntenna": 1, "GnssXPpsEnabled": true, "GnssXPpsFrequencyHz": 1, "GnssPpsDelay": 0
    })").object();
    QCOMPARE(Profile::instance()->saveSettings(), expected);
    QCOMPARE(Profile::triggerCount(), -1);
    QCOMPARE(Profile::loMode(), LoModeAuto);
}

// The static getters must work with no instance at all. Their fallbacks are not simply the
// profile's defaults: center and level agree, but the trigger count is 0 instead of -1 and the
// trigger source is invalid instead of Bus.
void tst_CommonDeviceProfile::staticGettersWithoutProfile()
{
    m_core.reset();
    QCOMPARE(Profile::center(), 1e9);
    QCOMPARE(Profile::level(), -20.0);
    QCOMPARE(Profile::triggerCount(), 0);
    QVERIFY(!Profile::triggerSource().isValid());
    QVERIFY(!Profile::triggerOutState());
    QCOMPARE(Profile::refClockFrequency(), 1e8);
    QVERIFY(Profile::tgSrcList().isEmpty());
    QCOMPARE(Profile::gnssSettings().antenna, quint8(1));
    QVERIFY(!Profile::setTriggerConfiguration(1, TriggerSourceBus, TriggerInActionSweep));
    Profile::setFeatureSpec({}, {}, {}, {}, {}); // nothing to do, nothing to crash
    Profile::setProfile(IDevice::Profile());
}

// The rows pin the order of choice: the current source if it is listed and enabled, else Bus if
// enabled, else another enabled source, else Bus. With XPps current and External and Bus offered,
// the result is Bus although External comes first in the list.
void tst_CommonDeviceProfile::triggerSourceChoice_data()
{
    QTest::addColumn<Utils::Id>("current");
    QTest::addColumn<QList<Utils::Id>>("enabled");
    QTest::addColumn<QList<Utils::Id>>("disabled");
    QTest::addColumn<Utils::Id>("chosen");

    using L = QList<Utils::Id>;
    QTest::newRow("bus disabled, external offered") << TriggerSourceBus << L {TriggerSourceExternal}
                                                    << L {TriggerSourceBus} << TriggerSourceExternal;
    QTest::newRow("current offered") << TriggerSourceExternal << L {TriggerSourceBus, TriggerSourceExternal} << L {}
                                     << TriggerSourceExternal;
    QTest::newRow("current gone, bus offered") << TriggerSourceXPps << L {TriggerSourceExternal, TriggerSourceBus}
                                               << L {} << TriggerSourceBus;
    QTest::newRow("only another source") << TriggerSourceBus << L {TriggerSourceXPps} << L {} << TriggerSourceXPps;
    // Bus is the last resort even when the device does not list it. This row and the next choose
    // the same source but differ in the read-only flag, which depends on the list being empty and
    // not on whether an entry is enabled.
    QTest::newRow("nothing enabled") << TriggerSourceExternal << L {} << L {TriggerSourceExternal}
                                     << TriggerSourceBus;
    QTest::newRow("empty list") << TriggerSourceExternal << L {} << L {} << TriggerSourceBus;
}

void tst_CommonDeviceProfile::triggerSourceChoice()
{
    QFETCH(Utils::Id, current);
    QFETCH(QList<Utils::Id>, enabled);
    QFETCH(QList<Utils::Id>, disabled);
    QFETCH(Utils::Id, chosen);

    // Sets the starting source before a list is offered, and the check after it proves that it
    // took. Without that, a row ending in Bus could pass merely because Bus is the default.
    global("TriggerSource")->setValue(idValue(current));
    QCOMPARE(Profile::triggerSource(), current);

    Specs sources;
    // Disabled entries go first, so in the first row Bus heads the list with its flag off. A
    // choice that took the first entry without looking at its flag would give Bus there and fail.
    for (Utils::Id id : disabled)
        sources.owned.append(FakeFeatureSpec(id, false));
    for (Utils::Id id : enabled)
        sources.owned.append(FakeFeatureSpec(id, true));
    offer({}, {}, sources, {}, {});

    QCOMPARE(Profile::triggerSource(), chosen);
    QCOMPARE(heldId("TriggerSource"), chosen);
    const bool empty = sources.owned.isEmpty();
    QCOMPARE(global("TriggerSource")->isReadOnly(), empty);
    // None listed: every source by name, none to be chosen.
    if (empty)
        QCOMPARE(options("TriggerSource"), QStringLiteral("Bus:Bus- External:External- XPPS:XPps-"));
    // The corrected source is what gets saved, so the one the device does not offer does not come
    // back with the settings.
    QCOMPARE(Profile::instance()->saveSettings().value("TriggerSource").toString(), chosen.toString());
}

// The current port is kept if enabled, else the other one is taken if enabled, else Standard. Both
// ports are published in all rows: a listed one under its own name, an unlisted one as "RFPort" or
// "HPPort" and disabled.
void tst_CommonDeviceProfile::rfPortChoice_data()
{
    QTest::addColumn<Utils::Id>("current");
    QTest::addColumn<bool>("standardListed");
    QTest::addColumn<bool>("standardEnabled");
    QTest::addColumn<bool>("highPowerListed");
    QTest::addColumn<bool>("highPowerEnabled");
    QTest::addColumn<Utils::Id>("chosen");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("published");

    QTest::newRow("only standard") << RfPortHighPower << true << true << false << false << RfPortStandard << false
                                   << "Standard:Standard+ HPPort:HighPower-";
    QTest::newRow("neither listed") << RfPortHighPower << false << false << false << false << RfPortStandard << true
                                    << "RFPort:Standard- HPPort:HighPower-";
    QTest::newRow("both, high power kept") << RfPortHighPower << true << true << true << true << RfPortHighPower
                                           << false << "Standard:Standard+ HighPower:HighPower+";
    QTest::newRow("standard disabled") << RfPortStandard << true << false << true << true << RfPortHighPower
                                       << false << "Standard:Standard- HighPower:HighPower+";
    // Unlike the trigger source, the port is read-only as soon as neither port is enabled, even
    // though both are listed.
    QTest::newRow("both disabled") << RfPortHighPower << true << false << true << false << RfPortStandard << true
                                   << "Standard:Standard- HighPower:HighPower-";
}

void tst_CommonDeviceProfile::rfPortChoice()
{
    QFETCH(Utils::Id, current);
    QFETCH(bool, standardListed);
    QFETCH(bool, standardEnabled);
    QFETCH(bool, highPowerListed);
    QFETCH(bool, highPowerEnabled);
    QFETCH(Utils::Id, chosen);
    QFETCH(bool, readOnly);
    QFETCH(QString, published);

    // High power is not the default port, so the rows that start from it and end in Standard show
    // a real change.
    global("RfPort")->setValue(idValue(current));
    QCOMPARE(Profile::rfPort(), current);

    Specs ports;
    if (standardListed)
        ports.owned.append(FakeFeatureSpec(RfPortStandard, standardEnabled));
    if (highPowerListed)
        ports.owned.append(FakeFeatureSpec(RfPortHighPower, highPowerEnabled));
    offer({}, ports, {}, {}, {});

    QCOMPARE(Profile::rfPort(), chosen);
    QCOMPARE(heldId("RfPort"), chosen);
    QCOMPARE(global("RfPort")->isReadOnly(), readOnly);
    QCOMPARE(options("RfPort"), published);
}

// Order of choice: the current mode if listed, else Auto if listed, else the first listed, else an
// invalid id. Auto wins over HighSpeed even though HighSpeed comes first in its row.
void tst_CommonDeviceProfile::loModeChoice_data()
{
    QTest::addColumn<Utils::Id>("current");
    QTest::addColumn<QList<Utils::Id>>("listed");
    QTest::addColumn<Utils::Id>("chosen");

    using L = QList<Utils::Id>;
    QTest::newRow("current listed") << LoModeLowSpur << L {LoModeAuto, LoModeLowSpur} << LoModeLowSpur;
    QTest::newRow("auto instead") << LoModeLowSpur << L {LoModeHighSpeed, LoModeAuto} << LoModeAuto;
    QTest::newRow("first listed") << LoModeLowSpur << L {LoModeLowPhaseNoise, LoModeHighSpeed}
                                  << LoModeLowPhaseNoise;
    QTest::newRow("none listed") << LoModeLowSpur << L {} << Utils::Id();
}

void tst_CommonDeviceProfile::loModeChoice()
{
    QFETCH(Utils::Id, current);
    QFETCH(QList<Utils::Id>, listed);
    QFETCH(Utils::Id, chosen);

    global("LoMode")->setValue(idValue(current));
    Specs modes;
    for (Utils::Id id : listed)
        modes.owned.append(FakeFeatureSpec(id, false)); // offered whatever its own flag says
    offer({}, {}, {}, {}, modes);

    QCOMPARE(Profile::loMode(), chosen);
    QCOMPARE(global("LoMode")->isReadOnly(), listed.isEmpty());
    // With no mode listed the profile holds an invalid id, and what the property then holds is
    // left unchecked.
    if (chosen.isValid())
        QCOMPARE(heldId("LoMode"), chosen);
    // None listed: every mode by name, none to be chosen.
    QCOMPARE(options("LoMode").contains('-'), listed.isEmpty());
}

// The getter gives the frequency in effect, the property the one entered for an external
// reference. With the internal source the getter returns 100 MHz whatever the property holds, here
// 10 MHz, and the property is read-only.
void tst_CommonDeviceProfile::referenceClock()
{
    IProperty *frequency = global("RefClockFrequency");
    QCOMPARE(Profile::refClockFrequency(), 1e8);
    QCOMPARE(frequency->value().toDouble(), 1e7);
    QVERIFY(frequency->isReadOnly());
    QCOMPARE(frequency->metadata()->displayText().valueOr(QString()), QStringLiteral("10 MHz"));

    // A source the device does not list is kept; the list is published all enabled.
    offer(Specs {{ReferenceClockSourceExternal, false}}, {}, {}, {}, {});
    QCOMPARE(Profile::refClockSource(), ReferenceClockSourceInternal);
    QCOMPARE(options("RefClockSource"), QStringLiteral("External:External+"));
    QVERIFY(!global("RefClockSource")->isReadOnly());

    // Created after the offer, so it counts only what the source change causes: a single unlock of
    // the frequency.
    QSignalSpy readOnly(frequency, &IProperty::readOnlyChanged);
    global("RefClockSource")->setValue(idValue(ReferenceClockSourceExternal));
    QCOMPARE(Profile::refClockSource(), ReferenceClockSourceExternal);
    QCOMPARE(readOnly.count(), 1);
    QVERIFY(!frequency->isReadOnly());
    QCOMPARE(Profile::refClockFrequency(), 1e7);

    // A zero frequency is not passed on: the getter still returns 10 MHz until a positive value is
    // entered.
    frequency->setValue(0);
    QCOMPARE(Profile::refClockFrequency(), 1e7);
    frequency->setValue(2e7);
    QCOMPARE(Profile::refClockFrequency(), 2e7);

    // The device's report: the frequency counts only for an external reference.
    Profile::setReferenceClock({ReferenceClockSourceInternal, 3e7, true, false});
    QCOMPARE(Profile::refClockFrequency(), 1e8);
    // The reported 30 MHz is ignored for the internal source, so the 20 MHz entered before stays
    // in the property, ready for a return to the external one.
    QCOMPARE(frequency->value().toDouble(), 2e7);
    QVERIFY(frequency->isReadOnly());
    QVERIFY(Profile::systemClockOut());
    QCOMPARE(global("SystemClockOut")->value().toInt(), 1);
    Profile::setReferenceClock({Utils::Id(), 3e7, false, false}); // no source: the current one stays
    QCOMPARE(Profile::refClockSource(), ReferenceClockSourceInternal);
    QVERIFY(!Profile::systemClockOut());
    Profile::setReferenceClock({ReferenceClockSourceExternal, 4e7, false, false});
    QCOMPARE(Profile::refClockFrequency(), 4e7);
    QCOMPARE(heldId("RefClockSource"), ReferenceClockSourceExternal);
}

// The specs live only in the inner block. What follows needs their ids, texts and flags, so a
// profile that kept the device's pointers would read freed memory here.
void tst_CommonDeviceProfile::specsAreCopied()
{
    {
        Specs sources {{TriggerSourceBus, false}, {TriggerSourceExternal, true}};
        Specs ports {{RfPortStandard, true}};
        offer({}, ports, sources, {}, {});
    } // the device and its specs are gone

    const FeatureOptions kept = Profile::tgSrcList();
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept.at(1).id, TriggerSourceExternal);
    QCOMPARE(kept.at(1).text, TriggerSourceExternal.toString());
    QVERIFY(!kept.at(0).enabled);
    // The kept flags decide as well: External was enabled and is accepted, Bus was listed but
    // disabled and is refused.
    QVERIFY(Profile::setTriggerConfiguration(1, TriggerSourceExternal, TriggerInActionHop));
    QVERIFY(!Profile::setTriggerConfiguration(1, TriggerSourceBus, TriggerInActionHop));
    Profile::setProfile(IDevice::Profile());
    QCOMPARE(Profile::rfPort(), RfPortStandard);
}

void tst_CommonDeviceProfile::userEditReachesTheProfile()
{
    QSignalSpy changed(Profile::instance(), &Profile::profileChanged);
    userSets("Center", 2.5e9);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(Profile::center(), 2.5e9);

    userSets("TriggerEdge", idValue(TriggerInEdgeFalling));
    QCOMPARE(Profile::triggerEdge(), TriggerInEdgeFalling);
    // A number that matches no edge makes the getter return an invalid id rather than the previous
    // edge or the default.
    global("TriggerOutEdge")->setValue(12345678u); // names no edge
    QVERIFY(!Profile::triggerOutEdge().isValid());
    // The property takes the integer 1 for on, while the saved setting is a JSON boolean.
    userSets("TriggerOutState", 1);
    QVERIFY(Profile::triggerOutState());
    QCOMPARE(Profile::instance()->saveSettings().value("TriggerOutState").toBool(), true);
}

// A device's write-back is not taken as it stands. Source and port pass through the same choice as
// an offer, so the disabled Bus becomes External and the unlisted high power port becomes
// Standard, while plain numbers such as center and level are taken over.
void tst_CommonDeviceProfile::deviceWriteBack()
{
    Specs sources {{TriggerSourceBus, false}, {TriggerSourceExternal, true}};
    // The clock output list holds a trigger source id, and this one enabled entry is enough to
    // make SystemClockOut writable.
    offer({}, Specs {{RfPortStandard, true}}, sources, Specs {{TriggerSourceBus, true}}, {});
    QVERIFY(!global("SystemClockOut")->isReadOnly());

    IDevice::Profile written;
    written.center = 3e9;
    written.level = -7.5;
    written.triggerCount = 5;
    written.triggerSource = TriggerSourceBus;
    written.triggerEdge = TriggerInEdgeFalling;
    written.triggerOutSource = TriggerOutSourceEvent;
    written.refClockSource = ReferenceClockSourceExternal;
    written.refClockFrequency = 5e7;
    written.rfPort = RfPortHighPower;
    written.systemClockOut = true;
    written.triggerOutState = true;
    Profile::setProfile(written);

    QCOMPARE(Profile::center(), 3e9);
    QCOMPARE(global("Center")->value().toDouble(), 3e9);
    QCOMPARE(Profile::level(), -7.5);
    QCOMPARE(global("TriggerCount")->value().toInt(), 5);
    QCOMPARE(Profile::triggerSource(), TriggerSourceExternal); // the device lists Bus disabled
    QCOMPARE(Profile::triggerAction(), TriggerInActionSweep);  // invalid in the write-back
    QCOMPARE(Profile::triggerEdge(), TriggerInEdgeFalling);
    QCOMPARE(heldId("TriggerEdge"), TriggerInEdgeFalling);
    QCOMPARE(heldId("TriggerOutSource"), TriggerOutSourceEvent);
    QCOMPARE(Profile::loMode(), LoModeAuto);
    // The written 50 MHz is in effect because the external source came with it, although no
    // reference sources were offered.
    QCOMPARE(Profile::refClockFrequency(), 5e7);
    QVERIFY(!global("RefClockFrequency")->isReadOnly());
    QCOMPARE(Profile::rfPort(), RfPortStandard);
    QVERIFY(Profile::triggerOutState());
    QCOMPARE(global("TriggerOutState")->value().toInt(), 1);
    QCOMPARE(global("SystemClockOut")->value().toInt(), 1);
}

void tst_CommonDeviceProfile::triggerConfiguration()
{
    QSignalSpy changed(Profile::instance(), &Profile::profileChanged);
    // These are the values already held, yet the call is refused: the source must be offered even
    // when nothing would change.
    QVERIFY(!Profile::setTriggerConfiguration(-1, TriggerSourceBus, TriggerInActionSweep)); // nothing offered

    offer({}, {}, Specs {{TriggerSourceBus, true}, {TriggerSourceExternal, false}}, {}, {});
    QVERIFY(Profile::setTriggerConfiguration(-1, TriggerSourceBus, TriggerInActionSweep)); // unchanged
    QCOMPARE(changed.count(), 0);
    // A disabled source, an invalid action and an invalid source are refused as a whole. The count
    // of 1 passed with them is not applied, and no signal is sent.
    QVERIFY(!Profile::setTriggerConfiguration(1, TriggerSourceExternal, TriggerInActionSweep));
    QVERIFY(!Profile::setTriggerConfiguration(1, TriggerSourceBus, Utils::Id()));
    QVERIFY(!Profile::setTriggerConfiguration(1, Utils::Id(), TriggerInActionSweep));
    QCOMPARE(changed.count(), 0);

    // Count and action both change, but listeners get one signal for the whole configuration.
    QVERIFY(Profile::setTriggerConfiguration(1, TriggerSourceBus, TriggerInActionHop));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(Profile::triggerCount(), 1);
    QCOMPARE(Profile::triggerAction(), TriggerInActionHop);
    QCOMPARE(global("TriggerCount")->value().toInt(), 1);
    QCOMPARE(heldId("TriggerAction"), TriggerInActionHop);
}

void tst_CommonDeviceProfile::resetToDefault()
{
    Profile *profile = Profile::instance();
    // Taken before the edits, so the comparison after the reset covers all saved settings and not
    // just the ones changed below.
    const QJsonObject defaults = profile->saveSettings();
    offer({}, {}, {}, Specs {{TriggerSourceBus, true}}, {});
    Profile::setReferenceClock({ReferenceClockSourceExternal, 3e7, true, false});
    userSets("Level", -3);
    userSets("TriggerAction", idValue(TriggerInActionHop));
    global("RF")->setValue(1);
    global("Mod")->setValue(true);
    Profile::setGnssSettings({3, false, 2.0, 1.5});

    profile->resetToDefault();
    QCOMPARE(profile->saveSettings(), defaults);
    QCOMPARE(global("Level")->value().toDouble(), -20.0);
    QCOMPARE(heldId("TriggerAction"), TriggerInActionSweep);
    QCOMPARE(global("RF")->value().toInt(), 0);
    QCOMPARE(global("Mod")->value().toInt(), 0);
    QVERIFY(global("RefClockFrequency")->isReadOnly());
    QVERIFY(Profile::systemClockOut()); // reported by the device, not a setting
    QCOMPARE(global("SystemClockOut")->value().toInt(), 1);
}

// Apart from the GNSS group, a setting that is missing, of the wrong type or unknown falls back to
// its default and does not keep the value held before. The last column is what must be saved again
// afterwards.
void tst_CommonDeviceProfile::restore_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("saved"); // what saveSettings gives back for the key

    auto row = [](const char *name, const char *json, const char *key, const QVariant &saved) {
        QTest::newRow(name) << QString::fromLatin1(json) << QString::fromLatin1(key) << saved;
    };
    const QString edge = "Kestrava.Device.Common.TriggerIn.Edge.";
    row("edge text", R"({"TriggerEdge": "Kestrava.Device.Common.TriggerIn.Edge.Falling"})", "TriggerEdge",
        edge + "Falling");
    row("edge as a number", R"({"TriggerEdge": 0})", "TriggerEdge", edge + "Rising");
    row("edge unknown", R"({"TriggerEdge": "Falling"})", "TriggerEdge", edge + "Rising");
    row("out source missing", R"({})", "TriggerOutSource", "Kestrava.Device.Common.TriggerOut.Source.Channel");
    row("external not offered", R"({"TriggerSource": "Kestrava.Device.Common.TriggerSource.External"})",
        "TriggerSource", "Kestrava.Device.Common.TriggerSource.Bus");
    row("negative reference", R"({"RefClockFrequency": -5})", "RefClockFrequency", 1e7);
    row("reference text", R"({"RefClockFrequency": "2e7"})", "RefClockFrequency", 1e7);
    row("reference", R"({"RefClockFrequency": 2e7})", "RefClockFrequency", 2e7);
    row("level", R"({"Level": -42.5})", "Level", -42.5);
    row("level text", R"({"Level": "loud"})", "Level", -20.0);
    row("count", R"({"TriggerCount": 3})", "TriggerCount", 3);
    // A count must be a whole number: 2.5 is not rounded to 2 or 3 but replaced by the default -1.
    row("count fraction", R"({"TriggerCount": 2.5})", "TriggerCount", -1);
    row("out state", R"({"TriggerOutState": true})", "TriggerOutState", true);
    // Only a JSON boolean counts here, so the number 1 is read as off, although the property
    // itself accepts 1.
    row("out state number", R"({"TriggerOutState": 1})", "TriggerOutState", false);
    // The mode is taken by name without a check against known or offered modes; only an empty
    // string or a non-string gives Auto.
    row("lo mode any name", R"({"LoMode": "Kestrava.Device.VYRN.LoMode.Future"})", "LoMode",
        "Kestrava.Device.VYRN.LoMode.Future");
    row("lo mode empty", R"({"LoMode": ""})", "LoMode", "Kestrava.Device.VYRN.LoMode.Auto");
    row("lo mode number", R"({"LoMode": 7})", "LoMode", "Kestrava.Device.VYRN.LoMode.Auto");
    row("rf port unknown", R"({"RfPort": "HPPort"})", "RfPort", "Kestrava.Device.Common.RfPort.Standard");
    row("rf port negative", R"({"RfPort": -3})", "RfPort", "Kestrava.Device.Common.RfPort.Standard");
    row("rf missing", R"({"Mod": true})", "RF", false);
    row("mod on", R"({"Mod": true})", "Mod", true);
}

void tst_CommonDeviceProfile::restore()
{
    QFETCH(QString, json);
    QFETCH(QString, key);
    QFETCH(QVariant, saved);

    // The device offers Bus, and External only disabled.
    offer({}, {}, Specs {{TriggerSourceBus, true}, {TriggerSourceExternal, false}}, {}, {});
    // RF on and a falling edge are not the defaults, so a row that expects "off" or "Rising" shows
    // that the default was applied and not that the old value was left alone.
    global("RF")->setValue(1);
    global("TriggerEdge")->setValue(idValue(TriggerInEdgeFalling));

    Profile *profile = Profile::instance();
    profile->restoreSettings(QJsonDocument::fromJson(json.toUtf8()).object());
    const QJsonObject after = profile->saveSettings();
    // The expected value takes the same way through JSON as the saved one, so an integer such as 3
    // is not told apart from the JSON number by its variant type.
    QCOMPARE(after.value(key).toVariant(), QJsonValue::fromVariant(saved).toVariant());
    // The properties show what the profile holds.
    QCOMPARE(global("TriggerEdge")->value().toUInt(), idValue(Utils::Id(after.value("TriggerEdge").toString())));
    QCOMPARE(global("Level")->value().toDouble(), after.value("Level").toDouble());
    QCOMPARE(global("RF")->value().toInt(), after.value("RF").toBool() ? 1 : 0);
}

// The property limits the restored 100 to 9000, and the profile must take over the limited value,
// or getter and saved JSON would disagree with the panel. Restoring sends no profileChanged.
void tst_CommonDeviceProfile::restoredCenterIsClampedEverywhere()
{
    QSignalSpy changed(Profile::instance(), &Profile::profileChanged);
    Profile::instance()->restoreSettings(QJsonObject {{"Center", 100}});
    QCOMPARE(global("Center")->value().toDouble(), 9000.0);
    QCOMPARE(Profile::center(), 9000.0);
    QCOMPARE(Profile::instance()->saveSettings().value("Center").toDouble(), 9000.0);
    QCOMPARE(changed.count(), 0);
}

// A port may also be stored as its numeric identifier. It still has to be enabled: the same number
// gives high power in the first half and Standard once that port is disabled.
void tst_CommonDeviceProfile::restoredNumericRfPort()
{
    Profile *profile = Profile::instance();
    offer({}, Specs {{RfPortStandard, true}, {RfPortHighPower, true}}, {}, {}, {});
    profile->restoreSettings(QJsonObject {{"RfPort", int(idValue(RfPortHighPower))}});
    QCOMPARE(Profile::rfPort(), RfPortHighPower);
    QCOMPARE(heldId("RfPort"), RfPortHighPower);

    offer({}, Specs {{RfPortStandard, true}, {RfPortHighPower, false}}, {}, {}, {});
    profile->restoreSettings(QJsonObject {{"RfPort", int(idValue(RfPortHighPower))}});
    QCOMPARE(Profile::rfPort(), RfPortStandard);
}

// GNSS settings are restored as a group. If at least one of their keys is present, the missing or
// mistyped ones keep their current values; if none is, all four return to their defaults.
void tst_CommonDeviceProfile::gnssRestore()
{
    Profile *profile = Profile::instance();
    Profile::setGnssSettings({3, false, 5.0, 0.5});
    // 258 is 256 + 2, so 2 remains as the antenna.
    profile->restoreSettings(QJsonObject {{"GnssPpsDelay", 2.5}, {"GnssAntenna", 258}});
    GnssSettings gnss = Profile::gnssSettings();
    QCOMPARE(gnss.antenna, quint8(2)); // cut to 8 bits
    QCOMPARE(gnss.xppsEnabled, false);
    QCOMPARE(gnss.xppsFrequencyHz, 5.0);
    QCOMPARE(gnss.ppsDelay, 2.5);

    profile->restoreSettings(QJsonObject {{"GnssXPpsEnabled", "yes"}}); // wrong type: kept
    QCOMPARE(Profile::gnssSettings().xppsEnabled, false);

    profile->restoreSettings(QJsonObject());
    gnss = Profile::gnssSettings();
    QCOMPARE(gnss.antenna, quint8(1));
    QCOMPARE(gnss.xppsEnabled, true);
    QCOMPARE(gnss.xppsFrequencyHz, 1.0);
    QCOMPARE(gnss.ppsDelay, 0.0);
}

void tst_CommonDeviceProfile::saveRestoreRoundTrip()
{
    Profile *profile = Profile::instance();
    // Restoring filters choices by what the device offers, so the values edited below must be on
    // offer for the round trip to hold. XPps is the only trigger source, which moves the profile
    // off Bus without an edit.
    offer(Specs {{ReferenceClockSourceInternal, true}, {ReferenceClockSourceExternal, true}},
          Specs {{RfPortStandard, true}, {RfPortHighPower, true}}, Specs {{TriggerSourceXPps, true}}, {},
          Specs {{LoModeAuto, true}, {LoModeLowSpur, true}});
    userSets("Center", 1.234e9);
    userSets("Level", -11);
    userSets("TriggerCount", 4);
    userSets("RefClockSource", idValue(ReferenceClockSourceExternal));
    userSets("RefClockFrequency", 1e8);
    userSets("RfPort", idValue(RfPortHighPower));
    userSets("LoMode", idValue(LoModeLowSpur));
    userSets("TriggerOutAction", idValue(TriggerOutActionHop));
    global("RF")->setValue(1);
    Profile::setGnssSettings({2, false, 10.0, 0.25});
    const QJsonObject saved = profile->saveSettings();
    QCOMPARE(saved.value("TriggerSource").toString(), TriggerSourceXPps.toString());

    profile->resetToDefault();
    // Makes sure that the reset changed something, as otherwise the comparison after the restore
    // would prove nothing.
    QVERIFY(profile->saveSettings() != saved);
    profile->restoreSettings(saved);
    QCOMPARE(profile->saveSettings(), saved);
    QCOMPARE(heldId("LoMode"), LoModeLowSpur);
    QCOMPARE(global("RefClockFrequency")->value().toDouble(), 1e8);
}

void tst_CommonDeviceProfile::gnssGoesToTheOpenDevice()
{
    QSignalSpy applied(Profile::instance(), &Profile::gnssSettingsApplied);
    QVERIFY(!Profile::applyGnssSettingsToCurrentDevice()); // no device
    auto *device = new CoreTest::FakeDevice(7); // owned by the manager, which opens it
    DeviceManager::registerDevice(device);
    QTRY_VERIFY(DeviceManager::currentDevice() == device && device->isOpen());

    // Sent on the I/O thread; the signal tells that the device took them.
    Profile::setGnssSettings({2, false, 10.0, 0.5});
    device->setFailure("configureGnssSettings", "refused");
    // True means only that the request was handed over. The device refuses this one later, on its
    // own thread.
    QVERIFY(Profile::applyGnssSettingsToCurrentDevice());
    // Waits until the refused call has reached the device. Clearing the failure earlier could let
    // this request succeed and send a second signal.
    QTRY_COMPARE(device->callCount("configureGnssSettings"), 1);

    device->clearFailure("configureGnssSettings");
    QVERIFY(Profile::applyGnssSettingsToCurrentDevice());
    // Exactly one signal after two requests: the refused one must not have been announced.
    QTRY_COMPARE(applied.count(), 1);
    QCOMPARE(device->lastCall("configureGnssSettings").args, QVariantList({2, false, 10.0, 0.5}));

    device->setOpenState(false);
    QVERIFY(!Profile::applyGnssSettingsToCurrentDevice());
    QCOMPARE(applied.count(), 1);
}

void tst_CommonDeviceProfile::gettersFromAnotherThread()
{
    Profile *profile = Profile::instance();
    offer({}, Specs {{RfPortStandard, true}}, Specs {{TriggerSourceBus, true}, {TriggerSourceExternal, true}}, {},
          {});
    std::atomic<bool> stop {false};
    std::atomic<int> reads {0};
    std::atomic<int> failures {0};
    std::thread reader([&] {
        while (!stop) {
            const FeatureOptions sources = Profile::tgSrcList();
            const FeatureOptions ports = Profile::rfPortList();
            // Each condition holds in all states the main thread passes through: center stays near
            // 1e9, External is always enabled so a valid source exists, and the lists keep two and
            // one entries. A false result therefore means a half-updated read.
            const bool sane = Profile::center() >= 9000 && Profile::refClockFrequency() > 0
                && Profile::triggerSource().isValid() && Profile::gnssSettings().antenna == 1
                && sources.size() == 2 && ports.size() == 1;
            reads += sane ? 1 : 0;
            failures += sane ? 0 : 1;
        }
    });
    // Bus is enabled on even rounds and disabled on odd ones, so the option list and the chosen
    // source are rewritten while the other thread reads them.
    for (int i = 0; i < 200; ++i) {
        Specs sources {{TriggerSourceBus, i % 2 == 0}, {TriggerSourceExternal, true}};
        offer({}, Specs {{RfPortStandard, true}}, sources, {}, {});
        profile->restoreSettings(QJsonObject {{"Center", 1e9 + i}});
        profile->resetToDefault();
    }
    // The reader may not have been scheduled during the 200 rounds. Waiting for its first result
    // keeps the check on reads from failing for that reason alone.
    while (reads == 0 && failures == 0)
        std::this_thread::yield();
    stop = true;
    // Join before the checks: a failing check returns at once, and destroying a thread that is
    // still joinable ends the program. The counters captured by reference must also outlive the
    // reader.
    reader.join();
    QVERIFY(reads > 0);
    QCOMPARE(failures.load(), 0);
}

QTEST_MAIN(tst_CommonDeviceProfile)
#include "tst_commondeviceprofile.moc"
