/*
 * Tests the preference dialog, the GPIO dialog and the lock widget through their visible controls
 * and signals. State pushed in by the host must update the controls silently, while a user's click
 * must be reported, and signal spies check both directions. A fake hardware object supplies the
 * brightness, vibration and fan values, so no device is needed. The lock tests also use the shared
 * TouchEventFilter and ThemeManager singletons, whose state they read or change.
 */
#include <core/shell/gpiodialog.h>
#include <core/shell/lockwidget.h>
#include <core/shell/preferencedialog.h>

#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/thememanager.h>
#include <utils/hardwaresettings.h>
#include <utils/settings.h>
#include <utils/toucheventfilter.h>

#include <QLabel>
#include <QSequentialAnimationGroup>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Claims every capability and keeps the values in public fields, so a test can preset a level
// before the dialog reads it. It must be declared before the dialog that takes its address, so
// that it is destroyed after it.
class FakeHardware : public Utils::IHardwareSettings
{
public:
    bool hasBrightnessControl() const override { return true; }
    int brightness() const override { return level; }
    void setBrightness(int value) override { level = value; }
    bool hasVibrationFeedback() const override { return true; }
    bool vibrationFeedbackEnabled() const override { return vibration; }
    void setVibrationFeedbackEnabled(bool enabled) override { vibration = enabled; }
    void vibrate() override {}
    bool hasFanControl() const override { return true; }
    int fanMode() const override { return fan; }
    void setFanMode(int mode) override { fan = mode; }

    int level = 0;
    bool vibration = false;
    int fan = 0;
};

// Object names, used with findChild(), of the controls whose visibility depends on the host. A
// renamed control fails the lookup rather than being skipped.
const char *const kPreferenceControls[] = {"VibrationFeedback", "ScreenLock", "AutoModOn",
                                           "AutoBright",        "Brightness", "FanMode"};

// A QSignalSpy is a QObject and cannot be copied or moved, hence the pointers. A new signal on the
// dialog has to be added here by hand to be covered.
std::vector<std::unique_ptr<QSignalSpy>> spyOnEverySignal(PreferenceDialog *dialog)
{
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    spies.push_back(std::make_unique<QSignalSpy>(dialog, &PreferenceDialog::autoBrightnessEnableChanged));
    spies.push_back(std::make_unique<QSignalSpy>(dialog, &PreferenceDialog::autoModOnEnableChanged));
    spies.push_back(std::make_unique<QSignalSpy>(dialog, &PreferenceDialog::vibrationFeedbackEnableChanged));
    spies.push_back(std::make_unique<QSignalSpy>(dialog, &PreferenceDialog::screenLockEnableChanged));
    spies.push_back(std::make_unique<QSignalSpy>(dialog, &PreferenceDialog::fanModeChanged));
    spies.push_back(std::make_unique<QSignalSpy>(dialog, &PreferenceDialog::brightnessSettingRequested));
    return spies;
}

} // namespace

class tst_ShellDialogs : public QObject
{
    Q_OBJECT

private slots:
    void preferenceControlsFollowTheHost_data();
    void preferenceControlsFollowTheHost();
    void preferenceUpdateStateEmitsNothing();
    void preferenceBrightnessPercent_data();
    void preferenceBrightnessPercent();
    void preferenceSwitchesReport();

    void gpioPinCount_data();
    void gpioPinCount();
    void gpioClickReportsAndRefreshComesFromTheDevice();

    void lockTogglesAndFollows();
    void lockTwinkleDoesNotRestart();
};

// The four rows combine host type and hardware object. The full set appears only when both are
// right: a portable host without controls, or a desktop with them, still shows just the two basic
// switches.
void tst_ShellDialogs::preferenceControlsFollowTheHost_data()
{
    QTest::addColumn<int>("hardwareType");
    QTest::addColumn<bool>("hardware");
    QTest::addColumn<QStringList>("visible");
    const QStringList desktop = {"ScreenLock", "AutoModOn"};
    QTest::newRow("desktop") << int(Utils::Settings::DesktopHost) << false << desktop;
    QTest::newRow("desktop with controls") << int(Utils::Settings::DesktopHost) << true << desktop;
    QTest::newRow("portable without controls") << int(Utils::Settings::OmxHost) << false << desktop;
    QTest::newRow("portable")
        << int(Utils::Settings::OmxHost) << true
        << QStringList{"VibrationFeedback", "ScreenLock", "AutoModOn", "AutoBright", "Brightness", "FanMode"};
}

