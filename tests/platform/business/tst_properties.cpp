/*
 * Checks how properties react to writes: what they hold afterwards, which signals they emit, what
 * toMap() reports and which warnings they log. Some tests go through a PropertyManager, which
 * keeps names unique; the others build a property directly. A write with setValue() is converted
 * and checked first, is dropped when nothing would change, and otherwise is stored and announced
 * by valueChanged. The registry is shared by the test functions, so each test that registers a
 * name there deletes the property again. Expected warnings are announced with ignoreMessage()
 * before the write, since QTest fails a test whose announced message never arrives.
 */
#include <business/containerproperty.h>
#include <business/enumdisplayoption.h>
#include <business/enumproperty.h>
#include <business/gadgetsharedpointerproperty.h>
#include <business/numericproperty.h>
#include <business/propertymanager.h>
#include <business/stringproperty.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace PropertySystem;

namespace Scan {
// Gives the namespace a meta-object, without which Q_ENUM_NS could not register Kind and its key
// names could not be looked up at run time.
Q_NAMESPACE
enum Kind { Freq = 0, Power = 1, List = 2 };
Q_ENUM_NS(Kind)
} // namespace Scan

// Deliberately not registered with Q_ENUM, so there is no list of valid values or key names for
// it; enumWithoutMetaEnum() depends on that.
enum PlainEnum { PlainA, PlainB };

// Equality looks only at the identity, as device information does.
struct Info
{
    // The macro leaves the access level at private, hence the public: before the data. The three
    // Q_PROPERTY entries are what toMap() is expected to list for a held Info.
    Q_GADGET
    Q_PROPERTY(bool connected MEMBER connected)
    Q_PROPERTY(QString uid MEMBER uid)
    Q_PROPERTY(int version MEMBER version)
public:
    bool connected = false;
    QString uid;
    // Left out of operator==, so Info{true, "A1", 1} equals Info{true, "A1", 2}.
    // gadgetEqualityAndNull() uses this to show that an equal object does not replace the held
    // one.
    int version = 0;
    friend bool operator==(const Info &a, const Info &b) { return a.connected == b.connected && a.uid == b.uid; }
};
// Needed to put the pointer into a QVariant with fromValue() and to get it back with value<>(); Qt
// declares this by itself only for pointers to QObject types.
Q_DECLARE_METATYPE(QSharedPointer<Info>)

class tst_Properties : public QObject
{
    Q_OBJECT
private slots:
    void duplicateNameIsRefused();
    void destroyedPropertyFreesItsName();
    void registryDeletesItsProperties();
    void numericSetValue_data();
    void numericSetValue();
    void numericNaNAlwaysChangesDouble();
    void numericDisplayText();
    void enumChecksAgainstMetaEnum();
    void enumWithoutMetaEnum();
    void gadgetEqualityAndNull();
    void container();
    void stringAndReadOnly();
    void enumDisplayOptions();

private:
    // One instance serves all test functions of the run, so a name left registered by one test
    // would be refused in a later one.
    PropertyManager m_manager;
};

// The name alone decides: an int property is refused under a name held by a double property. The
// refusal gives a null pointer and a warning, emits no propertyAdded and leaves the first property
// registered with its value.
void tst_Properties::duplicateNameIsRefused()
{
    QSignalSpy added(&m_manager, &PropertyManager::propertyAdded);
    auto *first = m_manager.createProperty<NumericProperty<double>>("Center", 1e9);
    QVERIFY(first);
    QCOMPARE(added.count(), 1);

    QTest::ignoreMessage(QtWarningMsg, "PropertyManager::createProperty(): property with name \"Center\" already exists.");
    QVERIFY(!m_manager.createProperty<NumericProperty<int>>("Center", 0));
    QCOMPARE(added.count(), 1);
    QCOMPARE(m_manager.getProperty("Center").data(), first);
    QCOMPARE(first->value(), QVariant(1e9));
    delete first;
}

