/*
 * Checks what the core services leave in place after start-up: which properties exist and in what
 * order, their starting values and limits, and which business becomes active. A test builds a
 * CoreServicesFixture on its stack and then reads results through singletons such as
 * PropertyManager and BusinessManager, so the fixture has to exist before a lookup and outlive the
 * pointers taken from it. Small helpers turn a property into short text, which the property table
 * compares with literal columns. Second calls of initialize() and start() are tested too and must
 * change nothing.
 */
#include "coreservicesfixture.h"

#include <core/actionmanager/actionmanager.h>
#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/sweep/sweeptype.h>
#include <core/txpipeline/devicefeatureids.h>
#include <core/txpipeline/deviceinfo.h>
#include <core/txpipeline/mscantableservice.h>

#include <business/enumproperty.h>
#include <business/numericproperty.h>
#include <business/propertymanager.h>
#include <business/unitadapters.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace Core;
using namespace Core::Internal;
using namespace PropertySystem;

namespace {

// The QPointer turns null when the property is destroyed, so a handle kept across a call also
// shows whether the same object survived it.
QPointer<IProperty> global(const QString &name)
{
    return PropertyManager::instance()->getProperty(name);
}

// "display=value(+|-)" per option, the value as the id's text for choice properties,
// or "none" when no option list is published.
QString describeOptions(const IProperty *property)
{
    // An unset dynamic property reads as an invalid QVariant. That keeps "none" apart from a
    // published but empty list, which would give an empty string.
    const QVariant published = property->property("enumDisplayOptions");
    if (!published.isValid())
        return QStringLiteral("none");
    QStringList parts;
    for (const QVariant &entry : published.toList()) {
        const QVariantMap option = entry.toMap();
        const int value = option.value("value").toInt();
        // The id is resolved for enum properties too, but their text then uses the plain number.
        // For ids only the part after the last dot is kept, so a TriggerSource option shown as
        // "Bus" whose id ends in ".Bus", and which is disabled, becomes "Bus=Bus-".
        const Utils::Id id = Utils::Id::fromUniqueIdentifier(value);
        const QString shown = property->isEnum() ? QString::number(value) : id.toString().section('.', -1);
        parts << QStringLiteral("%1=%2%3").arg(option.value("display").toString(), shown,
                                                option.value("enabled").toBool() ? "+" : "-");
    }
    return parts.join(' ');
}

// Tells the kinds apart by the exact template instantiation. An enum property over a type other
// than Sweep::SweepType falls through to "other", so a new enum property needs its own cast here
// before it can have a table row.
QString kindOf(const IProperty *property)
{
    if (dynamic_cast<const NumericProperty<double> *>(property))
        return QStringLiteral("double");
    if (dynamic_cast<const NumericProperty<int> *>(property))
        return QStringLiteral("int");
    if (dynamic_cast<const NumericProperty<unsigned int> *>(property))
        return QStringLiteral("id");
    if (dynamic_cast<const EnumProperty<Sweep::SweepType> *>(property))
        return QStringLiteral("enum");
    return QStringLiteral("other");
}

// QString::number() writes six significant digits and switches to an exponent when the number
// needs more, so 9000 stays "9000" while 1000000 becomes "1e+06". The expected columns must be
// spelled the same way.
QString optionalText(const MinimalOptional<double> &value)
{
    return value ? QString::number(value.value()) : QStringLiteral("-");
}

} // namespace

class tst_RuntimeServices : public QObject
{
    Q_OBJECT

private slots:
    void registersInOrder();
    void propertyTable_data();
    void propertyTable();
    void initializingTwiceCreatesEverythingOnce();
    void centerClampsToItsMinimum();
    void startActivatesMuteWhenNothingIsActive_data();
    void startActivatesMuteWhenNothingIsActive();
};

