/*
 * Feeds bad profile values to the AM, FM, PM, AWGN and streaming businesses and checks that a
 * refusal names the field and leaves the stored profile untouched. The data-driven tests take a
 * key, a value and the expected error text from the rows of their _data function. A business works
 * on properties registered in the process-wide PropertyManager, so each test registers them first,
 * then destroys the business, then deletes the properties. That order keeps a business from
 * outliving its properties and lets the next row register the same names again.
 */
#include "coreservicesfixture.h"

#include <vyrn/modulation/am/ammodulation.h>
#include <vyrn/modulation/am/ammodulator.h>
#include <vyrn/modulation/awgn/awgnmodulation.h>
#include <vyrn/modulation/fm/fmmodulation.h>
#include <vyrn/modulation/pm/pmmodulation.h>
#include <vyrn/plugin/propertyregistration.h>
#include <vyrn/streaming/streamingbussiness.h>

#include <business/propertymanager.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QTest>

#include <limits>
#include <memory>

using VYRN::AmModulation;

namespace {

// Both constants reach the profile as variants of type Double, so a check of the type lets them
// through and only the check for finiteness refuses them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The AM properties as the plugin registers them; they go again with the scope.
struct AmProperties
{
    AmProperties() { Vyrn::Properties::registerAm(); }
    ~AmProperties()
    {
        // The names must match what registerAm adds: one missing here would outlive the scope and
        // still be registered when the next row starts.
        for (const char *name : {"Am_Rate", "Am_Depth", "Am_Shape"})
            delete PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
    }
};

} // namespace