// Deleting a property directly is enough to unregister it; no call to the manager is needed.
// propertyRemoved carries the name, the lookup then finds nothing, and the same name can be
// registered again with a new value.
void tst_Properties::destroyedPropertyFreesItsName()
{
    auto *property = m_manager.createProperty<StringProperty>("DeviceApiVersion", QString());
    QSignalSpy removed(&m_manager, &PropertyManager::propertyRemoved);
    delete property;
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().first().toString(), QString("DeviceApiVersion"));
    QVERIFY(!m_manager.getProperty("DeviceApiVersion"));

    auto *again = m_manager.createProperty<StringProperty>("DeviceApiVersion", QString("1.2"));
    QVERIFY(again);
    QCOMPARE(m_manager.getProperty("DeviceApiVersion")->value(), QVariant("1.2"));
    delete again;
}

void tst_Properties::registryDeletesItsProperties()
{
    // A QPointer turns null when its object is destroyed, so it can be tested safely after the
    // manager has gone.
    QPointer<IProperty> property;
    {
        PropertyManager manager;
        property = manager.createProperty<NumericProperty<int>>("RF", 0);
        QVERIFY(property);
        // This parent link is what makes the manager's destructor delete the property, as QObject
        // deletes its children.
        QCOMPARE(property->parent(), &manager);
    }
    QVERIFY(!property);
}

// Each row gives a start value, optional limits, the variant written, the number held afterwards
// and the signal argument. Limits from the metadata show up in the signal: 5000 with maximum 1024
// holds and emits 1024. Narrowing to the number type does not: 3.9 written to an int holds 3 but
// emits 3.9, and 1e20 holds the largest int but emits 1e20.
void tst_Properties::numericSetValue_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("initial");
    QTest::addColumn<QVariant>("minimum"); // invalid: unset
    QTest::addColumn<QVariant>("maximum");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<double>("held");
    QTest::addColumn<QVariant>("emitted"); // invalid: no signal

    const QVariant none;
    // Both integer limits fit exactly into a double, so the held column can express them without
    // rounding.
    const double intMax = std::numeric_limits<int>::max();
    const double uintMax = std::numeric_limits<unsigned>::max();
    QTest::newRow("below minimum") << "double" << 1e9 << QVariant(9000.0) << none << QVariant(100) << 9000.0 << QVariant(9000.0);
    QTest::newRow("above maximum") << "double" << 0.0 << QVariant(0.0) << QVariant(360.0) << QVariant(400.0) << 360.0 << QVariant(360.0);
    QTest::newRow("same double") << "double" << -20.0 << none << none << QVariant(-20.0) << -20.0 << none;
    // The comparison is made after truncation: 2.7 becomes 2, which is already held, so no signal
    // is expected although the written number differs.
    QTest::newRow("int same after truncation") << "int" << 2.0 << none << none << QVariant(2.7) << 2.0 << none;
    QTest::newRow("int truncates, signal carries double") << "int" << 2.0 << none << none << QVariant(3.9) << 3.0 << QVariant(3.9);
    QTest::newRow("int toward zero") << "int" << 0.0 << none << none << QVariant(-3.9) << -3.0 << QVariant(-3.9);
    QTest::newRow("int from bool") << "int" << 0.0 << none << none << QVariant(true) << 1.0 << QVariant(1.0);
    QTest::newRow("int from text") << "int" << 0.0 << none << none << QVariant("12") << 12.0 << QVariant(12.0);
    QTest::newRow("int saturates high") << "int" << 0.0 << none << none << QVariant(1e20) << intMax << QVariant(1e20);
    QTest::newRow("int saturates at infinity") << "int" << 0.0 << none << none << QVariant(-qInf()) << double(std::numeric_limits<int>::min()) << QVariant(-qInf());
    QTest::newRow("int refuses NaN") << "int" << 5.0 << none << none << QVariant(qQNaN()) << 5.0 << none;
    QTest::newRow("unsigned refuses negative") << "unsigned" << 7.0 << none << none << QVariant(-5.0) << 0.0 << QVariant(-5.0);
    QTest::newRow("unsigned saturates") << "unsigned" << 0.0 << none << none << QVariant(5e9) << uintMax << QVariant(5e9);
    QTest::newRow("unsigned clamped by metadata") << "unsigned" << 0.0 << QVariant(2.0) << QVariant(1024.0) << QVariant(5000) << 1024.0 << QVariant(1024.0);
    QTest::newRow("text is refused") << "double" << 1.0 << none << none << QVariant("abc") << 1.0 << none;
    QTest::newRow("empty variant is refused") << "int" << 1.0 << none << none << QVariant() << 1.0 << none;
}

