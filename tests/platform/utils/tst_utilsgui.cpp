/*
 * Exercises the widget helpers in Utils with shown windows, synthetic clicks, keys and touches,
 * and short timeouts. initTestCase first builds a pretend sysfs tree and a stub tool on PATH, then
 * creates the one Settings object whose hardware settings the vibration test uses. That object and
 * the TouchEventFilter instance outlive the single tests, so a test that sets a lock widget or
 * turns vibration on has to undo it. The backlight test uses an in-memory FakeHardware instead, so
 * that levels can be read and set directly.
 */
#include "signalwait.h"

#include <utils/autobrightness.h>
#include <utils/fadingindicator.h>
#include <utils/fonts.h>
#include <utils/hardwaresettings.h>
#include <utils/mousepresseater.h>
#include <utils/settings.h>
#include <utils/toucheventfilter.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

// Hardware settings kept in memory, for the automatic backlight.
class FakeHardware : public Utils::IHardwareSettings
{
public:
    bool hasBrightnessControl() const override { return true; }
    int brightness() const override { return level; }
    void setBrightness(int value) override { level = value; }
    bool hasVibrationFeedback() const override { return false; }
    bool vibrationFeedbackEnabled() const override { return false; }
    void setVibrationFeedbackEnabled(bool) override {}
    void vibrate() override {}
    bool hasFanControl() const override { return false; }
    int fanMode() const override { return 0; }
    void setFanMode(int) override {}

    int level = 200;
};

// File-level state, because a Qt message handler is a plain function with no room for a context
// argument.
int s_failedPulses = 0;
QtMessageHandler s_previousHandler = nullptr;

// Counts the pulses that reach a vibrator whose "activate" cannot be written.
void countPulses(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Both parts must match, so that a failed write to another file is not counted; other messages
    // go on to the handler installed before, which keeps Qt Test's output and message checks
    // working.
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Cannot write")) && message.contains(QLatin1String("activate")))
        ++s_failedPulses;
    else
        s_previousHandler(type, context, message);
}

} // namespace

// The process runs as on the portable host: a stand-in for the host's tool on the
// search path and a sysfs tree with a vibrator in a temporary folder.
class tst_UtilsGui : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void lockLetsOnlyTheLockWidgetBeUsed();
    void onePulsePerPressWhileVibrationIsOn();
    void backlightDimsAfterTheTimeoutAndReturnsOnInput();
    void mousePressEaterSwallowsOnlyMouseButtons();
    void fadingIndicatorShowsOneTextAndGoesAway();
    void bundledFontsAreFoundInSubfolders();

private:
    QString vibrator(const char *file) const { return m_dir.filePath(QStringLiteral("sys/class/leds/vibrator/") + QLatin1String(file)); }

    // Declared before m_settings, so it is destroyed after it and the folder is still there while
    // the settings go away.
    QTemporaryDir m_dir;
    QByteArray m_path;
    std::unique_ptr<Utils::Settings> m_settings;
};

