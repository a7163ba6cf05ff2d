#include "buildfolders.h"
#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <business/iproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <controls/baseunitadapter.h>
#include <controls/touchnumkeyboard.h>
#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/minibar/remoteminibarservice.h>
#include <core/txpipeline/devicefeatureids.h>
#include <core/txpipeline/txsessionservice.h>
#include <extensionsystem/pluginmanager.h>

#include <QJsonArray>
#include <QJsonValue>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>
#include <optional>
#include <memory>

using namespace Core;
using namespace VyrnTest;
using Core::Internal::TxSessionService;

namespace {

PropertySystem::IProperty *named(const QString &name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(name).data();
}

// What became of an entry: taken (the keypad accepted), and the line under it.
struct Entry
{
    bool accepted = false;
    QString rangeText;
};

// What became of keys pressed on a fresh keypad of the property.
Entry press(PropertySystem::IProperty *property, const std::function<void(Controls::TouchNumKeyboard *)> &keys)
{
    QPointer<Controls::TouchNumKeyboard> keypad = PropertyBindingHelper::prepareNumericKeyBoard(property, nullptr);
    bool accepted = false;
    QObject::connect(keypad, &QDialog::accepted, [&accepted] { accepted = true; });
    keys(keypad);
    Entry entry;
    entry.accepted = accepted;
    if (keypad) {
        entry.rangeText = keypad->findChild<QLabel *>(QStringLiteral("rangeLabel"))->text();
        delete keypad.data();
    }
    return entry;
}

// An entry typed: the number, then its unit key (Enter for a field without units).
Entry enter(PropertySystem::IProperty *property, const QString &number, const QString &unit)
{
    return press(property, [&](Controls::TouchNumKeyboard *keypad) {
        QTest::keyClicks(keypad, number);
        if (unit.isEmpty())
            QTest::keyClick(keypad, Qt::Key_Return);
        else if (auto *key = keypad->findChild<QPushButton *>(QStringLiteral("unit_") + unit))
            key->click();
    });
}

// A step key, then Enter; none where the keypad has no step to make (no step, or 0 on a
// 1-2-5 scale going down). Decided from the keypad's step before the key is pressed, so
// a step that lands back on the value (clamped to a limit) is a step, as a user sees it.
std::optional<Entry> step(PropertySystem::IProperty *property, const QString &key, bool *refused)
{
    bool steps = true;
    *refused = false;
    const Entry entry = press(property, [&](Controls::TouchNumKeyboard *keypad) {
        auto *stepKey = keypad->findChild<QPushButton *>(key);
        const bool down = key == QLatin1String("key_down");
        if (keypad->stepStrategy() == QLatin1String("125"))
            steps = !(down && keypad->adapter()->value() == 0);
        else
            steps = keypad->step() > 0;
        steps = steps && stepKey->isEnabled();
        if (!steps)
            return;
        stepKey->click();
        *refused = keypad->isInvalid();
        keypad->findChild<QPushButton *>(QStringLiteral("key_enter"))->click();
    });
    return steps ? std::optional(entry) : std::nullopt;
}

} // namespace