// Runs one row against the property type named by kind; a kind other than "int" or "unsigned"
// gives the double version.
void tst_Properties::numericSetValue()
{
    QFETCH(QString, kind);
    QFETCH(double, initial);
    QFETCH(QVariant, minimum);
    QFETCH(QVariant, maximum);
    QFETCH(QVariant, written);
    QFETCH(double, held);
    QFETCH(QVariant, emitted);

    IProperty *property = nullptr;
    if (kind == "int")
        property = new NumericProperty<int>("p", int(initial), nullptr);
    else if (kind == "unsigned")
        property = new NumericProperty<unsigned>("p", int(initial), nullptr);
    else
        property = new NumericProperty<double>("p", initial, nullptr);
    // Deletes the property also when a failing QCOMPARE returns from the function early.
    QScopedPointer<IProperty> owner(property);
    if (minimum.isValid())
        property->metadata()->setMinValue(minimum.toDouble());
    if (maximum.isValid())
        property->metadata()->setMaxValue(maximum.toDouble());

    // Only refused writes log something: text that is no number, an invalid variant, or NaN
    // written to an int. The matching message has to be announced before setValue() runs.
    if (written.toString() == "abc" || !written.isValid())
        QTest::ignoreMessage(QtWarningMsg, "NumericProperty::setValue(): QVariant cannot convert to double");
    else if (std::isnan(written.toDouble()))
        QTest::ignoreMessage(QtWarningMsg, "NumericProperty::setValue(): NaN cannot be stored in \"p\"");

    // The spy starts after the limits are set, so it counts only what setValue() emits.
    QSignalSpy changed(property, &IProperty::valueChanged);
    property->setValue(written);
    // value() reports a double for the int and unsigned versions too, so readers need not know the
    // stored type.
    QCOMPARE(property->value().type(), QVariant::Double);
    QCOMPARE(property->value().toDouble(), held);
    QCOMPARE(property->toMap(), (QMap<QString, QVariant>{{"value", held}}));
    if (emitted.isValid()) {
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first(), emitted);
    } else {
        QCOMPARE(changed.count(), 0);
        // With no accepted change and no unit set, no display text has been produced yet, so the
        // returned optional is empty.
        QVERIFY(!property->metadata()->displayText());
    }
}

// NaN is unequal to itself, so the second write of NaN counts as a change again and two signals
// arrive. The minimum of -100 does not replace it either: the double property holds NaN, whereas
// the int version refuses it.
void tst_Properties::numericNaNAlwaysChangesDouble()
{
    NumericProperty<double> property("Level", -20.0, nullptr);
    property.metadata()->setMinValue(-100);
    QSignalSpy changed(&property, &IProperty::valueChanged);
    property.setValue(qQNaN());
    property.setValue(qQNaN());
    QCOMPARE(changed.count(), 2);
    QVERIFY(std::isnan(property.value().toDouble()));
}