// Profiles from outside reach a business's generator only when every value is of its
// field's kind and finite; the kind's own clamps then handle the range.
class tst_BusinessProfiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void amRefusesBadValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("NaN") << "Rate" << QVariant(kNaN) << "Profile field Rate must be a finite number";
        QTest::newRow("+inf") << "Depth" << QVariant(kInf) << "Profile field Depth must be a finite number";
        QTest::newRow("-inf") << "Rate" << QVariant(-kInf) << "Profile field Rate must be a finite number";
        // Qt can convert the text "1e3" to 1000, and true in the next row to 1, so these two rows
        // show that the variant's own type decides, not whether it converts.
        QTest::newRow("text for number") << "Rate" << QVariant("1e3") << "Profile field Rate must be a number";
        QTest::newRow("flag for number") << "Depth" << QVariant(true) << "Profile field Depth must be a number";
        QTest::newRow("unknown shape") << "Shape" << QVariant("Bogus")
                                       << "Profile field Shape must be one of: Sine, Square, Triangle, Ramp";
        // A whole number is accepted for Shape, as the clamping test below does with 9; a
        // fractional one gets the same error as an unknown name.
        QTest::newRow("fractional shape") << "Shape" << QVariant(1.5)
                                          << "Profile field Shape must be one of: Sine, Square, Triangle, Ramp";
        QTest::newRow("unknown key") << "Bogus" << QVariant(1.0) << "Unknown profile field: Bogus";
    }
    void amRefusesBadValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, error);
        // Declared before the business, so it is destroyed after it and the properties last as
        // long as their user.
        AmProperties properties;
        AmModulation business;
        const QVariantMap before = business.getProfile();
        QString text;
        QVariantMap profile{{QStringLiteral("Depth"), 12.0}};
        // For the Depth rows this replaces the good 12.0 and leaves one entry; for the other rows
        // the bad value sits beside the good one.
        profile.insert(key, value);
        QVERIFY(!business.applyProfile(profile, &text));
        QCOMPARE(text, error);
        // Also proves that the good Depth of 12.0 was not applied on its own: a profile is taken
        // whole or not at all.
        QCOMPARE(business.getProfile(), before);
        if (value.userType() == QMetaType::Double && !qIsFinite(value.toDouble()))
            return; // JSON carries no such number
        const QJsonObject payload{{"key", key}, {"value", QJsonValue::fromVariant(value)}};
        QVERIFY(!business.applyRemoteEditorAction(QStringLiteral("set-field"), payload, &text));
        // A known field is refused with the same words on both paths. Only the row with the key
        // Bogus differs, because the remote action has its own text for a key that the profile
        // lacks.
        QCOMPARE(text, before.contains(key) ? error : QStringLiteral("Unknown remote profile field: %1").arg(key));
        QCOMPARE(business.getProfile(), before);
    }

    // Negative and out-of-range numbers are the kind's to clamp, as its stored profiles
    // always were; a stored shape number is corrected by the kind too.
    void amClampsWhatIsInRangeOfItsKind()
    {
        AmProperties properties;
        AmModulation business;
        QString error;
        // The values are of the right kind and finite, so the profile is accepted although each
        // one is out of range.
        QVERIFY(business.applyProfile({{"Rate", -5.0}, {"Depth", 1e9}, {"Shape", 9}}, &error));
        QVERIFY(error.isEmpty());
        const QVariantMap now = business.getProfile();
        // Only the bounds are checked here, a rate above zero and a depth of at most 100, so the
        // exact values the clamps choose may change.
        QVERIFY(now.value("Rate").toDouble() > 0);
        QVERIFY(now.value("Depth").toDouble() <= 100);
        // Shape goes in as a number and is read back as a name.
        QCOMPARE(now.value("Shape").toString(), QStringLiteral("Sine")); // out of range: corrected
    }

    // The other generated kinds check their own fields the same way.
    void generatedKindsRefuseBadValues_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("FM NaN deviation") << "FM" << "Deviation" << QVariant(kNaN)
                                          << "Profile field Deviation must be a finite number";
        QTest::newRow("FM unknown shape") << "FM" << "Shape" << QVariant("Saw")
                                          << "Profile field Shape must be one of: Sine, Square, Triangle, Ramp";
        QTest::newRow("PM inf phase") << "PM" << "InitPhase" << QVariant(kInf)
                                      << "Profile field InitPhase must be a finite number";
        QTest::newRow("PM degrees key") << "PM" << "InitPhaseDeg" << QVariant(90.0)
                                        << "Unknown profile field: InitPhaseDeg";
        // The key must be spelled as the profile spells it, here and in the property name
        // Awgn_Bandwith; any other spelling would bring the unknown-field error instead.
        QTest::newRow("AWGN text bandwidth") << "AWGN" << "Bandwith" << QVariant("40e6")
                                             << "Profile field Bandwith must be a number";
        QTest::newRow("AWGN seed") << "AWGN" << "Seed" << QVariant(7.0) << "Unknown profile field: Seed";
    }
    void generatedKindsRefuseBadValues()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, error);
        // All three kinds are registered whichever one the row tests, so the cleanup at the end
        // can use one fixed list.
        Vyrn::Properties::registerFm();
        Vyrn::Properties::registerPm();
        Vyrn::Properties::registerAwgn();
        std::unique_ptr<Core::IBusiness> business;
        // A kind other than FM or PM falls through to AWGN, so a row for a new kind needs its own
        // branch.
        if (kind == QLatin1String("FM"))
            business = std::make_unique<VYRN::FmModulation>();
        else if (kind == QLatin1String("PM"))
            business = std::make_unique<VYRN::PmModulation>();
        else
            business = std::make_unique<VYRN::AwgnModulation>();
        const QVariantMap before = business->getProfile();
        QString text;
        QVERIFY(!business->applyProfile({{key, value}}, &text));
        QCOMPARE(text, error);
        QCOMPARE(business->getProfile(), before);
        // The business must go before the properties it works on are deleted.
        business.reset();
        for (const char *name : {"Fm_Rate", "Fm_Deviation", "Fm_Shape", "Pm_Rate", "Pm_PhaseDeviation",
                                 "Pm_InitPhase", "Pm_Shape", "Awgn_Bandwith", "Awgn_Length"})
            delete PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
    }

    void streamingRefusesBadValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("NaN rate") << "SampleRate" << QVariant(kNaN)
                                  << "Profile field SampleRate must be a finite number";
        QTest::newRow("inf scale") << "IQScale" << QVariant(kInf) << "Profile field IQScale must be a finite number";
        QTest::newRow("text scale") << "IQScale" << QVariant("50") << "Profile field IQScale must be a number";
        QTest::newRow("file list of numbers") << "FileList" << QVariant(QVariantList{1, 2})
                                              << "Profile field FileList must be a list of file names";
        // QVariant would turn a plain string into a list of one entry, so this row shows that the
        // value must already be a list.
        QTest::newRow("file list as text") << "FileList" << QVariant("a.wav")
                                           << "Profile field FileList must be a list of file names";
        QTest::newRow("unknown key") << "Gain" << QVariant(1.0) << "Unknown profile field: Gain";
    }
    void streamingRefusesBadValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, error);
        CoreTest::CoreServicesFixture services;
        QStringList names;
        // Collects the names as they are registered, so the cleanup needs no fixed list. The
        // lambda holds a reference to the local names and has no context object, hence the
        // explicit disconnect below.
        const auto added = QObject::connect(PropertySystem::PropertyManager::instance(),
                                            &PropertySystem::PropertyManager::propertyAdded,
                                            [&names](PropertySystem::IProperty *p) { names.append(p->name()); });
        Vyrn::Properties::registerMultitoneStreamingArb();
        QObject::disconnect(added);
        {
            // The inner scope destroys the business before the loop below deletes its properties.
            StreamingBussiness business;
            const QVariantMap before = business.getProfile();
            QString text;
            QVariantMap profile{{QStringLiteral("IQScale"), 30.0}}; // good values beside a bad one stay out too
            profile.insert(key, value);
            QVERIFY(!business.applyProfile(profile, &text));
            QCOMPARE(text, error);
            QCOMPARE(business.getProfile(), before);
            // The same 30.0 is accepted alone, so the refusal above was due to the bad value
            // beside it.
            QVERIFY(business.applyProfile({{QStringLiteral("IQScale"), 30.0}}, &text));
            QCOMPARE(business.getProfile().value("IQScale").toDouble(), 30.0);
        }
        for (const QString &name : qAsConst(names))
            delete PropertySystem::PropertyManager::instance()->getProperty(name).data();
    }
};

// The class is declared in a source file, so its generated moc file has to be included here for
// the test slots to be found.
QTEST_MAIN(tst_BusinessProfiles)
#include "tst_businessprofiles.moc"
