/*
 * Checks how numeric and enum properties, the buttons bound to them and the numeric keypad keep in
 * step. A property change goes through PropertyBindingManager to the button's text and enabled
 * state; an edit goes the other way, from a keypad or an enum button into the property, which then
 * signals editingFinished. Values are held in the base unit of the property's unit adapter (Hz,
 * dBm, s), and text is made from them in a display unit. Keypad tests press keys and expect an
 * entry to be committed once, or refused with the keypad left open and marked invalid.
 */
#include <business/enumdisplayoption.h>
#include <business/enumproperty.h>
#include <business/externalpropertymapping.h>
#include <business/numericproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertybindingmanager.h>
#include <business/propertymetadata.h>
#include <business/unitadapters.h>
#include <controls/baseunitadapter.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/touchnumkeyboard.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using PropertySystem::PropertyBindingManager;
using Keyboard = Controls::TouchNumKeyboard;

namespace {

// Finds the keys by object name, so the names in the tables are those the keypad gives its
// buttons. An unknown name fails the test but returns only from here; the calling test runs on.
void press(Keyboard *keyboard, const QStringList &keys)
{
    for (const QString &key : keys) {
        auto *button = keyboard->findChild<QPushButton *>(key);
        QVERIFY2(button, qPrintable(key));
        button->click();
    }
}

} // namespace

class TstBindings : public QObject
{
    Q_OBJECT

private slots:
    void boundButtonFollowsValueAndUnit()
    {
        PropertySystem::NumericProperty<double> center(QStringLiteral("Center"), 1e9, nullptr);
        center.metadata()->setUnit(Adapters::OutputFrequencyUnitAdapter::adapterType());
        LabelButton button;
        PropertyBindingManager::instance()->bindButtonToProperty(&button, &center);
        QCOMPARE(button.labelText(), QStringLiteral("1 GHz"));
        center.setValue(2.5e6);
        QCOMPARE(button.labelText(), QStringLiteral("2.5 MHz"));
        center.setCurrentUnit(QStringLiteral("kHz"));
        QCOMPARE(button.labelText(), QStringLiteral("2.5 MHz")); // a frequency shows in the unit that fits it

        QSignalSpy editing(&center, &PropertySystem::IProperty::beginEditing);
        button.click();
        QCOMPARE(editing.count(), 1);
        // The signal carries the clicked widget as its first argument, so a receiver can tell
        // which button asked for the edit.
        QCOMPARE(editing.at(0).at(0).value<QObject *>(), &button);

        center.setReadOnly(true);
        QVERIFY(!button.isEnabled());
        // A disabled button ignores click(), so the count stays at one.
        button.click();
        QCOMPARE(editing.count(), 1);
        center.setReadOnly(false);
        QVERIFY(button.isEnabled());
    }

