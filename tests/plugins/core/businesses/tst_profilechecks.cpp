/*
 * Checks how a business guards its profile, both when a whole profile goes in through
 * applyProfile() and when one field is edited through applyRemoteEditorAction() with "set-field".
 * The data rows name a business, which makeBusiness() builds afresh for each row, so no state
 * passes from one row to the next. The tests compare the error text, the profile read back and the
 * number of setProfile calls that RecordingBusiness has counted. Together these tell a refusal
 * that touched nothing from one that was applied in part.
 */
#include "recordingbusiness.h"

#include <core/businesses/builtinbusinesses.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace Core;
using CoreTest::RecordingBusiness;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A business with settings of every kind a schema knows.
std::unique_ptr<RecordingBusiness> toneBusiness()
{
    auto business = std::make_unique<RecordingBusiness>(QStringLiteral("Tone"));
    // The limits and options given here come back word for word in the expected errors, for
    // example 1e6 as "1000000", so a change here must be matched in the data rows.
    business->schema = ProfileSchema::of({
        ProfileField::real(QStringLiteral("Rate"), 1, 1e6),
        ProfileField::integer(QStringLiteral("Count"), 1, 100),
        ProfileField::boolean(QStringLiteral("Enabled")),
        ProfileField::numericSwitch(QStringLiteral("Windowed")),
        ProfileField::text(QStringLiteral("Shape"), {QStringLiteral("Sine"), QStringLiteral("Square")}),
        ProfileField::custom(QStringLiteral("Tones"),
                             [](const QVariant &value) {
                                 // An empty string means the value is accepted, and any other
                                 // string is the error shown. A value that is not a list turns
                                 // into an empty one and passes here.
                                 return value.toList().size() <= 2 ? QString() : QStringLiteral("Too many tones");
                             }),
    });
    // Holds a valid value for each declared field. The refusal test looks keys up in this profile
    // to tell which error a remote edit should give. Assigning it directly does not add to
    // setProfileCount.
    business->profile = {{"Rate", 1000.0}, {"Count", 4}, {"Enabled", true}, {"Windowed", 1}, {"Shape", "Sine"},
                         {"Tones", QVariantList{1.0}}};
    return business;
}

// The business under test by name: "Tone" (declared), "Mute" and "CW" (no settings),
// "Plain" (undeclared).
std::unique_ptr<IBusiness> makeBusiness(const QString &name)
{
    if (name == QLatin1String("Mute"))
        return std::make_unique<MuteBusiness>();
    if (name == QLatin1String("CW"))
        return std::make_unique<ContinuesWaveBusiness>();
    if (name == QLatin1String("Plain")) {
        // The schema is left as constructed, so the rows for this business show which checks still
        // apply when no fields are declared.
        auto plain = std::make_unique<RecordingBusiness>(QStringLiteral("Plain"));
        plain->profile = {{"Rate", 1.0}, {"Tones", QVariantList{1.0}}};
        return plain;
    }
    // Any name not matched above gets the declared business, "Tone" included.
    return toneBusiness();
}

// Gives 0 for a business that is not a RecordingBusiness. For "Mute" and "CW" the count therefore
// says nothing, and the comparison of getProfile() carries the check.
int setProfileCount(IBusiness *business)
{
    auto *recording = qobject_cast<RecordingBusiness *>(business);
    return recording ? recording->setProfileCount : 0;
}

} // namespace

