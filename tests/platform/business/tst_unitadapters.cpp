/*
 * Checks how physical quantities are converted between units and turned into text. An adapter,
 * created by the factory from a type name, converts to and from one base unit per quantity: hertz,
 * seconds, dBm or dB. Most tests are table driven, with a _data function supplying the rows for
 * the function of the same name. The read-out test also sends each value through a NumericProperty
 * and the binding manager, so that these paths cannot drift apart from the adapter. The number
 * formatting underneath is tested on its own at the end.
 */
#include <business/numericproperty.h>
#include <business/propertybindingmanager.h>
#include <business/unitadapters.h>
#include <utils/stringutils.h>
#include <utils/unitformat.h>

#include <QTest>

#include <memory>

using Adapters::UnitAdapterFactory;
using Controls::BaseUnitAdapter;

class tst_UnitAdapters : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void texts_data();
    void texts();
    void displayTexts_data();
    void displayTexts();
    void factory();
    void numberText_data();
    void numberText();
};

// Takes ownership of the raw pointer from the factory. The result is null for an unknown type,
// which factory() checks; the other tests pass known names and use it directly.
static std::unique_ptr<BaseUnitAdapter> adapter(const QString &type)
{
    return std::unique_ptr<BaseUnitAdapter>(UnitAdapterFactory::createAdapter(type));
}

// The base of Power is dBm, and voltages are taken across 50 ohm. For 1 uV that is 1e-12 / 50 =
// 2e-14 W, or 2e-11 mW, which gives -106.99 dBm; 100 mW gives 10 * log10(100) = 20 dBm.
void tst_UnitAdapters::roundTrip_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("base");
    QTest::newRow("MHz") << "Frequency" << "MHz" << 1.5 << 1.5e6;
    QTest::newRow("GHz output") << "OutputFrequency" << "GHz" << 6.0 << 6e9;
    QTest::newRow("dBm") << "Power" << "dBm" << -20.0 << -20.0;
    QTest::newRow("mV") << "Power" << "mV" << 223.60679774997897 << 0.0; // 1 mW into 50 ohm
    QTest::newRow("uV") << "Power" << "uV" << 1.0 << -106.98970004336019;
    QTest::newRow("dBuV") << "Power" << "dBuV" << 106.98970004336019 << 0.0;
    QTest::newRow("dBmV") << "Power" << "dBmV" << 0.0 << -46.98970004336019;
    QTest::newRow("mW") << "Power" << "mW" << 100.0 << 20.0;
    QTest::newRow("power step") << "PowerStep" << "dB" << 0.5 << 0.5;
    QTest::newRow("ms") << "Time" << "ms" << 1.5 << 1.5e-3;
    QTest::newRow("ns") << "Time" << "ns" << 15.0 << 1.5e-8;
}

void tst_UnitAdapters::roundTrip()
{
    QFETCH(QString, type);
    QFETCH(QString, unit);
    QFETCH(double, value);
    QFETCH(double, base);
    const auto a = adapter(type);
    QVERIFY(a->availableUnits().contains(unit));
    // The tolerance is relative for large numbers and 1e-9 for those below 1. Without the lower
    // bound, a row whose base is 0 would allow no rounding error at all.
    QVERIFY(qAbs(a->toBaseValue(value, unit) - base) <= 1e-9 * qMax(1.0, qAbs(base)));
    QVERIFY(qAbs(a->fromBaseValue(base, unit) - value) <= 1e-9 * qMax(1.0, qAbs(value)));
}

// With no unit, or one the quantity does not have, the fitting unit is picked by magnitude, so the
// sign does not matter: -2.5e6 gives -2.5 MHz. A known unit is kept even if another fits better.
// Below the smallest unit the number becomes a fraction, as in 0.1 ns.
void tst_UnitAdapters::texts_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<double>("base");
    QTest::addColumn<QString>("unit"); // empty: the fitting unit
    QTest::addColumn<QString>("text");
    QTest::newRow("fitting GHz") << "Frequency" << 1e9 << "" << "1 GHz";
    QTest::newRow("fitting kHz") << "Frequency" << 9000.0 << "" << "9 kHz";
    QTest::newRow("negative fitting") << "Frequency" << -2.5e6 << "" << "-2.5 MHz";
    QTest::newRow("zero is Hz") << "Frequency" << 0.0 << "" << "0 Hz";
    QTest::newRow("chosen unit kept") << "Frequency" << 1e9 << "MHz" << "1000 MHz";
    QTest::newRow("unknown unit") << "Frequency" << 1e9 << "dBm" << "1 GHz";
    QTest::newRow("time ms") << "Time" << 0.0015 << "" << "1.5 ms";
    QTest::newRow("time below ns") << "Time" << 1e-10 << "" << "0.1 ns";
    QTest::newRow("time s") << "Time" << 2.0 << "" << "2 s";
    QTest::newRow("power dBm") << "Power" << -20.0 << "" << "-20 dBm";
    QTest::newRow("power mV") << "Power" << 0.0 << "mV" << "223.61 mV";
}

void tst_UnitAdapters::texts()
{
    QFETCH(QString, type);
    QFETCH(double, base);
    QFETCH(QString, unit);
    QFETCH(QString, text);
    const auto a = adapter(type);
    QCOMPARE(a->convertFromBaseValue(base, unit), text);
    // Setting the value has to lead to the same text as the direct conversion above, while value()
    // still returns the base value and not the number shown.
    a->setRealValueAndNormalize(base, unit);
    QCOMPARE(a->getInputText(), text);
    QCOMPARE(a->value(), base);
    // When no unit was given, this shows that the adapter's current unit moved to the one picked
    // for the text.
    QVERIFY(text.endsWith(' ' + a->getCurrentUnit()));
}