void tst_ShellDialogs::preferenceControlsFollowTheHost()
{
    QFETCH(int, hardwareType);
    QFETCH(bool, hardware);
    QFETCH(QStringList, visible);
    FakeHardware controls;
    PreferenceDialog dialog(nullptr, hardwareType, hardware ? &controls : nullptr);
    dialog.show();
    for (const char *name : kPreferenceControls) {
        // Hidden controls must still exist, so the lookup has to succeed in all rows; only their
        // visible and enabled states differ.
        QWidget *control = dialog.contentWidget()->findChild<QWidget *>(QLatin1String(name));
        QVERIFY2(control, name);
        const bool shown = visible.contains(QLatin1String(name));
        QCOMPARE(control->isVisible(), shown);
        QCOMPARE(control->isEnabled(), shown);
    }
    QCOMPARE(dialog.button("AutoModOn")->text(), QStringLiteral("Auto Mod"));
    QCOMPARE(dialog.fanModeButton()->currentEnumSpec().text, QStringLiteral("Fan Quiet"));
}

void tst_ShellDialogs::preferenceUpdateStateEmitsNothing()
{
    FakeHardware controls;
    PreferenceDialog dialog(nullptr, Utils::Settings::OmxHost, &controls);
    const auto spies = spyOnEverySignal(&dialog);
    // Changed after the dialog was built, so the "100%" checked below proves that updateState()
    // reads the brightness from the hardware again.
    controls.level = 255;
    // The third argument is the screen lock, the fourth the auto modulation switch and the last
    // the fan mode value. All differ from the initial state or are checked below, so a setter that
    // emits would be caught by the spies.
    dialog.updateState(true, true, true, false, 1);
    for (const auto &spy : spies)
        QCOMPARE(spy->count(), 0);
    QVERIFY(dialog.button("AutoBright")->isChecked());
    QCOMPARE(dialog.button("ScreenLock")->labelText(), QStringLiteral("On"));
    QCOMPARE(dialog.button("AutoModOn")->labelText(), QStringLiteral("Off"));
    QCOMPARE(dialog.fanModeButton()->currentEnumSpec().value, 1);
    QCOMPARE(dialog.button("Brightness")->labelText(), QStringLiteral("100%"));
}

// The percentage is the level over 255, rounded to nearest: 127 gives 49.8 and 128 gives 50.2, so
// both read "50%". Truncation would show 49 for the first. Levels outside 0 to 255 are held to the
// ends, so 300 reads "100%" and -5 reads "0%".
void tst_ShellDialogs::preferenceBrightnessPercent_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "0%";
    QTest::newRow("127 rounds up") << 127 << "50%";
    QTest::newRow("128") << 128 << "50%";
    QTest::newRow("255") << 255 << "100%";
    QTest::newRow("above the range") << 300 << "100%";
    QTest::newRow("below the range") << -5 << "0%";
}

void tst_ShellDialogs::preferenceBrightnessPercent()
{
    QFETCH(int, level);
    QFETCH(QString, text);
    FakeHardware controls;
    controls.level = level;
    PreferenceDialog dialog(nullptr, Utils::Settings::OmxHost, &controls);
    QCOMPARE(dialog.button("Brightness")->labelText(), text);
}