    void enumBindingFollowsOptionsAndWritesPicks()
    {
        PropertySystem::EnumProperty<int> port(QStringLiteral("RfPort"), 1, nullptr);
        // An option is whether it can be picked, its value and its text. Item numbers start at 0,
        // so item 1 is the disabled RF-HP with value 2.
        PropertySystem::setEnumDisplayOptions(&port, {{true, 1, QStringLiteral("RF")}, {false, 2, QStringLiteral("RF-HP")}});
        PropertySystem::ExternalPropertyMapping mapping(QStringLiteral("Common"), nullptr);
        mapping.addProperty(QStringLiteral("port"), &port);
        EnumTextButton button;
        PropertyBindingManager::instance()->bindEnumTextButtonToProperty(&button, &port);
        QCOMPARE(button.enums().size(), 2);
        QVERIFY(!button.isItemEnabled(1));
        QCOMPARE(button.labelText(), QStringLiteral("RF"));

        // Options published later (a device opened) reach the button.
        PropertySystem::setEnumDisplayOptions(&port, {{true, 1, QStringLiteral("RF")}, {true, 2, QStringLiteral("RF-HP")}});
        QVERIFY(button.isItemEnabled(1));
        port.setValue(2);
        QCOMPARE(button.labelText(), QStringLiteral("RF-HP"));

        // Attached after setValue(2), so that the spies count what the button writes.
        QSignalSpy finished(&port, &PropertySystem::IProperty::editingFinished);
        QSignalSpy group(&mapping, &PropertySystem::ExternalPropertyMapping::groupChanged);
        // The argument is the option's value, not its place in the list: item 1 would have been
        // value 2, which the property already holds.
        emit button.currentItemEdited(1);
        QCOMPARE(port.value().toInt(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(group.count(), 1);
        emit button.currentItemEdited(1); // already the value: nothing written
        QCOMPARE(finished.count(), 1);
        mapping.removeProperty(&port);
    }

    void keyboardWritesPropertyAsUserEdit()
    {
        PropertySystem::NumericProperty<double> level(QStringLiteral("Level"), -20, nullptr);
        level.metadata()->setUnit(Adapters::PowerUnitAdapter::adapterType());
        level.metadata()->setMinValue(-130);
        level.metadata()->setMaxValue(20);
        LabelButton button;
        PropertyBindingManager::instance()->bindButtonToProperty(&button, &level);
        // A guarded pointer, because an accepted keypad deletes itself; it turns null when that
        // happens, which the last check waits for.
        QPointer<Keyboard> keyboard = PropertyBindingHelper::prepareNumericKeyBoard(&level, &button);
        QVERIFY(keyboard);
        QCOMPARE(keyboard->minimum().value_or(0), -130.0);
        QVERIFY(qobject_cast<Controls::BaseUnitAdapter *>(keyboard->receiver()));
        keyboard->open();
        QSignalSpy finished(&level, &PropertySystem::IProperty::editingFinished);
        // Sign and clear act on the shown -20 and leave an empty field; then 50 is typed, and the
        // unit key both sets the unit and commits.
        press(keyboard, {"key_sign", "key_clear", "key_5", "key_0", "unit_mV"});
        QCOMPARE(finished.count(), 1);
        QCOMPARE(level.currentUnit(), QStringLiteral("mV")); // a level keeps the kind of unit chosen
        // 0.05 V squared over 50 ohm is 5e-5 W or 0.05 mW, and 10 log10(0.05) is -13.0103 dBm, the
        // base unit in which the property holds it.
        QVERIFY(qAbs(level.value().toDouble() - (-13.0103)) < 1e-3); // 50 mV into 50 ohm
        QCOMPARE(button.labelText(), QStringLiteral("50 mV"));
        QTRY_VERIFY(!keyboard); // accepted and deleted
    }

    // An entry is committed once, or refused (never clamped) with the keypad left open.
    void keypadCommitsOrRefuses_data()
    {
        // The rows start from 1 MHz with limits of 9 kHz and 6 GHz, as keypadCommitsOrRefuses()
        // sets them. For a refused row the expected value and unit are not looked at.
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("committed");
        QTest::addColumn<double>("expected");
        QTest::addColumn<QString>("unit");
        QTest::newRow("in range") << QStringList{"key_2", "key_point", "key_5", "unit_GHz"} << true << 2.5e9 << "GHz";
        QTest::newRow("the maximum") << QStringList{"key_6", "unit_GHz"} << true << 6e9 << "GHz";
        QTest::newRow("above maximum") << QStringList{"key_9", "key_9", "unit_GHz"} << false << 0.0 << "";
        QTest::newRow("below minimum") << QStringList{"key_1", "unit_Hz"} << false << 0.0 << "";
        // Enter takes the unit shown, so 5 with its sign turned is -5 MHz.
        QTest::newRow("negative") << QStringList{"key_5", "key_sign", "key_enter"} << false << 0.0 << "";
        QTest::newRow("empty") << QStringList{"key_clear", "key_enter"} << false << 0.0 << "";
        QTest::newRow("enter in the shown unit") << QStringList{"key_7", "key_enter"} << true << 7e6 << "MHz";
        QTest::newRow("enter untouched") << QStringList{"key_enter"} << true << 1e6 << "MHz";
        // The 125 strategy steps through 1, 2, 5 and their multiples of ten, so one step up from 1
        // MHz is 2 MHz.
        QTest::newRow("step 125") << QStringList{"key_up", "key_enter"} << true << 2e6 << "MHz";
        // Shown in the unit that fits it, not in the one typed.
        QTest::newRow("typed in kHz") << QStringList{"key_1", "key_2", "key_0", "key_0", "unit_kHz"} << true << 1.2e6 << "MHz";
        // The unit key must not reread the shown number as 1 kHz when nothing has been typed; the
        // value stays 1 MHz and is sent once.
        QTest::newRow("unit without entry") << QStringList{"unit_kHz", "key_enter"} << true << 1e6 << "MHz";
        QTest::newRow("backspace") << QStringList{"key_4", "key_2", "key_backspace", "unit_MHz"} << true << 4e6 << "MHz";
    }

    void keypadCommitsOrRefuses()
    {
        QFETCH(QStringList, keys);
        QFETCH(bool, committed);
        QFETCH(double, expected);
        QFETCH(QString, unit);
        QWidget anchor;
        PropertyBindingHelper::NumericKeyboardConfig config;
        config.title = QStringLiteral("Frequency");
        config.unitAdapterType = Adapters::FrequencyUnitAdapter::adapterType();
        config.value = 1e6;
        config.unit = QStringLiteral("MHz");
        config.minimum = 9e3;
        config.maximum = 6e9;
        config.stepStrategy = QStringLiteral("125");
        QPointer<Keyboard> keyboard = PropertyBindingHelper::prepareNumericKeyBoard(&anchor, config);
        // A refused keypad stays open and would not go by itself; the scoped pointer deletes it at
        // the early return below.
        QScopedPointer<Keyboard> owner(keyboard);
        QCOMPARE(keyboard->windowTitle(), QStringLiteral("Frequency"));
        auto *adapter = qobject_cast<Controls::BaseUnitAdapter *>(keyboard->receiver());
        QSignalSpy entries(adapter, &Controls::BaseUnitAdapter::editingFinished);
        QSignalSpy closed(keyboard.data(), &QDialog::finished);
        keyboard->open();
        press(keyboard, keys);
        if (!committed) {
            QCOMPARE(entries.count(), 0);
            QCOMPARE(closed.count(), 0);
            QVERIFY(keyboard->isVisible() && keyboard->isInvalid());
            // The refused text must not reach the adapter, which still holds the starting value.
            QCOMPARE(adapter->value(), 1e6);
            const auto *range = keyboard->findChild<QLabel *>("rangeLabel");
            QVERIFY(range->isVisibleTo(keyboard));
            // Nothing typed is no number; a number says where it must lie.
            const bool number = QLatin1String(QTest::currentDataTag()) != QLatin1String("empty");
            // The expected text depends on the row being named "empty", so renaming that row in
            // the table changes what is checked here.
            QCOMPARE(range->text(), number ? QStringLiteral("Min 9 kHz   Max 6 GHz") : QStringLiteral("Not a number"));
            QVERIFY(range->property("invalid").toBool());
            return;
        }
        QCOMPARE(entries.count(), 1);
        QCOMPARE(entries.at(0).at(0).toDouble(), expected);
        QCOMPARE(adapter->getCurrentUnit(), unit);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(closed.at(0).at(0).toInt(), int(QDialog::Accepted));
    }

    // Keys as a keyboard gives them, on a level of -120 dBm between -130 and 20 dBm.
    void keyboardEntries_data()
    {
        // Typed characters go into the shown entry even when they make no number; they are judged
        // on Return. A refused row leaves the property at -120, and its why is the text under the
        // entry.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("committed");
        QTest::addColumn<double>("expected");
        QTest::addColumn<QString>("why"); // the line under a refused entry
        const QString range = QStringLiteral("Min -130 dBm   Max 20 dBm");
        QTest::newRow("-10") << "-10" << "-10 dBm" << true << -10.0 << QString();
        QTest::newRow("-0.5") << "-0.5" << "-0.5 dBm" << true << -0.5 << QString();
        QTest::newRow("1e3 above the range") << "1e3" << "1e3 dBm" << false << 0.0 << range;
        QTest::newRow("1e1") << "1e1" << "1e1 dBm" << true << 10.0 << QString();
        QTest::newRow("negative exponent") << "-5e-1" << "-5e-1 dBm" << true << -0.5 << QString();
        QTest::newRow("999 above the range") << "999" << "999 dBm" << false << 0.0 << range;
        // A minus turns the sign of the whole entry, so 12- shows as -12 and two of them cancel
        // out. After an e it belongs to the exponent instead, as in -5e-1.
        QTest::newRow("minus after digits negates") << "12-" << "-12 dBm" << true << -12.0 << QString();
        QTest::newRow("minus twice") << "--7" << "7 dBm" << true << 7.0 << QString();
        QTest::newRow("letters") << "abc" << "abc dBm" << false << 0.0 << QStringLiteral("Not a number");
        QTest::newRow("digits and letters") << "5x0" << "5x0 dBm" << false << 0.0 << QStringLiteral("Not a number");
        // The comma is shown as a point at once, before Return.
        QTest::newRow("comma as point") << "-2,5" << "-2.5 dBm" << true << -2.5 << QString();
    }

    void keyboardEntries()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, committed);
        QFETCH(double, expected);
        QFETCH(QString, why);
        PropertySystem::NumericProperty<double> level(QStringLiteral("Level"), -120, nullptr);
        level.metadata()->setUnit(Adapters::PowerUnitAdapter::adapterType());
        level.metadata()->setMinValue(-130);
        level.metadata()->setMaxValue(20);
        LabelButton button;
        PropertyBindingManager::instance()->bindButtonToProperty(&button, &level);
        QPointer<Keyboard> keyboard = PropertyBindingHelper::prepareNumericKeyBoard(&level, &button);
        QScopedPointer<Keyboard> owner(keyboard);
        keyboard->open();
        // Sent to the dialog itself, as keys from a real keyboard are, and not through the
        // on-screen buttons.
        QTest::keyClicks(keyboard, typed);
        // What was typed shows whole, the unit after it.
        QCOMPARE(keyboard->indicatorText(), shown);
        QTest::keyClick(keyboard, Qt::Key_Return);
        if (committed) {
            QCOMPARE(level.value().toDouble(), expected);
            QVERIFY(!keyboard->isVisible());
        } else {
            QCOMPARE(level.value().toDouble(), -120.0);
            QVERIFY(keyboard->isVisible() && keyboard->isInvalid());
            QCOMPARE(keyboard->indicatorText(), shown); // as typed
            QCOMPARE(keyboard->findChild<QLabel *>("rangeLabel")->text(), why);
        }
    }