void tst_Properties::numericDisplayText()
{
    NumericProperty<double> plain("Am_Depth", 0.0, nullptr);
    // Reading the text before one exists throws; callers have to test the optional first, as
    // numericSetValue() does.
    QVERIFY_EXCEPTION_THROWN(plain.metadata()->displayText().value(), std::runtime_error);
    plain.setValue(3.14159);
    QCOMPARE(plain.metadata()->displayText().value(), QString("3.142"));
    // Changing the decimals formats the held value anew without another write: 3.14159 goes from
    // 3.142 to 3.1.
    plain.metadata()->setDecimals(1);
    QCOMPARE(plain.metadata()->displayText().value(), QString("3.1"));

    NumericProperty<double> center("Center", 1e9, nullptr);
    // Setting the unit alone already produces a text from the initial value, unlike the plain
    // property above, which needed a write.
    center.metadata()->setUnit("Frequency");
    QCOMPARE(center.metadata()->displayText().value(), QString("1 GHz"));
    center.setCurrentUnit("MHz");
    center.setValue(1.5e9);
    QCOMPARE(center.metadata()->displayText().value(), QString("1.5 GHz")); // the unit that fits, not the one chosen

    NumericProperty<double> unknownUnit("x", 0.0, nullptr);
    // A unit type that no adapter knows falls back to the bare number instead of leaving the text
    // empty.
    unknownUnit.metadata()->setUnit("Furlong");
    unknownUnit.setValue(2);
    QCOMPARE(unknownUnit.metadata()->displayText().value(), QString("2"));

    // center already holds 1.5e9, so this write changes nothing and the text must not be announced
    // again.
    QSignalSpy shown(center.metadata(), &PropertyMetadata::displayTextChanged);
    center.setValue(1.5e9);
    QCOMPARE(shown.count(), 0);
}

// Values are checked against the registered enum. Three writes leave the property alone: 7 is not
// a member, the text "Power" does not convert to int even though it is a key, and 0 is already
// held. Only the last of these is silent.
void tst_Properties::enumChecksAgainstMetaEnum()
{
    EnumProperty<Scan::Kind> property("StepSweep_SweepType", 0, nullptr);
    QVERIFY(property.isEnum());
    QSignalSpy changed(&property, &IProperty::valueChanged);

    QTest::ignoreMessage(QtWarningMsg, "EnumProperty::setValue: 7 is not a valid value for enum Kind");
    property.setValue(7);
    QTest::ignoreMessage(QtWarningMsg, "EnumProperty::setValue: QVariant cannot convert to int");
    property.setValue("Power");
    property.setValue(0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(property.value(), QVariant(0));

    property.setValue(QVariant(1u));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first(), QVariant(1u)); // the variant as written
    // The signal passes on the unsigned variant, but the stored value is normalised to int.
    QCOMPARE(property.value().type(), QVariant::Int);
    QCOMPARE(property.toMap(), (QMap<QString, QVariant>{{"value", 1}, {"key", "Power"}}));

    EnumProperty<Scan::Kind> unknown("u", 9, nullptr); // the initial value is not checked
    QCOMPARE(unknown.toMap().value("key"), QVariant("Unknown"));
}

// Without a registered enum there is nothing to check against, so 42 is stored although PlainEnum
// has no such member, and toMap() has no "key" entry.
void tst_Properties::enumWithoutMetaEnum()
{
    EnumProperty<PlainEnum> property("plain", 0, nullptr);
    property.setValue(42);
    QCOMPARE(property.value(), QVariant(42));
    QCOMPARE(property.toMap(), (QMap<QString, QVariant>{{"value", 42}}));
}