void tst_ShellDialogs::preferenceSwitchesReport()
{
    FakeHardware controls;
    PreferenceDialog dialog(nullptr, Utils::Settings::OmxHost, &controls);
    dialog.show();
    // Connected after construction, so signals sent while the dialog was being set up are not
    // counted.
    QSignalSpy lock(&dialog, &PreferenceDialog::screenLockEnableChanged);
    QSignalSpy autoMod(&dialog, &PreferenceDialog::autoModOnEnableChanged);
    QSignalSpy brightness(&dialog, &PreferenceDialog::brightnessSettingRequested);

    dialog.button("AutoModOn")->click();
    QCOMPARE(autoMod.count(), 1);
    QCOMPARE(autoMod.last().first().toBool(), true);
    QCOMPARE(dialog.button("AutoModOn")->labelText(), QStringLiteral("On"));
    dialog.button("Brightness")->click();
    QCOMPARE(brightness.count(), 1);

    // Locking closes the dialog after reporting; unlocking leaves it open.
    dialog.updateState(false, false, true, false, 0);
    dialog.button("ScreenLock")->click();
    QCOMPARE(lock.count(), 1);
    QCOMPARE(lock.last().first().toBool(), false);
    QVERIFY(dialog.isVisible());
    dialog.button("ScreenLock")->click();
    QCOMPARE(lock.last().first().toBool(), true);
    QVERIFY(!dialog.isVisible());
}

// Bit 0 of the mask is the first pin, and the checked column is written in pin order, so it reads
// from the low bit up. For 0xfa the low three bits are 0, 1, 0, which gives "010"; the higher bits
// belong to pins that are not shown. In 0x1ff the ninth bit is dropped with the ninth pin.
void tst_ShellDialogs::gpioPinCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("visible");
    QTest::addColumn<QString>("checked"); // one character per visible pin
    QTest::newRow("none") << 0 << 0xff << 0 << "";
    QTest::newRow("negative") << -1 << 0xff << 0 << "";
    QTest::newRow("three, bits above ignored") << 3 << 0xfa << 3 << "010";
    QTest::newRow("eight") << 8 << 0x81 << 8 << "10000001";
    QTest::newRow("nine shows eight") << 9 << 0x1ff << 8 << "11111111";
}

void tst_ShellDialogs::gpioPinCount()
{
    QFETCH(int, count);
    QFETCH(int, mask);
    QFETCH(int, visible);
    QFETCH(QString, checked);
    GpioDialog dialog;
    dialog.show();
    // The spy is in place before the state is set, so the count of zero at the end shows that a
    // device update is not reported as a click.
    QSignalSpy changed(&dialog, &GpioDialog::gpioStateChanged);
    dialog.setGpioState(count, quint16(mask));
    QCOMPARE(dialog.pinCount(), visible);
    QString seen;
    // Goes through all pins, not just the shown ones, because a hidden pin must also be disabled,
    // unchecked and labelled "OFF" even when its mask bit is set.
    for (int i = 0; i < GpioDialog::kMaxPins; ++i) {
        LabelButton *button = dialog.pinButton(i);
        QCOMPARE(button->isVisible(), i < visible);
        QCOMPARE(button->isEnabled(), i < visible);
        if (i < visible)
            seen += button->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        else
            QVERIFY(!button->isChecked());
        QCOMPARE(button->labelText(), button->isChecked() ? QStringLiteral("ON") : QStringLiteral("OFF"));
    }
    QCOMPARE(seen, checked);
    QCOMPARE(dialog.pinButton(0)->text(), QStringLiteral("GPIO1"));
    QCOMPARE(changed.count(), 0);
    // The width stays the same for all rows, so the number of pins must not change it.
    QCOMPARE(dialog.width(), 465);
}

void tst_ShellDialogs::gpioClickReportsAndRefreshComesFromTheDevice()
{
    GpioDialog dialog;
    dialog.show();
    // Mask 0x2 leaves pin 0 off and switches pin 1 on, so the clicks below cover one change in
    // each direction. The signal carries the zero-based index, while the label of pin 0 reads
    // "GPIO1".
    dialog.setGpioState(2, 0x2);
    QSignalSpy changed(&dialog, &GpioDialog::gpioStateChanged);
    dialog.pinButton(0)->click();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last(), QVariantList({0, true}));
    // The device refused: the refresh puts the pin back.
    dialog.setGpioState(2, 0x2);
    QVERIFY(!dialog.pinButton(0)->isChecked());
    dialog.pinButton(1)->click();
    QCOMPARE(changed.last(), QVariantList({1, false}));
}