class TstProfileChecks : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test and turns off warnings of all logging categories.
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false"); }

    // Every refusal leaves the business as it was, through stored profiles and remote
    // edits alike, with a reason the minibar can show.
    void badValuesAreRefused_data()
    {
        QTest::addColumn<QString>("business");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("error");

        QTest::newRow("NaN") << "Tone" << "Rate" << QVariant(kNaN) << "Profile field Rate must be a finite number";
        QTest::newRow("+inf") << "Tone" << "Rate" << QVariant(kInf) << "Profile field Rate must be a finite number";
        // Minus infinity is also below the minimum of 1, yet the finite error is expected, so that
        // check must come before the range check.
        QTest::newRow("-inf") << "Tone" << "Count" << QVariant(-kInf) << "Profile field Count must be a finite number";
        QTest::newRow("negative") << "Tone" << "Rate" << QVariant(-5.0)
                                  << "Profile field Rate must lie between 1 and 1000000";
        QTest::newRow("above range") << "Tone" << "Count" << QVariant(101)
                                     << "Profile field Count must lie between 1 and 100";
        // 2.5 lies within 1 to 100, so only the whole number rule can refuse it.
        QTest::newRow("not whole") << "Tone" << "Count" << QVariant(2.5) << "Profile field Count must be a whole number";
        // The text "5" could be converted to a number, but the type of the value decides, not
        // whether it converts.
        QTest::newRow("text for number") << "Tone" << "Rate" << QVariant("5")
                                         << "Profile field Rate must be a number";
        QTest::newRow("number for flag") << "Tone" << "Enabled" << QVariant(1)
                                         << "Profile field Enabled must be true or false";
        QTest::newRow("two for switch") << "Tone" << "Windowed" << QVariant(2)
                                        << "Profile field Windowed must be true, false, 0 or 1";
        QTest::newRow("text for switch") << "Tone" << "Windowed" << QVariant("1")
                                         << "Profile field Windowed must be true, false, 0 or 1";
        QTest::newRow("number for text") << "Tone" << "Shape" << QVariant(3) << "Profile field Shape must be text";
        QTest::newRow("unknown option") << "Tone" << "Shape" << QVariant("Saw")
                                        << "Profile field Shape must be one of: Sine, Square";
        // Two entries satisfy the field's own limit of two, so the refusal must come from looking
        // for non-finite numbers inside the list.
        QTest::newRow("NaN inside a list") << "Tone" << "Tones" << QVariant(QVariantList{1.0, kNaN})
                                           << "Profile field Tones must be a finite number";
        QTest::newRow("own check") << "Tone" << "Tones" << QVariant(QVariantList{1.0, 2.0, 3.0}) << "Too many tones";
        QTest::newRow("unknown key") << "Tone" << "Bogus" << QVariant(1.0) << "Unknown profile field: Bogus";
        QTest::newRow("undeclared NaN") << "Plain" << "Rate" << QVariant(kNaN)
                                        << "Profile field Rate must be a finite number";
        // The infinity sits in a map inside a list, so the search has to go down through both
        // kinds of container, even without a schema.
        QTest::newRow("undeclared nested inf")
            << "Plain" << "Tones" << QVariant(QVariantList{QVariantMap{{"f", kInf}}})
            << "Profile field Tones must be a finite number";
        // With no settings every key is unknown, and that error wins over the one for a bad value:
        // NaN under "Rate" is reported as an unknown field.
        for (const char *name : {"Mute", "CW"}) {
            QTest::addRow("%s NaN", name) << name << "Rate" << QVariant(kNaN) << "Unknown profile field: Rate";
            QTest::addRow("%s level", name) << name << "level" << QVariant(-10.0) << "Unknown profile field: level";
            QTest::addRow("%s text", name) << name << "mode" << QVariant("CW") << "Unknown profile field: mode";
        }
    }
    void badValuesAreRefused()
    {
        QFETCH(QString, business);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, error);

        std::unique_ptr<IBusiness> target = makeBusiness(business);
        const QVariantMap before = target->getProfile();
        // Starts as non-empty text so that a call which leaves the error untouched is noticed.
        QString text = QStringLiteral("stale");
        QVariantMap profile{{key, value}};
        // Enabled starts as true, so a partly applied profile would show false in the comparison
        // below. The row for Enabled itself is left out because the insert would replace its bad
        // value with a good one.
        if (business == QLatin1String("Tone") && key != QLatin1String("Enabled"))
            profile.insert(QStringLiteral("Enabled"), false); // good values beside a bad one stay out too
        QVERIFY(!target->applyProfile(profile, &text));
        QCOMPARE(text, error);
        QCOMPARE(target->getProfile(), before);
        QCOMPARE(setProfileCount(target.get()), 0);

        // A remote edit of a field the business does not hold never reaches the check.
        const bool held = before.contains(key);
        const QJsonObject payload{{"key", key}, {"value", QJsonValue::fromVariant(value)}};
        // A list converts to 0.0, so the number tests miss it and its type is tested separately.
        // This also ends the "own check" row here, which is thus covered by applyProfile() alone.
        if (std::isnan(value.toDouble()) || std::isinf(value.toDouble()) || value.type() == QVariant::List)
            return; // JSON has no non-finite numbers; stored profiles above cover them
        QVERIFY(!target->applyRemoteEditorAction(QStringLiteral("set-field"), payload, &text));
        // The two paths word an unknown key differently: "Bogus" gives "Unknown profile field:
        // Bogus" above and "Unknown remote profile field: Bogus" here.
        QCOMPARE(text, held ? error : QStringLiteral("Unknown remote profile field: %1").arg(key));
        QCOMPARE(target->getProfile(), before);
        QCOMPARE(setProfileCount(target.get()), 0);
    }

    void goodValuesArriveInTheirOwnTypes()
    {
        std::unique_ptr<RecordingBusiness> tone = toneBusiness();
        QString error = QStringLiteral("stale");
        // JSON carries every number as a double.
        QVERIFY(tone->applyProfile({{"Count", 7.0}, {"Rate", 1e6}, {"Shape", "Square"}}, &error));
        QVERIFY(error.isEmpty());
        // The type is compared as well as the value, since a stored double 7.0 would also give 7
        // from toInt().
        QCOMPARE(tone->profile.value("Count").userType(), int(QMetaType::Int));
        QCOMPARE(tone->profile.value("Count").toInt(), 7);
        // 1e6 is the maximum of Rate, so the upper limit itself is accepted.
        QCOMPARE(tone->profile.value("Rate").toDouble(), 1e6);

        const QJsonObject payload{{"key", "Count"}, {"value", 9}};
        QVERIFY(tone->applyRemoteEditorAction(QStringLiteral("set-field"), payload, &error));
        QCOMPARE(tone->profile.value("Count").userType(), int(QMetaType::Int));
        QCOMPARE(tone->profile.value("Count").toInt(), 9);
        QCOMPARE(tone->profile.value("Shape").toString(), QStringLiteral("Square")); // the rest kept
        // One call for the stored profile and one for the remote edit.
        QCOMPARE(tone->setProfileCount, 2);
    }

    // A switch kept as 0 or 1 takes what the editor's switch sends (true or false) and
    // what stored profiles hold (0 or 1), and is handed on as the number.
    void numericSwitchTakesFlagsAndNumbers_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("kept");
        QTest::newRow("false") << QVariant(false) << 0;
        QTest::newRow("true") << QVariant(true) << 1;
        // The zero is a double and the one below an int, so both number types are tried.
        QTest::newRow("0") << QVariant(0.0) << 0;
        QTest::newRow("1") << QVariant(1) << 1;
    }
    void numericSwitchTakesFlagsAndNumbers()
    {
        QFETCH(QVariant, value);
        QFETCH(int, kept);
        for (const bool remote : {false, true}) {
            std::unique_ptr<RecordingBusiness> tone = toneBusiness();
            // Starts from the opposite value, so an edit that is accepted but not written fails:
            // for a kept value of 0 the field begins at 1.
            tone->profile.insert(QStringLiteral("Windowed"), 1 - kept);
            QString error = QStringLiteral("stale");
            if (remote) {
                const QJsonObject payload{{"key", "Windowed"}, {"value", QJsonValue::fromVariant(value)}};
                QVERIFY(tone->applyRemoteEditorAction(QStringLiteral("set-field"), payload, &error));
            } else {
                QVERIFY(tone->applyProfile({{"Windowed", value}}, &error));
            }
            QVERIFY(error.isEmpty());
            // A stored flag would give the same toInt(), so only the type shows that true and
            // false became numbers.
            QCOMPARE(tone->profile.value("Windowed").userType(), int(QMetaType::Int));
            QCOMPARE(tone->profile.value("Windowed").toInt(), kept);
        }
    }
};

QTEST_MAIN(TstProfileChecks)
#include "tst_profilechecks.moc"