// Whether a write is a change is decided by comparing the objects, not the pointers. A new pointer
// to an equal Info is dropped and the old object stays, so a difference in version alone does not
// get through.
void tst_Properties::gadgetEqualityAndNull()
{
    GadgetSharedPointerProperty<Info> property("DeviceInfo", Info{true, "A1", 1}, nullptr);
    // Fetches the pointer afresh at each call. Comparing two QSharedPointers compares addresses,
    // so held() == first proves that the very same object is still in place.
    const auto held = [&] { return property.value().value<QSharedPointer<Info>>(); };
    const QSharedPointer<Info> first = held();
    QSignalSpy changed(&property, &IProperty::valueChanged);

    property.setValue(QVariant::fromValue(QSharedPointer<Info>::create(Info{true, "A1", 2})));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(held(), first);
    QCOMPARE(held()->version, 1);

    QTest::ignoreMessage(QtWarningMsg, "GadgetSharedPointerProperty::setValue(): null QSharedPointer<T> refused for \"DeviceInfo\"");
    property.setValue(QVariant::fromValue(QSharedPointer<Info>()));
    QTest::ignoreMessage(QtWarningMsg, "GadgetSharedPointerProperty::setValue(): QVariant cannot convert to QSharedPointer<T>");
    property.setValue(5);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(held(), first);

    // Differs in connected, which operator== does look at, so this object replaces the held one.
    // The signal carries the same pointer, not a copy of the Info.
    const auto other = QSharedPointer<Info>::create(Info{false, "A1", 3});
    property.setValue(QVariant::fromValue(other));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().value<QSharedPointer<Info>>(), other);
    // The map has one entry for each gadget property, in place of the single "value" entry of the
    // other property kinds.
    QCOMPARE(property.toMap(), (QMap<QString, QVariant>{{"connected", false}, {"uid", "A1"}, {"version", 3}}));
}

void tst_Properties::container()
{
    auto *property = m_manager.createProperty<ContainerProperty<QStringList>>("Streaming_FileList", QStringList());
    // Deletes the property, and so frees its name in the shared registry, on every way out of the
    // function.
    QScopedPointer<IProperty> owner(property);
    QVERIFY(property->isContainer());
    QCOMPARE(property->metadata()->name(), QString("Streaming_FileList"));
    QCOMPARE(property->toMap(), (QMap<QString, QVariant>{{"value", QStringList()}}));

    QSignalSpy changed(property, &IProperty::valueChanged);
    property->setValue(QStringList{"a.wav", "b.wav"});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().type(), QVariant::StringList);

    property->setValue(QStringList{QString("a") + ".wav", "b.wav"}); // equal texts in a new list
    QCOMPARE(changed.count(), 1);
    // The same two texts in another order make a different list, so this is a change.
    property->setValue(QStringList{"b.wav", "a.wav"});
    QCOMPARE(changed.count(), 2);

    QTest::ignoreMessage(QtWarningMsg, "ContainerProperty::setValue(): QVariant cannot convert to Container type");
    property->setValue(5);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(property->value().toStringList(), (QStringList{"b.wav", "a.wav"}));
}

void tst_Properties::stringAndReadOnly()
{
    StringProperty property("Arb_FileName", "", nullptr);
    QSignalSpy changed(&property, &IProperty::valueChanged);
    // A null QString equals an empty one, so the first write is no change and only "wave.wav" is
    // counted.
    property.setValue(QString());
    property.setValue("wave.wav");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(property.toMap(), (QMap<QString, QVariant>{{"value", "wave.wav"}}));
    // A string property has no metadata at all; code handling any IProperty has to check the
    // pointer before using it.
    QVERIFY(!property.metadata());

    QSignalSpy readOnly(&property, &IProperty::readOnlyChanged);
    // A new property is writable, so false changes nothing, and the repeated true is dropped as
    // well: three calls, one signal.
    property.setReadOnly(false);
    property.setReadOnly(true);
    property.setReadOnly(true);
    QCOMPARE(readOnly.count(), 1);
    QCOMPARE(readOnly.first().first(), QVariant(true));
    QVERIFY(property.isReadOnly());
}

// The options end up as a list of maps in the dynamic property "enumDisplayOptions". The fields
// are given as enabled, value, display, so {false, 1, "Power"} becomes a disabled entry with value
// 1.
void tst_Properties::enumDisplayOptions()
{
    QObject object;
    setEnumDisplayOptions(&object, {{true, 0, "Freq"}, {false, 1, "Power"}});
    const QVariantList options = object.property("enumDisplayOptions").toList();
    QCOMPARE(options.size(), 2);
    QCOMPARE(options.at(1).toMap(), (QVariantMap{{"display", "Power"}, {"value", 1}, {"enabled", false}}));
}

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_Properties)
#include "tst_properties.moc"