void tst_ShellDialogs::lockTogglesAndFollows()
{
    QWidget window;
    window.resize(800, 600);
    auto *followed = new QWidget(&window);
    followed->setGeometry(10, 20, 500, 400);
    // The widget is a child of the window, so it can only count as visible once the window is
    // shown, and the window deletes it.
    auto *lock = new LockWidget(&window, followed);
    window.show();
    Utils::TouchEventFilter *filter = Utils::TouchEventFilter::instance();

    // No icon before the first theme change.
    QVERIFY(!lock->isVisible());
    QVERIFY(lock->iconLabel()->pixmap() == nullptr || lock->iconLabel()->pixmap()->isNull());

    lock->setLocked(true);
    QVERIFY(lock->isVisible());
    QVERIFY(lock->isLocked());
    // While locked, the touch filter holds this widget; unlocking must clear it again, or the
    // filter would still refer to a lock that is off.
    QCOMPARE(filter->lockWidget(), lock);

    // A tap unlocks without hiding; a second tap locks again.
    QTest::mouseClick(lock->iconLabel(), Qt::LeftButton);
    QVERIFY(!lock->isLocked());
    QVERIFY(lock->isVisible());
    QCOMPARE(filter->lockWidget(), nullptr);
    QTest::mouseClick(lock->iconLabel(), Qt::LeftButton);
    QVERIFY(lock->isLocked());
    QCOMPARE(filter->lockWidget(), lock);

    // The icon follows the right edge on the next turn of the event loop.
    followed->resize(300, 200);
    // With x 10 and width 300 the last column is 10 + 299 = 309, where the lock's right side ends.
    // Vertically it is centred on 20 + 99 = 119, as QRect::center() rounds down. Polling is needed
    // because the move is deferred.
    QTRY_COMPARE(lock->pos(), QPoint(10 + 299 - lock->width(), 20 + 99 - lock->height() / 2));

    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    const int before = theme->currentTheme();
    // Switching to the other theme and back gives a real change whichever theme is current, and
    // leaves the shared theme manager as it was found.
    theme->setTheme(before == Controls::ThemeManager::Dark ? Controls::ThemeManager::Light
                                                           : Controls::ThemeManager::Dark);
    theme->setTheme(before);
    QVERIFY(lock->iconLabel()->pixmap() && !lock->iconLabel()->pixmap()->isNull());

    // Unlike a tap on the icon, which unlocks but leaves the widget in view, this call also hides
    // it.
    lock->setLocked(false);
    QVERIFY(!lock->isVisible());
    QCOMPARE(filter->lockWidget(), nullptr);
}

void tst_ShellDialogs::lockTwinkleDoesNotRestart()
{
    QWidget followed;
    LockWidget lock(nullptr, &followed);
    lock.setLocked(true);
    // setProperty() returns true only for a property declared with Q_PROPERTY, so this also proves
    // that "Twinkle" is not just a dynamic property.
    QVERIFY(lock.setProperty("Twinkle", true));
    QVERIFY(lock.isBlinking());
    QCOMPARE(lock.property("Twinkle").toBool(), true);
    // Runs the event loop so that the animation can advance; without it the elapsed time would
    // stay at zero.
    QTest::qWait(150);
    auto *group = lock.findChild<QSequentialAnimationGroup *>();
    QVERIFY(group);
    const int elapsed = group->currentTime();
    QVERIFY(elapsed > 0);
    // Writing the property again, even with false, must not stop or rewind a running blink. A
    // restart would drop currentTime() below the value noted before.
    lock.setProperty("Twinkle", false);
    QVERIFY(group->currentTime() >= elapsed);
    // Unlocking stops the blink.
    lock.setLocked(false);
    QVERIFY(!lock.isBlinking());
}

QTEST_MAIN(tst_ShellDialogs)
#include "tst_shelldialogs.moc"