void tst_UtilsGui::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("bin"))));
    QVERIFY(QDir().mkpath(QFileInfo(vibrator("activate")).path()));
    for (const char *name : {"activate", "duration"}) {
        QFile file(vibrator(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QFile tool(m_dir.filePath(QStringLiteral("bin/qdt")));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\nexit 0\n");
    tool.close();
    // Without the execute bit a search of PATH would pass over the script.
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_path = qgetenv("PATH");
    // The stub's folder goes in front, so it is found before a real tool of the same name; the old
    // value is kept for cleanupTestCase.
    qputenv("PATH", m_dir.filePath(QStringLiteral("bin")).toLocal8Bit() + ':' + m_path);

    // Made after the tree and PATH are ready, so that what the settings look for at construction
    // is already there.
    m_settings = std::make_unique<Utils::Settings>(m_dir.filePath(QStringLiteral("Device.ini")),
                                                   m_dir.filePath(QStringLiteral("sys")));
    QVERIFY(m_settings->hardwareSettings());
    QVERIFY(Utils::TouchEventFilter::instance());
}

void tst_UtilsGui::cleanupTestCase()
{
    qputenv("PATH", m_path);
}

void tst_UtilsGui::lockLetsOnlyTheLockWidgetBeUsed()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *outside = new QPushButton(QStringLiteral("outside"));
    auto *edit = new QLineEdit;
    auto *lock = new QWidget;
    // A child of the lock widget, so its click has to pass while the lock is set; it is deleted
    // together with lock further down.
    auto *inside = new QPushButton(QStringLiteral("inside"), lock);
    layout->addWidget(outside);
    layout->addWidget(edit);
    layout->addWidget(lock);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy outsideClicks(outside, &QPushButton::clicked);
    QSignalSpy insideClicks(inside, &QPushButton::clicked);

    Utils::TouchEventFilter *filter = Utils::TouchEventFilter::instance();
    filter->setLockWidget(lock);
    QTest::mouseClick(outside, Qt::LeftButton);
    QTest::mouseClick(inside, Qt::LeftButton);
    QTest::keyClicks(edit, QStringLiteral("abc"));
    QCOMPARE(outsideClicks.count(), 0);
    QCOMPARE(insideClicks.count(), 1);
    QCOMPARE(edit->text(), QString());

    // A lock widget that goes away unlocks.
    delete lock;
    // The filter must notice the deletion by itself, since setLockWidget(nullptr) is not called
    // here.
    QVERIFY(!filter->lockWidget());
    QTest::mouseClick(outside, Qt::LeftButton);
    QTest::keyClicks(edit, QStringLiteral("abc"));
    QCOMPARE(outsideClicks.count(), 1);
    QCOMPARE(edit->text(), QStringLiteral("abc"));
}

void tst_UtilsGui::onePulsePerPressWhileVibrationIsOn()
{
    Utils::IHardwareSettings *hardware = m_settings->hardwareSettings();
    QSignalSpy forwarded(Utils::TouchEventFilter::instance(), &Utils::TouchEventFilter::vibrationFeedbackEnabledChanged);
    // Labels ignore presses, which then travel to their parents; this one also
    // ignores touches, which then come again as mouse presses.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(QStringLiteral("label"));
    label->setAttribute(Qt::WA_AcceptTouchEvents);
    layout->addWidget(label);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTouchDevice *touchScreen = QTest::createTouchDevice();

    // The vibrator's "activate" turned into a folder: every pulse shows as a failed write.
    QVERIFY(QFile::remove(vibrator("activate")));
    QVERIFY(QDir().mkpath(vibrator("activate")));
    s_failedPulses = 0;
    s_previousHandler = qInstallMessageHandler(countPulses);

    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(s_failedPulses, 0); // vibration feedback is off

    hardware->setVibrationFeedbackEnabled(true);
    QCOMPARE(forwarded.count(), 1);
    QCOMPARE(forwarded.at(0).at(0).toBool(), true);
    QTest::mouseClick(label, Qt::LeftButton);
    // The press reaches the label and then the window, yet it may give one pulse only.
    QCOMPARE(s_failedPulses, 1);
    // Each touchEvent object sends its points when it is destroyed at the end of the statement, so
    // press and release arrive as two events. The touch and the mouse press made from it count
    // once: 1 becomes 2.
    QTest::touchEvent(&window, touchScreen).press(0, label->geometry().center(), &window);
    QTest::touchEvent(&window, touchScreen).release(0, label->geometry().center(), &window);
    QCOMPARE(s_failedPulses, 2);

    Utils::TouchEventFilter::instance()->setLockWidget(&window);
    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(s_failedPulses, 3); // inside the lock widget
    Utils::TouchEventFilter::instance()->setLockWidget(nullptr);

    // Undone here because the filter and the settings are shared: "activate" stays a folder, and a
    // later click with vibration on would log a failed write.
    qInstallMessageHandler(s_previousHandler);
    hardware->setVibrationFeedbackEnabled(false);
}

void tst_UtilsGui::backlightDimsAfterTheTimeoutAndReturnsOnInput()
{
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    FakeHardware hardware;
    // Works on hardware through the pointer given here, so it has to go before hardware does; the
    // delete at the end of the test sees to that.
    auto *brightness = new Utils::AutoBrightness(&window, &hardware);
    QVERIFY(brightness->isEnabled());
    QCOMPARE(brightness->timeout(), 20 * 60 * 1000);

    brightness->setTimeout(20);
    // The cast gives both sides the same type, as QCOMPARE demands. The macro runs the event loop
    // until the 20 ms timer has acted.
    QTRY_COMPARE(hardware.level, int(Utils::AutoBrightness::DimmedLevel));
    QTest::mouseClick(&window, Qt::LeftButton);
    QCOMPARE(hardware.level, 200);
    QVERIFY(!brightness->isDimmed());

    // Switching off while dimmed brings the level back, and nothing dims any more.
    QTRY_VERIFY(brightness->isDimmed());
    brightness->setEnabled(false);
    QCOMPARE(hardware.level, 200);
    // Past the moment the dimming timer would have fired.
    QVERIFY(TestSupport::waitForTurn(2 * brightness->timeout()));
    QCOMPARE(hardware.level, 200);

    // A level already at or below the dimmed one is left alone.
    hardware.level = 10;
    brightness->setEnabled(true);
    QVERIFY(TestSupport::waitForTurn(2 * brightness->timeout()));
    QCOMPARE(hardware.level, 10);
    QVERIFY(!brightness->isDimmed());

    // Going away while dimmed restores the level.
    hardware.level = 150;
    QTest::mouseClick(&window, Qt::LeftButton);
    QTRY_VERIFY(brightness->isDimmed());
    delete brightness;
    // The level that comes back is the 150 set before this dimming, not the first 200.
    QCOMPARE(hardware.level, 150);
}

void tst_UtilsGui::mousePressEaterSwallowsOnlyMouseButtons()
{
    QPushButton button(QStringLiteral("button"));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy clicks(&button, &QPushButton::clicked);
    Utils::MousePressEater eater;
    button.installEventFilter(&eater);
    QTest::mouseClick(&button, Qt::LeftButton);
    // A double click carries presses of its own besides the double-click event, and these must be
    // swallowed too. The space key still clicks the button, giving the single count below.
    QTest::mouseDClick(&button, Qt::LeftButton);
    QCOMPARE(clicks.count(), 0);
    QTest::keyClick(&button, Qt::Key_Space);
    QCOMPARE(clicks.count(), 1);
}

void tst_UtilsGui::fadingIndicatorShowsOneTextAndGoesAway()
{
    Utils::FadingIndicator::showText(nullptr, QStringLiteral("Ctrl+S")); // no window: nothing
    QWidget window;
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Static timings that hold for later indicators as well, hence the reset at the end of the
    // test.
    Utils::FadingIndicator::setTimings(30, 30);

    Utils::FadingIndicator::showText(&window, QStringLiteral("Ctrl+O"), Utils::FadingIndicator::SmallText);
    Utils::FadingIndicator::showText(&window, QStringLiteral("Ctrl+S"), Utils::FadingIndicator::SmallText);
    // The window has no labels of its own, so the labels found are indicators: the second text
    // must replace the first, not join it.
    const QList<QLabel *> labels = window.findChildren<QLabel *>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first()->text(), QStringLiteral("Ctrl+S"));
    QVERIFY(labels.first()->isVisible());
    QCOMPARE(labels.first()->geometry().center(), window.rect().center());
    QTRY_VERIFY(window.findChildren<QLabel *>().isEmpty());
    Utils::FadingIndicator::setTimings(1000, 500);
}

void tst_UtilsGui::bundledFontsAreFoundInSubfolders()
{
    // The test carries one font file, in a subfolder, and it is damaged.
    QTest::ignoreMessage(QtWarningMsg, "Cannot register the font :/fonts/sub/broken.ttf");
    // The damaged file counts as not loaded, and the warning with its full path shows that the
    // subfolder was searched.
    QCOMPARE(Utils::loadBundledFonts(), 0);
}

QTEST_MAIN(tst_UtilsGui)
#include "tst_utilsgui.moc"
