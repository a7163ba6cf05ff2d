#include <business/enumdisplayoption.h>
#include <business/enumproperty.h>
#include <business/externalpropertymapping.h>
#include <business/numericproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertybindingmanager.h>
#include <business/unitadapters.h>
#include <controls/baseunitadapter.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/touchnumkeyboard.h>

#include <QPushButton>
#include <QtTest>

using PropertySystem::PropertyBindingManager;
using Keyboard = Controls::TouchNumKeyboard;

namespace {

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
        QCOMPARE(button.labelText(), QStringLiteral("2500 kHz"));

        QSignalSpy editing(&center, &PropertySystem::IProperty::beginEditing);
        button.click();
        QCOMPARE(editing.count(), 1);
        QCOMPARE(editing.at(0).at(0).value<QObject *>(), &button);

        center.setReadOnly(true);
        QVERIFY(!button.isEnabled());
        button.click();
        QCOMPARE(editing.count(), 1);
        center.setReadOnly(false);
        QVERIFY(button.isEnabled());
    }

    void enumBindingFollowsOptionsAndWritesPicks()
    {
        PropertySystem::EnumProperty<int> port(QStringLiteral("RfPort"), 1, nullptr);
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

        QSignalSpy finished(&port, &PropertySystem::IProperty::editingFinished);
        QSignalSpy group(&mapping, &PropertySystem::ExternalPropertyMapping::groupChanged);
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
        QPointer<Keyboard> keyboard = PropertyBindingHelper::prepareNumericKeyBoard(&level, &button);
        QVERIFY(keyboard);
        QCOMPARE(keyboard->minimum().value_or(0), -130.0);
        QVERIFY(qobject_cast<Controls::BaseUnitAdapter *>(keyboard->receiver()));
        keyboard->open();
        QSignalSpy finished(&level, &PropertySystem::IProperty::editingFinished);
        press(keyboard, {"key_sign", "key_clear", "key_5", "key_0", "unit_mV"});
        QCOMPARE(finished.count(), 1);
        QCOMPARE(level.currentUnit(), QStringLiteral("mV"));
        QVERIFY(qAbs(level.value().toDouble() - (-13.0103)) < 1e-3); // 50 mV into 50 ohm
        QCOMPARE(button.labelText(), QStringLiteral("50 mV"));
        QTRY_VERIFY(!keyboard); // accepted and deleted
    }

    void keypadClampsAndReportsOnce_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<double>("expected");
        QTest::addColumn<QString>("unit");
        QTest::newRow("in range") << QStringList{"key_2", "key_point", "key_5", "unit_GHz"} << 2.5e9 << "GHz";
        QTest::newRow("above maximum") << QStringList{"key_9", "key_9", "unit_GHz"} << 6e9 << "GHz";
        QTest::newRow("below minimum") << QStringList{"key_1", "unit_Hz"} << 9e3 << "Hz";
        QTest::newRow("enter keeps unit") << QStringList{"key_7", "key_enter"} << 7e6 << "MHz";
        QTest::newRow("enter untouched") << QStringList{"key_enter"} << 1e6 << "MHz";
        QTest::newRow("step 125") << QStringList{"key_up", "key_enter"} << 2e6 << "MHz";
        QTest::newRow("unit without entry converts") << QStringList{"unit_kHz", "key_enter"} << 1e6 << "kHz";
        QTest::newRow("backspace") << QStringList{"key_4", "key_2", "key_backspace", "unit_MHz"} << 4e6 << "MHz";
    }

    void keypadClampsAndReportsOnce()
    {
        QFETCH(QStringList, keys);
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
        QCOMPARE(keyboard->windowTitle(), QStringLiteral("Frequency"));
        auto *adapter = qobject_cast<Controls::BaseUnitAdapter *>(keyboard->receiver());
        QSignalSpy entries(adapter, &Controls::BaseUnitAdapter::editingFinished);
        QSignalSpy closed(keyboard.data(), &QDialog::finished);
        keyboard->open();
        press(keyboard, keys);
        QCOMPARE(entries.count(), 1);
        QCOMPARE(entries.at(0).at(0).toDouble(), expected);
        QCOMPARE(adapter->getCurrentUnit(), unit);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(closed.at(0).at(0).toInt(), int(QDialog::Accepted));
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
        press(keyboard, {"key_up", "key_3", "key_enter"});
        QCOMPARE(entries.count(), 2);
        QCOMPARE(entries.at(0).at(0).toDouble(), 5.5);
        QCOMPARE(entries.at(1).at(0).toDouble(), 3.0);
        QVERIFY(keyboard->isVisible());
        // A bare sign is no number: nothing is reported.
        press(keyboard, {"key_clear", "key_sign", "key_enter"});
        QCOMPARE(entries.count(), 2);

        int cursor = -1, start = -1, length = -1;
        adapter->setValue(12.25);
        adapter->resetSelectionToNumericPart(cursor, start, length);
        keyboard->setIndicatorText(adapter->getInputText(), start, length, cursor);
        QCOMPARE(keyboard->indicatorText(), QStringLiteral("12.25"));
        QCOMPARE(length, 5);
    }

    void editTriggerFromWidget()
    {
        QWidget panel;
        auto *button = new LabelButton(&panel);
        QWidget other;
        QObject plain;
        QVERIFY(PropertyBindingHelper::isEditTriggerFromWidget(button, button));
        QVERIFY(PropertyBindingHelper::isEditTriggerFromWidget(&panel, button));
        QVERIFY(!PropertyBindingHelper::isEditTriggerFromWidget(button, &panel));
        QVERIFY(!PropertyBindingHelper::isEditTriggerFromWidget(button, &other));
        QVERIFY(!PropertyBindingHelper::isEditTriggerFromWidget(button, &plain));
        QVERIFY(!PropertyBindingHelper::isEditTriggerFromWidget(button, nullptr));
    }
};

QTEST_MAIN(TstBindings)
#include "tst_bindings.moc"