    // A refused entry stays as typed, in the unit it was typed in; the next key mends it.
    void refusedEntryShowsWhatWasTyped()
    {
        // The configured value and limits are in dBm although the unit asked for is mW: -20 dBm is
        // 0.01 mW and the maximum of 20 dBm is 100 mW.
        PropertyBindingHelper::NumericKeyboardConfig config;
        config.unitAdapterType = Adapters::PowerUnitAdapter::adapterType();
        config.value = -20;
        config.unit = QStringLiteral("mW");
        config.minimum = -120;
        config.maximum = 20;
        QScopedPointer<Keyboard> keyboard(PropertyBindingHelper::prepareNumericKeyBoard(nullptr, config));
        QSignalSpy entries(keyboard->adapter(), &Controls::BaseUnitAdapter::editingFinished);
        keyboard->open();
        press(keyboard.data(), {"key_1", "unit_W"}); // 1 W is 30 dBm
        QVERIFY(keyboard->isInvalid());
        QCOMPARE(keyboard->indicatorText(), QStringLiteral("1 W"));
        QCOMPARE(keyboard->findChild<QLabel *>("rangeLabel")->text(), QStringLiteral("Min -120 dBm   Max 20 dBm"));
        // Removes the only digit and the red mark with it. The 100 mW typed next is exactly the
        // maximum, 20 dBm, and is taken.
        press(keyboard.data(), {"key_backspace"});
        QVERIFY(!keyboard->isInvalid());
        press(keyboard.data(), {"key_1", "key_0", "key_0", "unit_mW"});
        QCOMPARE(entries.count(), 1);
        QCOMPARE(entries.at(0).at(0).toDouble(), 20.0);
    }