// Every keypad of a value that reaches the instrument or a waveform, on the running
// plugins beside the emulated instrument: the range it states is the range it takes.
// Its limits, as stated, are taken and sent; one shown step beyond either is refused
// and nothing is sent; a field that holds a whole number refuses a fraction.
class tst_KeypadRanges : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
        m_plugins.setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
        m_plugins.loadPlugins();
        for (const ExtensionSystem::PluginSpec &spec : m_plugins.plugins())
            QVERIFY2(!spec.hasError(), qPrintable(spec.errorString));
        IManualEthDeviceFactory *factory = DeviceManager::manualEthDeviceFactory();
        QVERIFY(factory);
        QString error;
        IDevice *device = factory->createManualEthDevice("127.0.0.1", m_instrument.emu.port, 500, &error);
        QVERIFY2(device, qPrintable(error));
        QVERIFY(switchTo(device));
        TxSessionService *session = TxSessionService::instance();
        QTRY_VERIFY(session && session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute);
        QTRY_VERIFY(DeviceManager::currentDeviceCapabilities().usable());
        // The reference frequency is edited with the external reference chosen.
        CoreTest::userSets("RefClockSource", Core::Internal::idValue(FeatureIds::ReferenceClockSourceExternal));
        QTRY_VERIFY(!named(QStringLiteral("RefClockFrequency"))->isReadOnly());
    }

    void cleanupTestCase() { m_plugins.shutdown(); }

    void statedRangeIsTakenRange_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("range"); // as the keypad states it
        QTest::addColumn<bool>("whole");
        const auto row = [](const char *name, const char *range, bool whole = false) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(range) << whole;
        };
        // The carrier and the sweep: the instrument's limits file.
        row("Center", "Min 100 kHz   Max 6 GHz");
        row("Level", "Min -120 dBm   Max 20 dBm");
        row("StepSweep_StartFreq", "Min 100 kHz   Max 6 GHz");
        row("StepSweep_StopFreq", "Min 100 kHz   Max 6 GHz");
        row("StepSweep_FreqStep", "Min 1 Hz   Max 1 GHz");
        row("StepSweep_StartLevel", "Min -120 dBm   Max 20 dBm");
        row("StepSweep_StopLevel", "Min -120 dBm   Max 20 dBm");
        row("StepSweep_LevelStep", "Min 0.01 dB   Max 10 dB");
        row("StepSweep_DwellTimeAnalog", "Min 1 ms   Max 10 s");
        row("RefClockFrequency", "Min 1 MHz   Max 100 MHz");
        // The generated kinds, Playback and streaming: their ranges at the instrument's sample rates.
        row("Am_Rate", "Min 1 Hz   Max 10 MHz");
        row("Am_Depth", "Min 1   Max 100");
        row("Fm_Rate", "Min 1 Hz   Max 10 MHz");
        row("Fm_Deviation", "Min 1 Hz   Max 10 MHz");
        row("Pm_Rate", "Min 1 Hz   Max 10 MHz");
        row("Pm_PhaseDeviation", "Min 0   Max 360");
        row("Pm_InitPhase", "Min -180   Max 180");
        row("Pulse_Width", "Min 30 ns   Max 2 ms");
        row("Pulse_Period", "Min 1 ms   Max 1 s");
        row("Multitone_Count", "Min 2   Max 161", true);
        row("Multitone_FreqSpacing", "Min 1 kHz   Max 80 MHz");
        row("Multitone_NotchWidth", "Min 0 Hz");
        row("Streaming_SampleRate", "Min 195.3125 kHz   Max 62.5 MHz");
        row("Streaming_IQScale", "Min 0.01   Max 100");
        row("Arb_SampleRate", "Plays 195.3125 kHz to 200 MHz, 400 MHz");
        row("Arb_IqScale", "Min 0.01   Max 100");
        row("Ramp_Span", "Min 1 kHz   Max 320 MHz");
        row("Ramp_SweepTime", "Min 1 us   Max 1 ms");
        row("Ramp_Period", "Min 1 ms   Max 10.48 s");
        row("Awgn_Bandwith", "Min 50 kHz   Max 320 MHz");
        row("Awgn_Length", "Min 100 us   Max 5.24 s");
        // Digital, DSSS and OFDM: the rates the oversampling and the instrument's sample rates allow.
        row("Digital_SymbolRate", "Plays 48.828125 kHz to 50 MHz, 100 MHz");
        row("Digital_FilterAlpha", "Min 0.025   Max 1");
        row("Digital_PN", "Min 4   Max 24", true);
        row("Digital_FilterLength", "Min 2   Max 100", true);
        row("Digital_SequenceSeed", "Min 1   Max 2147483647", true);
        // 400 MHz / 124 chips has no exact shown form: typed as shown, it is that rate.
        row("Dsss_SymbolRate", "Plays 1.575101 kHz to 1.612903 MHz, 3.225806 MHz");
        row("Dsss_FilterAlpha", "Min 0.025   Max 1");
        row("Dsss_Code", "Min 4   Max 5", true);
        row("Dsss_FilterLength", "Min 2   Max 100", true);
        row("Dsss_SequenceSeed", "Min 1   Max 1000", true);
        row("Ofdm_SampleRate", "Plays 195.3125 kHz to 200 MHz, 400 MHz");
        row("Ofdm_SymbolCount", "Min 2   Max 16384", true);
        row("Ofdm_GuardBandCarriersLeft", "Min 0   Max 31", true);
        row("Ofdm_GuardBandCarriersRight", "Min 0   Max 31", true);
        row("Ofdm_GuardInterval", "Min 0   Max 100");
        row("Ofdm_WindowLength", "Min 0   Max 100");
        // The WAV browser's playback.
        row("Brisal_SampleRate", "Plays 195.3125 kHz to 200 MHz, 400 MHz");
        row("Brisal_IQScale", "Min 0.01   Max 100");
        row("Brisal_SampleOffset", "Min 0", true);
        row("Brisal_SamplesToUse", "Min 0   Max 0", true);
        row("Brisal_Period", "Min 1", true);
    }

    void statedRangeIsTakenRange()
    {
        QFETCH(QString, name);
        QFETCH(QString, range);
        QFETCH(bool, whole);
        PropertySystem::IProperty *property = named(name);
        QVERIFY2(property, qPrintable(name));
        // Only what a user can edit now is in the table (the buttons of others are off).
        QVERIFY(!property->isReadOnly());
        double before = property->value().toDouble();
        QSignalSpy edits(property, &PropertySystem::IProperty::editingFinished);

        // Each stated limit, as typed: its number and unit, the value it names, and the
        // number one shown step beyond it.
        struct End
        {
            QString number, unit, beyond;
            double value = 0;
            double halfStep = 0; // a single value is taken as itself, shown as stated
            bool minimum = false;
        };
        QVector<End> ends;
        double lowest = 0;
        std::optional<double> keypadMaximum;
        {
            std::unique_ptr<Controls::TouchNumKeyboard> keypad(
                    PropertyBindingHelper::prepareNumericKeyBoard(property, nullptr));
            QCOMPARE(keypad->findChild<QLabel *>(QStringLiteral("rangeLabel"))->text(), range);
            QCOMPARE(keypad->wholeNumber(), whole);
            const Controls::BaseUnitAdapter *adapter = keypad->adapter();
            keypadMaximum = keypad->maximum();
            // The ends as stated: "Min a   Max b", or "Plays a to b, c" piece by piece.
            QVector<std::pair<QString, bool>> stated;
            if (range.startsWith(QLatin1String("Plays "))) {
                for (const QString &piece : range.mid(6).split(QStringLiteral(", "))) {
                    const QStringList pair = piece.split(QStringLiteral(" to "));
                    stated << std::pair(pair.first(), true) << std::pair(pair.last(), false);
                }
            } else {
                for (const QString &part : range.split(QStringLiteral("   "))) {
                    if (part.startsWith(QLatin1String("Min ")))
                        stated << std::pair(part.mid(4), true);
                    else if (part.startsWith(QLatin1String("Max ")))
                        stated << std::pair(part.mid(4), false);
                }
            }
            for (int i = 0; i < stated.size(); ++i) {
                const auto &[text, minimum] = stated.at(i);
                // "Plays" states a piece as two ends; a single value as the same end twice.
                const bool single = range.startsWith(QLatin1String("Plays ")) && stated.at(i ^ 1).first == text;
                const int space = text.lastIndexOf(QLatin1Char(' '));
                End e;
                e.number = space < 0 ? text : text.left(space);
                e.unit = space < 0 ? QString() : text.mid(space + 1);
                const double number = QLocale::c().toDouble(e.number);
                const int decimals = adapter->decimalsIn(e.unit);
                e.value = adapter->toBaseValue(number, e.unit);
                e.minimum = minimum;
                e.halfStep = single ? adapter->toBaseValue(0.5 * std::pow(10.0, -decimals), e.unit) : 0;
                e.beyond = QString::number(number + (minimum ? -1 : 1) * std::pow(10.0, -decimals), 'f', decimals);
                ends << e;
                if (minimum && ends.size() == 1)
                    lowest = e.value;
            }
        }

        for (const End &e : ends) {
            const Entry beyond = enter(property, e.beyond, e.unit);
            QVERIFY2(!beyond.accepted, qPrintable(e.beyond + ' ' + e.unit));
            QCOMPARE(beyond.rangeText, range);
            QCOMPARE(edits.count(), 0);
            QCOMPARE(property->value().toDouble(), before);

            const Entry limit = enter(property, e.number, e.unit);
            QVERIFY2(limit.accepted, qPrintable(e.number + ' ' + e.unit + ": " + limit.rangeText));
            QCOMPARE(edits.count(), 1);
            QVERIFY2(std::abs(property->value().toDouble() - e.value)
                             <= e.halfStep + 1e-12 * std::max(1.0, std::abs(e.value)),
                     qPrintable(QString::number(property->value().toDouble(), 'g', 17)));
            // From an outer limit, a step beyond it is refused as a typed entry is (from
            // the end of a piece it may reach the next one, which plays as it is).
            const double atLimit = property->value().toDouble();
            const bool outer = &e == &ends.first() || &e == &ends.last();
            bool refused = false;
            const std::optional<Entry> stepped =
                    outer ? step(property, e.minimum ? QStringLiteral("key_down") : QStringLiteral("key_up"), &refused)
                          : std::nullopt;
            QVERIFY2(!stepped || (refused && !stepped->accepted), qPrintable(stepped ? stepped->rangeText : QString()));
            QCOMPARE(edits.count(), 1);
            QCOMPARE(property->value().toDouble(), atLimit);
            // Put back; a value the property itself does not hold comes back as its own.
            PropertySystem::PropertyBindingManager::writeUserValue(property, before);
            before = property->value().toDouble();
            edits.clear();
        }
        QVERIFY(!ends.isEmpty() || !range.contains(QLatin1Char(' ')));

        // A fraction inside the range, where one fits.
        if (whole && (!keypadMaximum || lowest + 1.5 <= *keypadMaximum)) {
            const Entry fraction = enter(property, QString::number(lowest + 1.5), QString());
            QVERIFY(!fraction.accepted);
            QCOMPARE(fraction.rangeText, QStringLiteral("Whole number"));
            QCOMPARE(edits.count(), 0);
            QCOMPARE(property->value().toDouble(), before);
        }
    }

    // A rate inside the stated span that the instrument would play as another (above
    // 200 MHz it plays only 200 or 400 MHz): the keypad refuses it with its statement, and
    // so does a minibar edit, which changes nothing.
    void rateThatWouldPlayAsAnotherIsRefused_data()
    {
        QTest::addColumn<QString>("business");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("perRate"); // sample rate per unit of the field
        const auto row = [](const char *tag, const char *business, const char *key, const char *name,
                            const char *typed, double perRate) {
            QTest::newRow(tag) << QString::fromLatin1(business) << QString::fromLatin1(key)
                               << QString::fromLatin1(name) << QString::fromLatin1(typed) << perRate;
        };
        for (const char *typed : {"250", "399", "200.000001", "399.999999"}) {
            row(qPrintable(QStringLiteral("Playback %1 MHz").arg(typed)), "Playback", "SampleRate", "Arb_SampleRate", typed, 1);
            row(qPrintable(QStringLiteral("OFDM %1 MHz").arg(typed)), "OFDM", "SampleRate", "Ofdm_SampleRate", typed, 1);
            row(qPrintable(QStringLiteral("WAV browser %1 MHz").arg(typed)), "Brisal", "sampleRate", "Brisal_SampleRate", typed, 1);
        }
        // Four samples a symbol: 250 and 399 MHz.
        row("Digital 62.5 MHz", "Digital\nMod ", "SymbolRate", "Digital_SymbolRate", "62.5", 4);
        row("Digital 99.75 MHz", "Digital\nMod ", "SymbolRate", "Digital_SymbolRate", "99.75", 4);
        row("Digital 50.000001 MHz", "Digital\nMod ", "SymbolRate", "Digital_SymbolRate", "50.000001", 4);
        // 4 x 31 chips a symbol: 248 MHz.
        row("DSSS 2 MHz", "DSSS", "SymbolRate", "Dsss_SymbolRate", "2", 124);
    }
    void rateThatWouldPlayAsAnotherIsRefused()
    {
        QFETCH(QString, business);
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(double, perRate);
        PropertySystem::IProperty *property = named(name);
        QVERIFY2(property, qPrintable(name));
        const double before = property->value().toDouble();
        QSignalSpy edits(property, &PropertySystem::IProperty::editingFinished);
        const Entry entry = enter(property, typed, QStringLiteral("MHz"));
        QVERIFY2(!entry.accepted, qPrintable(typed));
        QVERIFY2(entry.rangeText.startsWith(QLatin1String("Plays ")) || entry.rangeText.startsWith(QLatin1String("Min ")),
                 qPrintable(entry.rangeText));
        QCOMPARE(edits.count(), 0);
        QCOMPARE(property->value().toDouble(), before);

        IBusiness *owner = BusinessManager::getBusinessByName(business);
        QVERIFY2(owner, qPrintable(business));
        QString error;
        const double value = QLocale::c().toDouble(typed) * 1e6;
        const bool taken =
                owner->applyRemoteEditorAction(QStringLiteral("set-field"), {{"key", key}, {"value", value}}, &error);
        // Refused as the keypad refuses it, not moved to a rate that plays; the editors
        // are handed the pieces their keypads state.
        QVERIFY2(!taken, qPrintable(QString::number(property->value().toDouble(), 'g', 17)));
        QVERIFY2(error.contains(QLatin1String("out of range")), qPrintable(error));
        QCOMPARE(property->value().toDouble(), before);
        const IBusiness::EntryPieces pieces = owner->remoteEntryPieces().value(key);
        QVERIFY(pieces.size() > 1);
        QCOMPARE(pieces.last().second * perRate, 4e8);
        // The minibar's editors are sent them beside the range (Playback is not offered there).
        Internal::RemoteMinibarService service(nullptr, nullptr, nullptr, nullptr);
        QJsonArray sent;
        bool listed = false;
        for (const QJsonValue &item : service.buildSnapshot(1).value("mod").toObject().value("businesses").toArray()) {
            if (item.toObject().value("id").toString() != owner->uuid().toString())
                continue;
            listed = true;
            sent = item.toObject()["editorState"].toObject()["entryLimits"].toObject()[key].toObject()["pieces"].toArray();
        }
        QCOMPARE(listed, business != QLatin1String("Playback"));
        if (!listed)
            return;
        QCOMPARE(sent.size(), pieces.size());
        QCOMPARE(sent.last().toArray().at(1).toDouble(), pieces.last().second);
        PropertySystem::PropertyBindingManager::writeUserValue(property, before);
    }

    // A minibar Code edit goes through the fit of the window's Code field: a code at which
    // the symbol rate (4 samples a chip) would play in the gap above 200 MHz, and so be
    // moved, or a code the record would play as another, is refused with the minibar's
    // refusal and changes nothing; one that keeps the rate is taken.
    void remoteCodeEditIsFittedAsTheField_data()
    {
        QTest::addColumn<double>("symbolRate");
        QTest::addColumn<double>("code");
        QTest::addColumn<double>("edited");
        QTest::addColumn<bool>("taken");
        QTest::newRow("31 chips at 1.65 MHz: 204.6 MHz") << 1.65e6 << 4.0 << 5.0 << false;
        QTest::newRow("127 chips at 0.5 MHz: 254 MHz") << 0.5e6 << 6.0 << 7.0 << false;
        QTest::newRow("code 4.5, played as 4") << 0.5e6 << 6.0 << 4.5 << false;
        QTest::newRow("63 chips at 0.5 MHz: 126 MHz") << 0.5e6 << 6.0 << 6.0 << true;
        QTest::newRow("15 chips at 0.5 MHz: 30 MHz") << 0.5e6 << 6.0 << 4.0 << true;
    }
    void remoteCodeEditIsFittedAsTheField()
    {
        QFETCH(double, symbolRate);
        QFETCH(double, code);
        QFETCH(double, edited);
        QFETCH(bool, taken);
        IBusiness *dsss = BusinessManager::getBusinessByName(QStringLiteral("DSSS"));
        QVERIFY(dsss);
        PropertySystem::IProperty *codeField = named(QStringLiteral("Dsss_Code"));
        PropertySystem::IProperty *rateField = named(QStringLiteral("Dsss_SymbolRate"));
        const double codeBefore = codeField->value().toDouble();
        const double rateBefore = rateField->value().toDouble();
        const auto set = [dsss](const char *key, double value) {
            QString error;
            return dsss->applyRemoteEditorAction(QStringLiteral("set-field"), {{"key", key}, {"value", value}}, &error);
        };
        // Through a symbol rate every code keeps.
        QVERIFY(set("SymbolRate", 1e5));
        QVERIFY(set("Oversample", 4));
        QVERIFY(set("Code", code));
        QVERIFY(set("SymbolRate", symbolRate));
        QCOMPARE(rateField->value().toDouble(), symbolRate);

        QString error;
        const bool took =
                dsss->applyRemoteEditorAction(QStringLiteral("set-field"), {{"key", "Code"}, {"value", edited}}, &error);
        QCOMPARE(took, taken);
        QCOMPARE(rateField->value().toDouble(), symbolRate);
        if (taken) {
            QCOMPARE(codeField->value().toDouble(), edited);
        } else {
            QCOMPARE(error, QStringLiteral("Code is out of range: %1").arg(edited));
            QCOMPARE(codeField->value().toDouble(), code);
        }
        QVERIFY(set("SymbolRate", 1e5));
        QVERIFY(set("Code", codeBefore));
        QVERIFY(set("SymbolRate", rateBefore));
    }

    // A minibar edit keeps the same range: beyond it, it is refused and changes nothing;
    // the editors are handed the range with the business's state.
    void remoteEditKeepsStatedRange_data()
    {
        QTest::addColumn<QString>("business");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("property");
        QTest::addColumn<double>("value");
        QTest::newRow("AWGN bandwidth 1 Hz") << "AWGN" << "Bandwith" << "Awgn_Bandwith" << 1.0;
        QTest::newRow("AWGN bandwidth 500 MHz") << "AWGN" << "Bandwith" << "Awgn_Bandwith" << 5e8;
        QTest::newRow("pulse width 1 ns") << "Pulse" << "Width" << "Pulse_Width" << 1e-9;
        QTest::newRow("pulse width 1e12 s") << "Pulse" << "Width" << "Pulse_Width" << 1e12;
        QTest::newRow("ramp span 1 GHz") << "Digital Ramp" << "Span" << "Ramp_Span" << 1e9;
        QTest::newRow("playback rate 0 Hz") << "Playback" << "SampleRate" << "Arb_SampleRate" << 0.0;
        QTest::newRow("multitone spacing 500 MHz") << "Multitone" << "FreqSpacing" << "Multitone_FreqSpacing" << 5e8;
        QTest::newRow("digital PN 2^31") << "Digital\nMod " << "PN" << "Digital_PN" << 2147483648.0;
        QTest::newRow("DSSS code 1e12") << "DSSS" << "Code" << "Dsss_Code" << 1e12;
    }

    void remoteEditKeepsStatedRange()
    {
        QFETCH(QString, business);
        QFETCH(QString, key);
        QFETCH(QString, property);
        QFETCH(double, value);
        IBusiness *owner = BusinessManager::getBusinessByName(business);
        QVERIFY2(owner, qPrintable(business));
        const auto limits = owner->remoteEntryLimits().value(key, {qQNaN(), qQNaN()});
        QVERIFY(std::isfinite(limits.first) || std::isfinite(limits.second));
        QVERIFY(value < limits.first || value > limits.second);
        PropertySystem::IProperty *field = named(property);
        const double before = field->value().toDouble();
        QString error;
        QVERIFY(!owner->applyRemoteEditorAction(QStringLiteral("set-field"), {{"key", key}, {"value", value}}, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(field->value().toDouble(), before);
    }

private:
    EmulatedInstrument m_instrument;
    ExtensionSystem::PluginManager m_plugins;
};

QTEST_MAIN(tst_KeypadRanges)
#include "tst_keypadranges.moc"
