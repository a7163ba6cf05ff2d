/*
 * Checks that profile gadgets held in shared pointers turn into a QVariantMap and back by way of
 * QVariant conversions. The tests call only toMap(), toList() and value<T>(), so the converters
 * must be registered before the first test runs; for Outer this file does it itself through
 * s_outer. The cases go from single profiles to maps with missing or bad entries, null and nested
 * pointers, and lists and string-keyed maps of profiles.
 */
#include <core/businesses/profileserializer.h>
#include <core/sweep/stepsweepanalogprofile.h>

#include <QTest>

namespace {

// No conversion to a storable type is registered for it here. The inequality operator is needed
// because the setter that moc writes for a MEMBER property compares the old and new values before
// assigning.
struct Opaque
{
    int x = 0;
    bool operator!=(const Opaque &other) const { return x != other.x; }
};

// A gadget with a nested profile and a property no converter can store.
class Outer
{
    // Q_GADGET makes the properties readable and writable by name without deriving from QObject.
    Q_GADGET
    Q_PROPERTY(QString Name MEMBER Name)
    Q_PROPERTY(QSharedPointer<StepSweepAnalogProfile> Inner MEMBER Inner)
    Q_PROPERTY(Opaque Thing MEMBER Thing)

public:
    QString Name;
    QSharedPointer<StepSweepAnalogProfile> Inner;
    Opaque Thing;
};

} // namespace

// Q_DECLARE_METATYPE specialises a Qt template and must stand outside any namespace, so the
// unnamed one is closed here and reopened below. The declarations come before
// registerProfile<Outer>(), which works with these types.
Q_DECLARE_METATYPE(Opaque)
Q_DECLARE_METATYPE(QSharedPointer<Outer>)
Q_DECLARE_METATYPE(QSharedPointer<const Outer>)

namespace {
// Initialising a constant at namespace scope makes the registration run before main(), so the
// conversions of Outer exist when the tests start.
const int s_outer = Core::ProfileSerializer::registerProfile<Outer>("Outer");
}

using AnalogPointer = QSharedPointer<StepSweepAnalogProfile>;
using ListPointer = QSharedPointer<ListModeWidgetProfile>;

class tst_ProfileSerializer : public QObject
{
    Q_OBJECT

private slots:
    void metaTypesAreRegistered()
    {
        // Looks the types up by their text names, which works only for types that have been
        // registered at run time. On failure the name is printed.
        for (const char *name : {"StepSweepAnalogProfile*", "QSharedPointer<StepSweepAnalogProfile>",
                                 "QSharedPointer<const StepSweepAnalogProfile>", "QSharedPointer<ListModeWidgetProfile>",
                                 "QSharedPointer<const ListModeWidgetProfile>"})
            QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
        QVERIFY(QVariant::fromValue(AnalogPointer::create()).canConvert<QVariantMap>());
    }

    void analogProfileRoundTrip()
    {
        auto profile = AnalogPointer::create();
        *profile = {};
        profile->SweepType = 0;
        profile->StartFreq = 1e9;
        profile->StopFreq = 2e9;
        profile->FreqStep = 1e7;
        profile->StartLevel = -20;
        profile->StopLevel = -19;
        profile->LevelStep = 1;
        profile->DwellTime_Analog = 0.001;
        const QVariantMap map = QVariant::fromValue(profile).toMap();
        // QVariantMap keeps its keys sorted, so the expected list is alphabetical and not in the
        // order of the assignments above.
        QCOMPARE(map.keys(), QStringList({"DwellTime_Analog", "FreqStep", "LevelStep", "StartFreq", "StartLevel",
                                          "StopFreq", "StopLevel", "SweepType"}));
        QCOMPARE(map.value("SweepType").userType(), int(QMetaType::Int));
        // The level was assigned a whole number, but the map must keep the member's own type,
        // double.
        QCOMPARE(map.value("StopLevel").userType(), int(QMetaType::Double));
        QCOMPARE(map.value("StopLevel").toDouble(), -19.0);

        const AnalogPointer back = QVariant(map).value<AnalogPointer>();
        QVERIFY(back);
        // Converting a second time compares all eight fields at once, types and values.
        QCOMPARE(QVariant::fromValue(back).toMap(), map);
        // The const form converts the same way.
        const QSharedPointer<const StepSweepAnalogProfile> constant = profile;
        QCOMPARE(QVariant::fromValue(constant).toMap(), map);
        QCOMPARE(QVariant(map).value<QSharedPointer<const StepSweepAnalogProfile>>()->StopFreq, 2e9);
    }

    void listProfileKeepsItsColumns()
    {
        auto profile = ListPointer::create();
        profile->DwellTimeMode = 1;
        profile->RangeTo = 3;
        profile->FreqList = {1e9, 2e9, 3e9};
        profile->PowerList = {-1, -2, -3};
        profile->TimeList = {0.1, 0.2, 0.3};
        const QVariantMap map = QVariant::fromValue(profile).toMap();
        // Only five members are set above, so members left alone get a key as well.
        QCOMPARE(map.size(), 7);
        // Each column is stored as a generic list, and the comparison of PowerList below shows
        // that it returns to its typed form.
        QCOMPARE(map.value("FreqList").userType(), int(QMetaType::QVariantList));
        QCOMPARE(map.value("TimeList").toList(), QVariantList({0.1, 0.2, 0.3}));
        QCOMPARE(map.value("RangeTo").toInt(), 3);
        const ListPointer back = QVariant(map).value<ListPointer>();
        QCOMPARE(back->PowerList, profile->PowerList);
        QCOMPARE(back->DwellTimeMode, 1);
    }