    // A limit is stated at the resolution the field shows, rounded to its inside,
    // and the value it names is accepted.
    void limitsAsStated_data()
    {
        // In these rows -1 decimals leaves the setting alone and an empty type means no unit. The
        // typed number is taken in the unit in which the minimum is shown, since the keypad opens
        // on that value.
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("committed");
        // At two decimals 1e-6 cannot be shown. Rounding it to the nearest would state 0, which is
        // outside, so the limit is rounded up to 0.01.
        QTest::newRow("level step 0 refused") << "PowerStep" << 2 << 1e-6 << 10.0 << "Min 0.01 dB   Max 10 dB" << "0" << false;
        QTest::newRow("level step as stated") << "PowerStep" << 2 << 1e-6 << 10.0 << "Min 0.01 dB   Max 10 dB" << "0.01" << true;
        QTest::newRow("level step above") << "PowerStep" << 2 << 0.01 << 10.0 << "Min 0.01 dB   Max 10 dB" << "50" << false;
        // The lower end rounds up from -120.004 to -120 and the upper one down from 20.009 to 20,
        // both to the inside of the range.
        QTest::newRow("level max inside") << "Power" << 2 << -120.004 << 20.009 << "Min -120 dBm   Max 20 dBm" << "20" << true;
        // 5999.999999 MHz is 5999999999 Hz, one hertz below the maximum, and has to be taken
        // although it lies so close to the limit.
        QTest::newRow("frequency to the hertz") << "Frequency" << -1 << 1e6 << 6e9 << "Min 1 MHz   Max 6 GHz" << "5999.999999" << true;
        // An infinite maximum is left out of the stated range.
        QTest::newRow("reference above zero") << "Frequency" << 0 << 1.0 << qInf() << "Min 1 Hz" << "0" << false;
        QTest::newRow("samples") << "" << 0 << 0.0 << 199999.0 << "Min 0   Max 199999" << "200000" << false;
    }

    void limitsAsStated()
    {
        QFETCH(QString, type);
        QFETCH(int, decimals);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(QString, range);
        QFETCH(QString, typed);
        QFETCH(bool, committed);
        PropertyBindingHelper::NumericKeyboardConfig config;
        config.unitAdapterType = type;
        config.value = minimum;
        if (decimals >= 0)
            config.decimals = decimals;
        config.minimum = minimum;
        config.maximum = maximum;
        QScopedPointer<Keyboard> keyboard(PropertyBindingHelper::prepareNumericKeyBoard(nullptr, config));
        // Compared before any key is pressed and again after the entry: the stated range is the
        // same at the start, after a commit and after a refusal.
        QCOMPARE(keyboard->findChild<QLabel *>("rangeLabel")->text(), range);
        QSignalSpy entries(keyboard->adapter(), &Controls::BaseUnitAdapter::editingFinished);
        keyboard->open();
        QTest::keyClicks(keyboard.data(), typed);
        QTest::keyClick(keyboard.data(), Qt::Key_Return);
        QCOMPARE(entries.count(), committed ? 1 : 0);
        QCOMPARE(keyboard->isInvalid(), !committed);
        QCOMPARE(keyboard->findChild<QLabel *>("rangeLabel")->text(), range);
    }