// List comparison depends on order, so a property added to the services has to be entered here at
// the position where it is registered, not just appended.
void tst_RuntimeServices::registersInOrder()
{
    CoreTest::CoreServicesFixture fixture;
    QCOMPARE(fixture.registeredProperties(),
             QStringList({"Center", "Level", "TriggerCount", "RF", "Mod", "StepSweep_SweepType",
                          "StepSweep_StartFreq", "StepSweep_StopFreq", "StepSweep_FreqStep", "StepSweep_StartLevel",
                          "StepSweep_StopLevel", "StepSweep_LevelStep", "StepSweep_DwellTimeAnalog", "TriggerSource",
                          "TriggerAction", "TriggerEdge", "TriggerOutSource", "TriggerOutAction", "TriggerOutEdge",
                          "TriggerOutState", "RefClockSource", "RfPort", "RefClockFrequency", "SystemClockOut",
                          "LoMode", "DeviceInfo", "DeviceApiVersion", "DeviceRealTimeStatus"}));

    // These last three properties have no row in the property table, so their starting values are
    // checked here. The two shared pointers are compared by content with a default-constructed
    // object, after the test for null that makes the dereference possible.
    const auto info = global("DeviceInfo")->value().value<QSharedPointer<DeviceInfo>>();
    QVERIFY(info && *info == DeviceInfo() && info->PhysicalInterface.isEmpty());
    const auto status = global("DeviceRealTimeStatus")->value().value<QSharedPointer<DeviceRealTimeStatus>>();
    QVERIFY(status && *status == DeviceRealTimeStatus());
    QCOMPARE(global("DeviceApiVersion")->value(), QVariant(QString()));
}

// The row name is also the property name that propertyTable() looks up, so it must match the
// registered name exactly. A "-" in the minimum or step column means that the limit is not set.
void tst_RuntimeServices::propertyTable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("initial"); // an id's last word for "id" properties
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("minimum");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("decimals"); // -1: not set
    QTest::addColumn<QString>("extra"); // "editable" for STEPEDITABLE, "125" for the 1-2-5 step strategy
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("options");

    // Taken from the adapter instead of a literal, so the Center row follows the adapter's own
    // type name.
    const QString outFreq = Adapters::OutputFrequencyUnitAdapter::adapterType();
    // The explicit reference return matters: plain deduction would drop it, and the columns have
    // to be streamed into the row that QTest keeps.
    const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    row("Center") << "double" << "1e+09" << outFreq << "9000" << "1e+06" << -1 << "editable" << false << "none";
    row("Level") << "double" << "-20" << "Power" << "-" << "1" << -1 << "editable" << false << "none";
    row("TriggerCount") << "int" << "-1" << "" << "-" << "-" << -1 << "" << false << "none";
    row("RF") << "int" << "0" << "" << "-" << "-" << -1 << "" << false << "none";
    row("Mod") << "int" << "0" << "" << "-" << "-" << -1 << "" << false << "none";
    // In the options column the sign after each value is its enabled flag. Here the choices are
    // shown as numbers because the property is an enum; the id rows show the id's last word.
    row("StepSweep_SweepType") << "enum" << "0" << "" << "-" << "-" << -1 << "" << false << "Freq=0+ Power=1+";
    row("StepSweep_StartFreq") << "double" << "0" << "Frequency" << "-" << "1e+06" << -1 << "125" << false << "none";
    row("StepSweep_StopFreq") << "double" << "0" << "Frequency" << "-" << "1e+06" << -1 << "125" << false << "none";
    row("StepSweep_FreqStep") << "double" << "0" << "Frequency" << "1" << "1e+07" << -1 << "editable" << false << "none";
    row("StepSweep_StartLevel") << "double" << "0" << "Power" << "-" << "-" << -1 << "" << false << "none";
    row("StepSweep_StopLevel") << "double" << "0" << "Power" << "-" << "-" << -1 << "" << false << "none";
    row("StepSweep_LevelStep") << "double" << "1" << "PowerStep" << "1e-06" << "-" << -1 << "" << false << "none";
    row("StepSweep_DwellTimeAnalog") << "double" << "0.001" << "Time" << "-" << "0.001" << 3 << "editable" << false << "none";
    // In this table the read-only choice properties list their options as disabled, with "-", and
    // the writable ones as enabled, with "+".
    row("TriggerSource") << "id" << "Bus" << "" << "-" << "-" << -1 << "" << true
                         << "Bus=Bus- External=External- XPPS=XPps-";
    row("TriggerAction") << "id" << "Sweep" << "" << "-" << "-" << -1 << "" << false << "Sweep=Sweep+ Hop=Hop+";
    row("TriggerEdge") << "id" << "Rising" << "" << "-" << "-" << -1 << "" << false << "Rising=Rising+ Falling=Falling+";
    // The display text may hold a space and differ from the id: "Trigger Event" is the label for
    // an id ending in "Event".
    row("TriggerOutSource") << "id" << "Channel" << "" << "-" << "-" << -1 << "" << false
                            << "Channel=Channel+ Trigger Event=Event+";
    row("TriggerOutAction") << "id" << "Sweep" << "" << "-" << "-" << -1 << "" << false << "Sweep=Sweep+ Hop=Hop+";
    row("TriggerOutEdge") << "id" << "Rising" << "" << "-" << "-" << -1 << "" << false << "Rising=Rising+ Falling=Falling+";
    row("TriggerOutState") << "int" << "0" << "" << "-" << "-" << -1 << "" << false << "none";
    row("RefClockSource") << "id" << "Internal" << "" << "-" << "-" << -1 << "" << true
                          << "Internal CLK=Internal- External CLK=External-";
    row("RfPort") << "id" << "Standard" << "" << "-" << "-" << -1 << "" << true << "RFPort=Standard- HPPort=HighPower-";
    row("RefClockFrequency") << "double" << "1e+07" << "Frequency" << "-" << "1e+06" << 0 << "editable" << true << "none";
    row("SystemClockOut") << "int" << "0" << "" << "-" << "-" << -1 << "" << true << "none";
    row("LoMode") << "id" << "Auto" << "" << "-" << "-" << -1 << "" << true
                  << "Auto=Auto- High Speed=HighSpeed- Low Spur=LowSpur- Low PhaseNoise=LowPhaseNoise-";
}