    // A map made elsewhere: missing keys give zeros, unknown keys are ignored, and a value
    // that cannot be written is reported and skipped.
    void mapsFromOutside_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<double>("startFreq");
        QTest::addColumn<double>("stopFreq");
        QTest::addColumn<QString>("critical");
        QTest::newRow("one key") << QVariantMap{{"StartFreq", 5e8}, {"Other", 1}} << 5e8 << 0.0 << QString();
        // The bad StartFreq stays at 0 while StopFreq is still written as 3e9, so one failure does
        // not stop the remaining fields.
        QTest::newRow("text in a number")
            << QVariantMap{{"StartFreq", "abc"}, {"StopFreq", 3e9}} << 0.0 << 3e9
            << QStringLiteral("Failed to write \"StartFreq\" [double] , maybe missing converter");
        QTest::newRow("list in a number")
            << QVariantMap{{"StopFreq", QVariantList{1, 2}}} << 0.0 << 0.0
            << QStringLiteral("Failed to write \"StopFreq\" [double] , maybe missing converter");
    }

    void mapsFromOutside()
    {
        QFETCH(QVariantMap, map);
        QFETCH(QString, critical);
        // Must be set up before the conversion that logs the message. The text has to match
        // exactly, including the space before the comma, and an announced message that never comes
        // fails the test.
        if (!critical.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, critical.toUtf8().constData());
        const AnalogPointer profile = QVariant(map).value<AnalogPointer>();
        QVERIFY(profile);
        // QTEST fetches the expected value from the named column, so these two columns need no
        // QFETCH.
        QTEST(profile->StartFreq, "startFreq");
        QTEST(profile->StopFreq, "stopFreq");
        // No row supplies this key or the next, so both must read as zero.
        QCOMPARE(profile->StartLevel, 0.0);
        QCOMPARE(profile->DwellTime_Analog, 0.0);
    }

    void nullAndNestedProfiles()
    {
        // A null pointer gives an empty map, not a map of zeros.
        QCOMPARE(QVariant::fromValue(AnalogPointer()).toMap(), QVariantMap());

        auto outer = QSharedPointer<Outer>::create();
        outer->Name = QStringLiteral("x");
        outer->Inner = AnalogPointer::create();
        outer->Inner->StopFreq = 4e9;
        // Thing cannot be stored, so it is reported once and its key is missing from the map,
        // while the other two properties are kept.
        QTest::ignoreMessage(QtCriticalMsg, "Failed to insert \"Thing\", maybe missing converter");
        const QVariantMap map = QVariant::fromValue(outer).toMap();
        QCOMPARE(map.keys(), QStringList({"Inner", "Name"}));
        QCOMPARE(map.value("Inner").toMap().value("StopFreq").toDouble(), 4e9);
        // Inner is rebuilt as a new profile from the nested map.
        const QSharedPointer<Outer> back = QVariant(map).value<QSharedPointer<Outer>>();
        QVERIFY(back->Inner);
        QCOMPARE(back->Inner->StopFreq, 4e9);
    }

    void listAndMapForms()
    {
        auto first = AnalogPointer::create();
        first->StartFreq = 1;
        auto second = AnalogPointer::create();
        second->StartFreq = 2;
        // The null entry in the middle keeps its place as an empty map, so the positions in both
        // lists agree.
        const QVariantList list = QVariant::fromValue(QList<AnalogPointer>{first, AnalogPointer(), second}).toList();
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).toMap().value("StartFreq").toDouble(), 1.0);
        QCOMPARE(list.at(1).toMap(), QVariantMap());
        // Appending 42 gives four entries, and the second profile stays at index 2.
        const auto profiles = QVariant(list + QVariantList{42}).value<QList<AnalogPointer>>();
        QCOMPARE(profiles.size(), 4);
        QCOMPARE(profiles.at(2)->StartFreq, 2.0);
        QVERIFY(profiles.at(3)); // not a map: a profile of zeros
        QCOMPARE(profiles.at(3)->StartFreq, 0.0);

        // Maps with string keys convert value by value, each profile becoming a nested map under
        // its own key.
        const QVariantMap map = QVariant::fromValue(QMap<QString, AnalogPointer>{{"a", first}, {"b", second}}).toMap();
        QCOMPARE(map.value("b").toMap().value("StartFreq").toDouble(), 2.0);
        const auto byName = QVariant(map).value<QMap<QString, AnalogPointer>>();
        QCOMPARE(byName.keys(), QStringList({"a", "b"}));
        QCOMPARE(byName.value("a")->StartFreq, 1.0);
    }
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_ProfileSerializer)
#include "tst_profileserializer.moc"