// What a read-out shows once a value was entered in some unit: the unit the
// quantity's own formatting picks, the same for a property in the main window,
// for the minibar and for the plain frequency read-outs.
void tst_UnitAdapters::displayTexts_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<double>("base");
    QTest::addColumn<QString>("chosen"); // the unit typed
    QTest::addColumn<QString>("text");
    QTest::newRow("1 Hz typed in MHz") << "Frequency" << 1.0 << "MHz" << "1 Hz";
    QTest::newRow("1 Hz typed in kHz") << "Frequency" << 1.0 << "kHz" << "1 Hz";
    QTest::newRow("negative offset") << "Frequency" << -500e3 << "" << "-500 kHz";
    QTest::newRow("1200 MHz") << "Frequency" << 1.2e9 << "MHz" << "1.2 GHz";
    QTest::newRow("output frequency") << "OutputFrequency" << 1e9 << "kHz" << "1 GHz";
    QTest::newRow("1000 ms") << "Time" << 1.0 << "ms" << "1 s";
    QTest::newRow("level") << "Power" << -20.0 << "" << "-20 dBm";
    QTest::newRow("level in dBmV stays dBmV") << "Power" << 0.0 << "dBmV" << "46.99 dBmV";
    QTest::newRow("0.22 V") << "Power" << 0.0 << "V" << "223.61 mV";
    QTest::newRow("7071 mV") << "Power" << 30.0 << "mV" << "7.07 V";
    QTest::newRow("0.001 W") << "Power" << 0.0 << "W" << "1 mW";
    QTest::newRow("level step in dB") << "PowerStep" << 1.0 << "" << "1 dB";
    QTest::newRow("level step typed as dBm") << "PowerStep" << 0.5 << "dBm" << "0.5 dB";
    QTest::newRow("to the hertz") << "OutputFrequency" << 1234567891.0 << "MHz" << "1.234567891 GHz";
    QTest::newRow("reference to the hertz") << "Frequency" << 123456000.0 << "" << "123.456 MHz";
}

void tst_UnitAdapters::displayTexts()
{
    QFETCH(QString, type);
    QFETCH(double, base);
    QFETCH(QString, chosen);
    QFETCH(QString, text);
    QCOMPARE(adapter(type)->displayText(base, chosen), text);

    PropertySystem::NumericProperty<double> property(QStringLiteral("Value"), 0.0, nullptr);
    property.metadata()->setUnit(type);
    property.setCurrentUnit(chosen);
    // The property starts at 0.0, so for rows with base 0.0 this write changes nothing and the
    // text must still be right.
    property.setValue(base);
    QCOMPARE(PropertySystem::PropertyBindingManager::displayText(&property), text);
    // Matches both frequency types. The plain helper gets no typed unit, so equal texts also prove
    // that the hint has no effect on frequencies.
    if (type.endsWith(QLatin1String("Frequency")))
        QCOMPARE(Utils::normalizeFrequency(base), text);
}

void tst_UnitAdapters::factory()
{
    for (const QString &type : {Adapters::FrequencyUnitAdapter::adapterType(), Adapters::OutputFrequencyUnitAdapter::adapterType(),
                                Adapters::PowerUnitAdapter::adapterType(), Adapters::PowerStepUnitAdapter::adapterType(),
                                Adapters::TimeUnitAdapter::adapterType()})
        QVERIFY2(adapter(type), qPrintable(type));
    // The factory chooses by this name, so equal names would make one of the two adapters
    // unreachable.
    QVERIFY(Adapters::OutputFrequencyUnitAdapter::adapterType() != Adapters::FrequencyUnitAdapter::adapterType());
    QVERIFY(!adapter("Furlong"));
    QVERIFY(!adapter(QString()));

    const auto a = adapter("Frequency");
    // Two decimals are a lower limit here: 1234567 Hz needs six in MHz to show each hertz.
    // Fractions of a hertz are rounded away, so 1234.5678 Hz shows three decimals in kHz.
    a->setDecimals(2);
    a->setValue(1234567.0);
    QCOMPARE(a->getInputText(), QString("1.234567 MHz")); // fewer decimals never hide a hertz
    a->setValue(1234.5678);
    QCOMPARE(a->getInputText(), QString("1.235 kHz"));
}

// Trimming removes zeros only after the decimal point, so 10 with no decimals stays "10". A
// negative number that rounds to zero loses its sign: -0.0001 with two decimals gives "0" trimmed
// and "0.00" untrimmed.
void tst_UnitAdapters::numberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("trim");
    QTest::addColumn<QString>("text");
    QTest::newRow("trimmed") << 1.5 << 3 << true << "1.5";
    QTest::newRow("integral") << 2.0 << 3 << true << "2";
    QTest::newRow("kept zeros") << 2.0 << 3 << false << "2.000";
    QTest::newRow("rounded") << 1234.5678 << 2 << false << "1234.57";
    QTest::newRow("no minus zero") << -0.0001 << 2 << true << "0";
    QTest::newRow("no minus zero kept") << -0.0001 << 2 << false << "0.00";
    QTest::newRow("zero decimals") << 10.0 << 0 << true << "10";
    QTest::newRow("negative") << -3.24 << 1 << true << "-3.2";
}

void tst_UnitAdapters::numberText()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(bool, trim);
    QFETCH(QString, text);
    QCOMPARE(Utils::toString(value, decimals, trim), text);
}

QTEST_GUILESS_MAIN(tst_UnitAdapters)
#include "tst_unitadapters.moc"