void tst_RuntimeServices::propertyTable()
{
    QFETCH(QString, kind);
    QFETCH(QString, initial);
    QFETCH(QString, unit);
    QFETCH(QString, minimum);
    QFETCH(QString, step);
    QFETCH(int, decimals);
    QFETCH(QString, extra);
    QFETCH(bool, readOnly);
    QFETCH(QString, options);

    // A row gets a new fixture, so values changed by another test cannot leak into the starting
    // values compared here.
    CoreTest::CoreServicesFixture fixture;
    const IProperty *property = global(QTest::currentDataTag());
    QVERIFY(property);

    QCOMPARE(kindOf(property), kind);
    const QVariant value = property->value();
    const QString shownValue = kind == "id" ? Utils::Id::fromUniqueIdentifier(value.toInt()).toString().section('.', -1)
                                            : QString::number(value.toDouble());
    QCOMPARE(shownValue, initial);
    QCOMPARE(property->isReadOnly(), readOnly);
    QCOMPARE(describeOptions(property), options);

    const PropertyMetadata *metadata = property->metadata();
    // Without metadata there is nowhere to hold a unit or limits, so the row must expect an empty
    // unit and "-" for both minimum and step. The remaining checks need the metadata object and
    // are left out.
    if (!metadata) {
        QVERIFY(unit.isEmpty() && minimum == "-" && step == "-");
        return;
    }
    QCOMPARE(metadata->unit().valueOr(QString()), unit);
    QCOMPARE(optionalText(metadata->minValue()), minimum);
    // No property in the table has an upper limit, which is why there is no column for it. Giving
    // one a maximum would need a new column.
    QVERIFY(!metadata->maxValue());
    QCOMPARE(optionalText(metadata->step()), step);
    QCOMPARE(metadata->decimals().valueOr(-1), decimals);
    // One column covers both flags, so a row can ask for an editable step or the 1-2-5 strategy,
    // but not both. An empty entry requires that neither is set.
    QCOMPARE(metadata->property(PropertyMetadata::STEPEDITABLE).toBool(), extra == "editable");
    QCOMPARE(metadata->property("stepStrategy").toString(), extra == "125" ? QString("125") : QString());
    // The reference input takes 1 MHz to 100 MHz at entry.
    if (QLatin1String(QTest::currentDataTag()) == QLatin1String("RefClockFrequency")) {
        // Entry limits are separate from minValue() and maxValue(): the row for this property
        // expects "-" as its minimum, and yet entry is bounded.
        QCOMPARE(optionalText(metadata->entryMinimum()), QStringLiteral("1e+06"));
        QCOMPARE(optionalText(metadata->entryMaximum()), QStringLiteral("1e+08"));
    }
}

