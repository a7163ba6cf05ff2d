// The backlight dialog: silent refresh on show, presets, every slider value written,
// and a host without a hardware interface.
#include <core/panels/brightnesssettingdialog.h>

#include <utils/hardwaresettings.h>

#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace {

// Stands in for the device: a write is logged and also becomes the level that later reads return,
// so a test can check both what the dialog read and each value it wrote, in order.
class FakeHardware : public Utils::IHardwareSettings
{
public:
    bool hasBrightnessControl() const override { return backlight; }
    int brightness() const override { return level; }
    void setBrightness(int value) override
    {
        written.append(value);
        level = value;
    }
    bool hasVibrationFeedback() const override { return false; }
    bool vibrationFeedbackEnabled() const override { return false; }
    void setVibrationFeedbackEnabled(bool) override {}
    void vibrate() override {}
    bool hasFanControl() const override { return false; }
    int fanMode() const override { return 0; }
    void setFanMode(int) override {}

    bool backlight = true;
    // Differs from every preset level, so the first click on a preset is a real change.
    int level = 100;
    QList<int> written;
};

} // namespace

class tst_BrightnessDialog : public QObject
{
    Q_OBJECT

private slots:
    void showingWritesNothing();
    void presets_data();
    void presets();
    void draggingWritesEveryValue();
    void noHardwareInterface_data();
    void noHardwareInterface();
};

void tst_BrightnessDialog::showingWritesNothing()
{
    // Declared before the dialog, which is given its address, so it is destroyed after the dialog.
    FakeHardware hardware;
    BrightnessSettingDialog dialog(nullptr, &hardware);
    QCOMPARE(dialog.slider()->minimum(), 1);
    QCOMPARE(dialog.slider()->maximum(), 255);
    QCOMPARE(dialog.slider()->value(), 100);
    hardware.level = 180; // changed meanwhile, e.g. by the dimming
    dialog.show();
    // Compared without waiting, so the refresh has to finish within show().
    QCOMPARE(dialog.slider()->value(), 180);
    // The refresh moved the slider from 100 to 180; that move must not be echoed to the hardware
    // as a user edit.
    QVERIFY(hardware.written.isEmpty());
}

void tst_BrightnessDialog::presets_data()
{
    // Object name that findChild() looks up, so renaming a button in the dialog breaks its row.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("level");
    QTest::newRow("1") << "level1Btn" << 25;
    QTest::newRow("2") << "level2Btn" << 76;
    QTest::newRow("3") << "level3Btn" << 127;
    QTest::newRow("4") << "level4Btn" << 191;
    QTest::newRow("5") << "level5Btn" << 255;
}

void tst_BrightnessDialog::presets()
{
    QFETCH(QString, button);
    QFETCH(int, level);
    FakeHardware hardware;
    BrightnessSettingDialog dialog(nullptr, &hardware);
    dialog.findChild<QPushButton *>(button)->click();
    QCOMPARE(hardware.written, QList<int>{level});
    dialog.findChild<QPushButton *>(button)->click(); // the same value: nothing new
    QCOMPARE(hardware.written.size(), 1);
}

void tst_BrightnessDialog::draggingWritesEveryValue()
{
    FakeHardware hardware;
    // Set before the dialog is built, because the slider takes its starting value from the
    // hardware in the constructor.
    hardware.level = 10;
    BrightnessSettingDialog dialog(nullptr, &hardware);
    for (int i = 0; i < 3; ++i)
        dialog.slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Three single steps from 10 give 11, 12 and 13; merging the writes or sending only the last
    // would fail here.
    QCOMPARE(hardware.written, QList<int>({11, 12, 13}));
}

void tst_BrightnessDialog::noHardwareInterface_data()
{
    QTest::addColumn<bool>("interface");
    QTest::newRow("desktop: no interface") << false;
    QTest::newRow("interface without backlight") << true;
}

void tst_BrightnessDialog::noHardwareInterface()
{
    QFETCH(bool, interface);
    FakeHardware hardware;
    hardware.backlight = false;
    // Both rows must end in the same disabled dialog, whether the pointer is null or the interface
    // reports no backlight.
    BrightnessSettingDialog dialog(nullptr, interface ? &hardware : nullptr);
    QVERIFY(!dialog.hasBrightnessControl());
    dialog.show();
    QVERIFY(!dialog.slider()->isEnabled());
    for (QPushButton *preset : dialog.presetButtons()) {
        QVERIFY(!preset->isEnabled());
        // QPushButton ignores click() while disabled.
        preset->click();
    }
    // Disabling a slider blocks user input but not setValue(), so in the row with an interface
    // this shows that a change made in code is not written either.
    dialog.slider()->setValue(200);
    QVERIFY(hardware.written.isEmpty());
    // The application's own constructor finds no interface on this host.
    BrightnessSettingDialog hostDialog;
    QVERIFY(!hostDialog.hasBrightnessControl());
}

QTEST_MAIN(tst_BrightnessDialog)
#include "tst_brightnessdialog.moc"