    // What a keypad takes: a value the field shows as different from a limit is beyond
    // it (only a limit typed in another unit may miss it, by its conversion error); the
    // range holds what was typed, not what it rounds to; a whole-number field refuses a
    // fraction; a value its owner would play as another one is refused.
    void acceptance_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<int>("kind"); // 0 double, 1 int, 2 double played on a 48-unit grid
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("unitKey");
        QTest::addColumn<double>("sent"); // NaN: refused
        QTest::addColumn<QString>("why"); // the line under a refused entry
        // NaN marks a refused row. It is not equal even to itself, so verifyOutcome() has to test
        // for it with std::isnan().
        const double refused = qQNaN();
        const QString carrier = QStringLiteral("Min 1 MHz   Max 6 GHz");
        QTest::newRow("6 GHz + 1 Hz") << "OutputFrequency" << -1 << 1e6 << 6e9 << 0 << "6000000001" << "unit_Hz" << refused << carrier;
        // Typed in GHz the excess sits in the ninth decimal, and still it must not pass as a
        // conversion error.
        QTest::newRow("6 GHz + 6 Hz") << "OutputFrequency" << -1 << 1e6 << 6e9 << 0 << "6.000000006" << "unit_GHz" << refused << carrier;
        QTest::newRow("6 GHz") << "OutputFrequency" << -1 << 1e6 << 6e9 << 0 << "6" << "unit_GHz" << 6e9 << QString();
        // 0.001 times 1e9 may miss 1e6 by a rounding error in the last binary digits; that alone
        // must not refuse the limit itself.
        QTest::newRow("1 MHz typed in GHz") << "OutputFrequency" << -1 << 1e6 << 6e9 << 0 << "0.001" << "unit_GHz" << 1e6 << QString();
        QTest::newRow("step 1 GHz + 1 Hz") << "Frequency" << -1 << 1.0 << 1e9 << 0 << "1000000001" << "unit_Hz" << refused << "Min 1 Hz   Max 1 GHz";
        // With three decimals this would show as 10 s, the maximum. It is refused because the
        // typed 10.0001 is compared, not the rounded value.
        QTest::newRow("dwell 10.0001 s") << "Time" << 3 << 1e-3 << 10.0 << 0 << "10.0001" << "unit_s" << refused << "Min 1 ms   Max 10 s";
        QTest::newRow("dwell 1 ms typed in s") << "Time" << 3 << 1e-3 << 10.0 << 0 << "0.001" << "unit_s" << 1e-3 << QString();
        QTest::newRow("period 1.0000001 s") << "Time" << -1 << 2e-8 << 1.0 << 0 << "1.0000001" << "unit_s" << refused << "Min 20 ns   Max 1 s";
        // 0.5 would round up to the minimum of 1, but the typed value lies below it. In the next
        // row 1.4 lies inside and is sent as 1.
        QTest::newRow("reference 0.5 Hz") << "Frequency" << 0 << 1.0 << 1e8 << 0 << "0.5" << "unit_Hz" << refused << "Min 1 Hz   Max 100 MHz";
        QTest::newRow("reference 1.4 Hz") << "Frequency" << 0 << 1.0 << 1e8 << 0 << "1.4" << "unit_Hz" << 1.0 << QString();
        QTest::newRow("count 2.5") << "" << -1 << 2.0 << 16384.0 << 1 << "2.5" << "key_enter" << refused << "Whole number";
        QTest::newRow("count 3") << "" << -1 << 2.0 << 16384.0 << 1 << "3" << "key_enter" << 3.0 << QString();
        // With zero decimals on a double the entry would be rounded, as 1.4 Hz is above; an int
        // property refuses the fraction instead.
        QTest::newRow("offset 500.5") << "" << 0 << 0.0 << 1e6 << 1 << "500.5" << "key_enter" << refused << "Whole number";
        // 20 ns is inside the range, but round(20 / 48) is 0, raised to 1 grid unit, so it would
        // be played as 48 ns. In the next row 96 ns is exactly two units and passes.
        QTest::newRow("played as 48") << "Time" << -1 << 15e-9 << 1.0 << 2 << "20" << "unit_ns" << refused << "Min 15 ns   Max 1 s";
        QTest::newRow("played as typed") << "Time" << -1 << 15e-9 << 1.0 << 2 << "96" << "unit_ns" << 96e-9 << QString();
    }

    void acceptance()
    {
        QFETCH(QString, type);
        QFETCH(int, decimals);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(QString, unitKey);
        QFETCH(double, sent);
        QFETCH(QString, why);
        std::unique_ptr<PropertySystem::IProperty> property;
        // The property's value type decides whether the keypad takes whole numbers only;
        // wholeNumber() is checked for this below.
        if (kind == 1)
            property = std::make_unique<PropertySystem::NumericProperty<int>>(QStringLiteral("Count"), 2, nullptr);
        else
            property = std::make_unique<PropertySystem::NumericProperty<double>>(QStringLiteral("Value"), minimum, nullptr);
        PropertySystem::PropertyMetadata *metadata = property->metadata();
        if (!type.isEmpty())
            metadata->setUnit(type);
        if (decimals >= 0)
            metadata->setDecimals(decimals);
        metadata->setMinValue(minimum);
        metadata->setMaxValue(maximum);
        // The fit gives the value the owner would really use for an entry; an entry that differs
        // from it is refused, one that equals it is taken.
        if (kind == 2)
            metadata->setEntryFit([](double seconds) { return std::max(1.0, std::round(seconds / 48e-9)) * 48e-9; });
        // Taken before the keypad opens, because a refused entry has to leave exactly this value.
        const double before = property->value().toDouble();
        QSignalSpy edits(property.get(), &PropertySystem::IProperty::editingFinished);
        QPointer<Keyboard> keyboard = PropertyBindingHelper::prepareNumericKeyBoard(property.get(), nullptr);
        QScopedPointer<Keyboard> owner(keyboard);
        QCOMPARE(keyboard->wholeNumber(), kind == 1);
        keyboard->open();
        QTest::keyClicks(keyboard, typed);
        press(keyboard, {unitKey});
        verifyOutcome(keyboard, property.get(), edits.count(), before, sent, why);
    }

    // A refused entry leaves the keypad open in red with the line given and sends
    // nothing; a taken one closes it and sends the value once.
    static void verifyOutcome(Keyboard *keyboard, PropertySystem::IProperty *property, int edits, double before,
                              double sent, const QString &why)
    {
        // A failed check here returns from this helper, not from the test, so the call has to stay
        // the last step of its callers.
        if (std::isnan(sent)) {
            QVERIFY(keyboard->isVisible() && keyboard->isInvalid());
            QCOMPARE(keyboard->findChild<QLabel *>("rangeLabel")->text(), why);
            QCOMPARE(edits, 0);
            QCOMPARE(property->value().toDouble(), before);
            return;
        }
        QVERIFY(!keyboard->isVisible());
        QCOMPARE(edits, 1);
        // The tolerance is absolute below 1 and relative above: 1e-15 for 96e-9 s, about 6e-6 for
        // 6e9 Hz.
        QVERIFY2(qAbs(property->value().toDouble() - sent) <= 1e-15 * qMax(1.0, qAbs(sent)),
                 qPrintable(QString::number(property->value().toDouble(), 'g', 17)));
    }

    // The step keys go through the same acceptance as a typed entry: a stepped value
    // beyond the range, a fraction in a whole-number field or one the owner would play as
    // another stays on show in red, and neither the step nor Enter after it sends it.
    void steppedAsTyped_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("kind"); // 0 double, 1 int, 2 double played on a 48-unit grid
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("step");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<double>("sent"); // NaN: refused
        QTest::addColumn<QString>("why");
        const double refused = qQNaN();
        // In the rows without a grid the limits are 0 and 10, set in steppedAsTyped(). Enter
        // follows the step because a step on its own does not send the value: an accepted row
        // expects one edit in total.
        const QStringList up{"key_up", "key_enter"};
        QTest::newRow("up within") << "" << 0 << 5.0 << 3.0 << up << 8.0 << QString();
        QTest::newRow("up past the maximum") << "" << 0 << 9.0 << 3.0 << up << refused << "Min 0   Max 10";
        QTest::newRow("down past the minimum") << "" << 0 << 1.0 << 3.0 << QStringList{"key_down", "key_enter"} << refused
                                               << "Min 0   Max 10";
        // 9 + 3 gives 12, refused; the step down starts from the 12 on show, returns to 9 and can
        // be sent.
        QTest::newRow("back inside after a refused step") << "" << 0 << 9.0 << 3.0
                                                          << QStringList{"key_up", "key_down", "key_enter"} << 9.0 << QString();
        QTest::newRow("half a step in a whole number") << "" << 1 << 2.0 << 0.5 << up << refused << "Whole number";
        // 96 + 1 = 97 ns, and round(97 / 48) is 2, which plays as 96 ns, so it is refused. A step
        // of 48 ns lands on 144, three grid units.
        QTest::newRow("onto a width played as another") << "Time" << 2 << 96e-9 << 1e-9 << up << refused
                                                        << "Min 15 ns   Max 1 s";
        QTest::newRow("onto a width played as it is") << "Time" << 2 << 96e-9 << 48e-9 << up << 144e-9 << QString();
    }

    void steppedAsTyped()
    {
        QFETCH(QString, type);
        QFETCH(int, kind);
        QFETCH(double, start);
        QFETCH(double, step);
        QFETCH(QStringList, keys);
        QFETCH(double, sent);
        QFETCH(QString, why);
        std::unique_ptr<PropertySystem::IProperty> property;
        if (kind == 1)
            property = std::make_unique<PropertySystem::NumericProperty<int>>(QStringLiteral("Count"), int(start), nullptr);
        else
            property = std::make_unique<PropertySystem::NumericProperty<double>>(QStringLiteral("Value"), start, nullptr);
        PropertySystem::PropertyMetadata *metadata = property->metadata();
        if (!type.isEmpty())
            metadata->setUnit(type);
        // Kind 2 works in seconds, so it needs limits on that scale: 15 ns to 1 s.
        metadata->setMinValue(kind == 2 ? 15e-9 : 0);
        metadata->setMaxValue(kind == 2 ? 1 : 10);
        metadata->setStep(step);
        if (kind == 2)
            metadata->setEntryFit([](double seconds) { return std::max(1.0, std::round(seconds / 48e-9)) * 48e-9; });
        QSignalSpy edits(property.get(), &PropertySystem::IProperty::editingFinished);
        QPointer<Keyboard> keyboard = PropertyBindingHelper::prepareNumericKeyBoard(property.get(), nullptr);
        QScopedPointer<Keyboard> owner(keyboard);
        keyboard->open();
        press(keyboard, keys);
        verifyOutcome(keyboard, property.get(), edits.count(), start, sent, why);
    }

    // A fit that clamps gives the range it holds.
    void clampingFitStatesItsEnds()
    {
        PropertySystem::NumericProperty<double> pn(QStringLiteral("PN"), 15, nullptr);
        PropertySystem::PropertyMetadata *metadata = pn.metadata();
        int high = 24;
        // No limits are set on this property yet, so the range can come only from the fit: 4 and
        // 24 are the ends of its clamp. Capturing high by reference lets the later change to 16
        // reach the fit.
        metadata->setClampingEntryFit([&high](double v) { return std::clamp(std::trunc(v), 4.0, double(high)); });
        QCOMPARE(metadata->entryMinimum().valueOr(qQNaN()), 4.0);
        QCOMPARE(metadata->entryMaximum().valueOr(qQNaN()), 24.0);
        // Asked again at each read: the range follows the owner's settings.
        high = 16;
        QCOMPARE(metadata->entryMaximum().valueOr(qQNaN()), 16.0);
        // The property's own limits still hold where they are tighter.
        metadata->setMaxValue(10);
        // The fit allows 16 and the property 10; the smaller one counts.
        QCOMPARE(metadata->entryMaximum().valueOr(qQNaN()), 10.0);
        // Another field bounds it: the range narrows to what is taken as it is, found from
        // the current value, and stated as the round value it is.
        const auto clamp = [](double v) { return std::clamp(v, 1.0, 100.0); };
        // A NaN says that the value is not taken. The clamp alone gives 1 to 100, but above 37.5
        // held refuses, so the range around the current value 10 ends at 37.5. The result has to
        // be 37.5 itself, not a search value just short of it.
        const auto held = [clamp](double v) { return v > 37.5 ? qQNaN() : clamp(v); };
        const auto range = PropertySystem::PropertyMetadata::heldRange(clamp, held, 10);
        QCOMPARE(range.first, 1.0);
        QCOMPARE(range.second, 37.5);
        // A fit without a clamp states no range.
        PropertySystem::NumericProperty<double> free(QStringLiteral("Free"), 0, nullptr);
        // This fit returns its input, so there is no end to find and both limits stay unset.
        free.metadata()->setClampingEntryFit([](double v) { return v; });
        QVERIFY(!free.metadata()->entryMinimum() && !free.metadata()->entryMaximum());
    }

    // Shown is sent: an entry is rounded to what its field shows, the read-out
    // shows the value whole, and a keypad opened on it starts from that value.
    void shownIsSent_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("unitKey");
        QTest::addColumn<double>("sent");
        QTest::addColumn<QString>("shown");
        QTest::newRow("carrier to the hertz") << "OutputFrequency" << -1 << "1234.567891" << "unit_MHz" << 1234567891.0 << "1.234567891 GHz";
        // 1.2345678914 GHz is 1234567891.4 Hz; a carrier is held to the hertz, so the .4 is
        // dropped. The plain Frequency type in the next row keeps 1.5 Hz.
        QTest::newRow("below the hertz in GHz") << "OutputFrequency" << -1 << "1.2345678914" << "unit_GHz" << 1234567891.0 << "1.234567891 GHz";
        QTest::newRow("sub-hertz in Hz") << "Frequency" << -1 << "1.5" << "unit_Hz" << 1.5 << "1.5 Hz";
        // The zero decimals count in hertz, not in the unit shown, so 123.456 MHz loses nothing.
        // For Time below, three decimals count in the unit shown: 1.2346 ms becomes 1.235 ms.
        QTest::newRow("reference") << "Frequency" << 0 << "123.456" << "unit_MHz" << 123456000.0 << "123.456 MHz";
        QTest::newRow("level to its resolution") << "Power" << -1 << "-12.346" << "unit_dBm" << -12.35 << "-12.35 dBm";
        QTest::newRow("level exact") << "Power" << -1 << "-12.34" << "unit_dBm" << -12.34 << "-12.34 dBm";
        QTest::newRow("level step") << "PowerStep" << 2 << "0.123" << "unit_dB" << 0.12 << "0.12 dB";
        QTest::newRow("dwell") << "Time" << 3 << "1.2346" << "unit_ms" << 1.235e-3 << "1.235 ms";
        QTest::newRow("samples") << "" << 0 << "12.7" << "key_enter" << 13.0 << "13";
    }

    void shownIsSent()
    {
        QFETCH(QString, type);
        QFETCH(int, decimals);
        QFETCH(QString, typed);
        QFETCH(QString, unitKey);
        QFETCH(double, sent);
        QFETCH(QString, shown);
        PropertySystem::NumericProperty<double> property(QStringLiteral("Value"), 0, nullptr);
        if (!type.isEmpty())
            property.metadata()->setUnit(type);
        if (decimals >= 0)
            property.metadata()->setDecimals(decimals);
        LabelButton button;
        PropertyBindingManager::instance()->bindButtonToProperty(&button, &property);
        QPointer<Keyboard> keyboard = PropertyBindingHelper::prepareNumericKeyBoard(&property, &button);
        QScopedPointer<Keyboard> owner(keyboard);
        keyboard->open();
        QTest::keyClicks(keyboard, typed);
        press(keyboard, {unitKey});
        QVERIFY(!keyboard->isVisible());
        QVERIFY(qAbs(property.value().toDouble() - sent) <= 1e-12 * qMax(1.0, qAbs(sent)));
        QCOMPARE(button.labelText(), shown);

        QScopedPointer<Keyboard> again(PropertyBindingHelper::prepareNumericKeyBoard(&property, &button));
        QCOMPARE(again->indicatorText(), shown);
        // Taken as it stands, the value does not move.
        const double before = property.value().toDouble();
        again->open();
        press(again.data(), {"key_enter"});
        QCOMPARE(property.value().toDouble(), before);
        QCOMPARE(button.labelText(), shown);
    }

    // The on-screen +/- key negates the shown value; an entry typed after it replaces it.
    void signKeyNegatesShownValue()
    {
        // No limits are configured, so turning -30 into 30 dBm cannot be refused for its range.
        PropertyBindingHelper::NumericKeyboardConfig config;
        config.unitAdapterType = Adapters::PowerUnitAdapter::adapterType();
        config.value = -30;
        QScopedPointer<Keyboard> keyboard(PropertyBindingHelper::prepareNumericKeyBoard(nullptr, config));
        auto *adapter = keyboard->adapter();
        QSignalSpy entries(adapter, &Controls::BaseUnitAdapter::editingFinished);
        keyboard->open();
        press(keyboard.data(), {"key_sign", "key_enter"});
        QCOMPARE(entries.count(), 1);
        QCOMPARE(entries.at(0).at(0).toDouble(), 30.0);
    }

    // A long entry scrolls its first digits out of the indicator, never the unit.
    void longEntryKeepsUnitVisible()
    {
        PropertyBindingHelper::NumericKeyboardConfig config;
        config.unitAdapterType = Adapters::FrequencyUnitAdapter::adapterType();
        config.value = 1e9;
        QScopedPointer<Keyboard> keyboard(PropertyBindingHelper::prepareNumericKeyBoard(nullptr, config));
        // The smallest size makes the indicator narrow enough for the entry to overflow, which the
        // check on the text width confirms; otherwise the test would prove nothing.
        keyboard->resize(keyboard->minimumSizeHint());
        keyboard->show();
        QTest::keyClicks(keyboard.data(), "1234567890.12345678901");
        auto *indicator = keyboard->findChild<QLineEdit *>("indicator");
        QVERIFY(indicator->text().endsWith(" GHz"));
        QVERIFY2(indicator->fontMetrics().horizontalAdvance(indicator->text()) > indicator->width(),
                 "the entry is long enough to scroll");
        // A line edit scrolls to keep its cursor in view, so a cursor at the end keeps the unit
        // visible.
        QCOMPARE(indicator->cursorPosition(), indicator->text().size());
    }

    void immediateKeypadReportsEachEntryAndStaysOpen()
    {
        PropertyBindingHelper::NumericKeyboardConfig config;
        config.value = 5;
        config.step = 0.5;
        config.decimals = 2;
        config.immediate = true;
        Keyboard *keyboard = PropertyBindingHelper::prepareNumericKeyBoard(nullptr, config);
        QScopedPointer<Keyboard> owner(keyboard);
        auto *adapter = qobject_cast<Controls::BaseUnitAdapter *>(keyboard->receiver());
        QSignalSpy entries(adapter, &Controls::BaseUnitAdapter::editingFinished);
        keyboard->open();
        // An immediate keypad reports the step to 5.5 at once, without Enter, and then the typed
        // 3: two reports in all. An ordinary keypad sends a step only on Enter, as
        // steppedAsTyped() shows.
        press(keyboard, {"key_up", "key_3", "key_enter"});
        QCOMPARE(entries.count(), 2);
        QCOMPARE(entries.at(0).at(0).toDouble(), 5.5);
        QCOMPARE(entries.at(1).at(0).toDouble(), 3.0);
        QVERIFY(keyboard->isVisible());
        // A bare sign is no number: nothing is reported.
        press(keyboard, {"key_clear", "key_sign", "key_enter"});
        QCOMPARE(entries.count(), 2);

        // The adapter fills these in by reference. The order differs between the two calls: it
        // gives cursor, start, length, while setIndicatorText() takes start, length, cursor.
        int cursor = -1, start = -1, length = -1;
        adapter->setValue(12.25);
        adapter->resetSelectionToNumericPart(cursor, start, length);
        keyboard->setIndicatorText(adapter->getInputText(), start, length, cursor);
        QCOMPARE(keyboard->indicatorText(), QStringLiteral("12.25"));
        // Five characters, 12.25: with no unit configured the number is the whole text.
        QCOMPARE(length, 5);
    }

    void editTriggerFromWidget()
    {
        QWidget panel;
        auto *button = new LabelButton(&panel);
        QWidget other;
        QObject plain;
        // The trigger counts if it is the widget itself or lies inside it, like the button in the
        // panel. The reverse, a stranger, an object that is no widget and a null pointer give
        // false.
        QVERIFY(PropertyBindingHelper::isEditTriggerFromWidget(button, button));
        QVERIFY(PropertyBindingHelper::isEditTriggerFromWidget(&panel, button));
        QVERIFY(!PropertyBindingHelper::isEditTriggerFromWidget(button, &panel));
        QVERIFY(!PropertyBindingHelper::isEditTriggerFromWidget(button, &other));
        QVERIFY(!PropertyBindingHelper::isEditTriggerFromWidget(button, &plain));
        QVERIFY(!PropertyBindingHelper::isEditTriggerFromWidget(button, nullptr));
    }
};

// Creates a full QApplication, since the tests show widgets.
QTEST_MAIN(TstBindings)
#include "tst_bindings.moc"