// Records the objects that exist after the fixture is built, calls initialize() again and expects
// the very same objects, with no second copy beside them.
void tst_RuntimeServices::initializingTwiceCreatesEverythingOnce()
{
    CoreTest::CoreServicesFixture fixture;
    ActionManager *actions = ActionManager::instance();
    QVERIFY(actions);
    // The parent check settles ownership: a QObject child is deleted together with its parent, so
    // the manager lives no longer than the services.
    QCOMPARE(actions->parent(), fixture.services());
    CommonDeviceProfile *profile = CommonDeviceProfile::instance();
    QVERIFY(profile);
    QCOMPARE(profile->parent(), fixture.services());
    DeviceManager *devices = DeviceManager::instance();
    QVERIFY(devices);
    QCOMPARE(devices->parent(), fixture.services());
    BusinessManager *businesses = BusinessManager::instance();
    QVERIFY(businesses && BusinessManager::muteBusiness() && BusinessManager::continuesWaveBusiness());
    QCOMPARE(businesses->parent(), fixture.services());
    MScanTableService *mscan = MScanTableService::instance();
    QVERIFY(mscan);
    QCOMPARE(mscan->parent(), fixture.services());
    // Held as QPointer on purpose. If the second initialize() deleted and recreated the property,
    // this handle would be null and the comparison below would fail, even if the new object landed
    // at the old address.
    const QPointer<IProperty> center = global("Center");
    const QPointer<IProperty> deviceInfo = global("DeviceInfo");

    // Connected only now, so it counts just what the next initialize() call adds and not the
    // registrations made before.
    QSignalSpy added(PropertyManager::instance(), &PropertyManager::propertyAdded);
    fixture.services()->initialize();
    QVERIFY(fixture.services()->isInitialized());
    QCOMPARE(added.count(), 0);
    QCOMPARE(ActionManager::instance(), actions);
    // instance() alone would not reveal a duplicate that was created but not published.
    // findChildren() searches the whole child tree, so an extra one shows up in the count.
    QCOMPARE(fixture.services()->findChildren<ActionManager *>().size(), 1);
    QCOMPARE(CommonDeviceProfile::instance(), profile);
    QCOMPARE(fixture.services()->findChildren<CommonDeviceProfile *>().size(), 1);
    QCOMPARE(DeviceManager::instance(), devices);
    QCOMPARE(fixture.services()->findChildren<DeviceManager *>().size(), 1);
    QCOMPARE(BusinessManager::instance(), businesses);
    QCOMPARE(MScanTableService::instance(), mscan);
    QCOMPARE(fixture.services()->findChildren<MScanTableService *>().size(), 1);
    QCOMPARE(global("Center"), center);
    QCOMPARE(global("DeviceInfo"), deviceInfo);
}

// Center has a minimum of 9000 in the property table, so 5000 is raised to 9000. Level has no
// minimum there, and -500 must come back unchanged, which shows that clamping depends on the limit
// being set.
void tst_RuntimeServices::centerClampsToItsMinimum()
{
    CoreTest::CoreServicesFixture fixture;
    IProperty *center = global("Center");
    center->setValue(5000);
    QCOMPARE(center->value().toDouble(), 9000.0);
    IProperty *level = global("Level");
    level->setValue(-500);
    QCOMPARE(level->value().toDouble(), -500.0);
}

void tst_RuntimeServices::startActivatesMuteWhenNothingIsActive_data()
{
    QTest::addColumn<bool>("cwActiveBefore");
    QTest::newRow("none active") << false;
    QTest::newRow("CW active") << true;
}

// Runs once with nothing active, where start() must choose mute, and once with the continuous wave
// business already active, where start() must leave that choice alone.
void tst_RuntimeServices::startActivatesMuteWhenNothingIsActive()
{
    QFETCH(bool, cwActiveBefore);
    CoreTest::CoreServicesFixture fixture;
    IBusiness *mute = BusinessManager::muteBusiness();
    IBusiness *cw = BusinessManager::continuesWaveBusiness();
    // Has to happen before start(), because the choice made there depends on what is active at
    // that moment.
    if (cwActiveBefore)
        cw->setActive(true);
    fixture.services()->start();
    QCOMPARE(BusinessManager::activedBusiness(), cwActiveBefore ? cw : mute);

    // The start step runs once.
    BusinessManager::activedBusiness()->setActive(false);
    // Nothing is active now, which is the very state that led to mute in the first row. A repeated
    // start step would activate mute again and fail the next check.
    fixture.services()->start();
    QVERIFY(!BusinessManager::activedBusiness());
}

// Generates main(). The moc output has to be included in this source because the Q_OBJECT class is
// declared here and not in a header.
QTEST_MAIN(tst_RuntimeServices)
#include "tst_runtimeservices.moc"
