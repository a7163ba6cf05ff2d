/*
 * Drives the DeviceInfoWidget status bar with device records, real-time statuses and host
 * statuses, then reads the result back from its child labels, found by object name. A device
 * record decides what counts as connected, and the statuses that follow fill in temperature,
 * throughput, GNSS lock and the RLO indicator. Warnings run through a timed queue of their own.
 * Tests that measure geometry or count show events need an exposed window, while the others use
 * isHidden(), which works on a bar that was never shown. The portable layout is chosen when the
 * widget is built, so PortableHost must be created before it.
 */
#include <core/shell/deviceinfowidget.h>

#include <controls/battery.h>
#include <utils/settings.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Core;

namespace {

// The single character for degrees Celsius, not a degree sign followed by a C.
const QString kCelsius = QString(QChar(0x2103));

// Uses different values for the fields, so swapped labels would show. The versions unpack to
// 1.2.3, 2.0.10, 0.0.1 and 255.1.2.
DeviceInfo connectedDevice(quint64 uid = 0xA1)
{
    DeviceInfo info;
    info.connected = true;
    info.DeviceUID = uid;
    info.DeviceUID32 = 0x1234ABCD;
    info.Model = 122;
    info.HardwareVersion = 3;
    info.MFWVersion = 0x00010203;
    info.FFWVersion = 0x0002000A;
    info.BUSVersion = 0x00000001;
    info.EIOVersion = 0x00FF0102;
    info.PhysicalInterface = QStringLiteral("USB");
    info.BusSpeed = 3;
    return info;
}

// Fields not passed here keep their defaults, among them the GNSS lock state and the underrun
// count.
DeviceRealTimeStatus statusWith(double temperature, int warning = 0, quint32 throughput = 0)
{
    DeviceRealTimeStatus status;
    status.connected = true;
    status.temperature = temperature;
    status.warnningCode = warning;
    status.throughputBps = throughput;
    return status;
}

// Counts the show and hide events a widget receives.
struct ShowHideCount : QObject
{
    explicit ShowHideCount(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Adds 1 for a show or a hide and 0 for other events. Counting events also catches a hide
        // that is undone at once, which a look at the final state would miss.
        count += event->type() == QEvent::Show || event->type() == QEvent::Hide;
        return false;
    }
    int count = 0;
};

// A missing label aborts the whole run, so callers can use the result without a null check.
QLabel *label(QWidget *w, const char *name)
{
    auto *l = w->findChild<QLabel *>(QLatin1String(name));
    if (!l)
        qFatal("no label %s", name);
    return l;
}

// The portable host is recognised by its tool on the search path.
class PortableHost
{
public:
    // Puts an executable qdt on the search path and settings files in a temporary folder. The tool
    // only fails when run; its presence is what selects the layout.
    PortableHost()
    {
        const QString tool = m_dir.filePath(QStringLiteral("qdt"));
        QFile file(tool);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\nexit 1\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Kept so that the destructor can restore it; otherwise later tests in this process would
        // get the portable layout too.
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_path);
        m_settings = std::make_unique<Utils::Settings>(m_dir.filePath(QStringLiteral("settings.ini")),
                                                       m_dir.filePath(QStringLiteral("sys")));
    }
    ~PortableHost()
    {
        // The settings are released while their folder still exists.
        m_settings.reset();
        qputenv("PATH", m_path);
    }

private:
    // Declared first and so destroyed last, after the settings that point into it.
    QTemporaryDir m_dir;
    QByteArray m_path;
    std::unique_ptr<Utils::Settings> m_settings;
};

} // namespace

class tst_DeviceInfoWidget : public QObject
{
    Q_OBJECT

private slots:
    void parseVersion_data();
    void parseVersion();
    void copyText_data();
    void copyText();
    void identityLabels();
    void interfaceText_data();
    void interfaceText();
    void transitionalStateHidesTheIndicators();
    void gnssIndicatorFollowsTheLinkOnly();
    void notRespondingKeepsTheLinkInSight_data();
    void notRespondingKeepsTheLinkInSight();
    void warningQueueRotates();
    void warningQueueDrainsWithoutLoop();
    void warningIsElided();
    void temperatureText_data();
    void temperatureText();
    void temperatureWidthGrowsAtOnceShrinksByMoreThanADigit();
    void lockOutIndicator();
    void throughput();
    void compactModeHidesTheIdentity();
    void portableHostTemperatureAlternates();
    void portableHostBattery_data();
    void portableHostBattery();
};

void tst_DeviceInfoWidget::parseVersion_data()
{
    QTest::addColumn<uint>("word");
    QTest::addColumn<QString>("text");
    QTest::newRow("bytes 0 1 2 3") << 0x00010203u << "1.2.3";
    QTest::newRow("bytes 0 1 2 10") << 0x0001020Au << "1.2.10";
    // A major number above 255 shows that the upper 16 bits are read as one value: taking a single
    // byte of 0x1234 would give 52 and not 4660.
    QTest::newRow("upper 16 bits 4660") << ((4660u << 16) | (86u << 8) | 120u) << "4660.86.120";
    QTest::newRow("zero") << 0u << "0.0.0";
    QTest::newRow("all ones") << 0xFFFFFFFFu << "65535.255.255";
}

void tst_DeviceInfoWidget::parseVersion()
{
    QFETCH(uint, word);
    QFETCH(QString, text);
    QCOMPARE(DeviceInfoWidget::parseVersion(word), text);
}

void tst_DeviceInfoWidget::copyText_data()
{
    QTest::addColumn<DeviceInfo>("info");
    QTest::addColumn<QString>("text");
    // A default record still produces all ten fields, with zero values and no empty identity.
    QTest::newRow("UID 0, disconnected")
        << DeviceInfo()
        << "UID64:0X0000000000000000\tUID32:0X00000000\tMODEL:0(0)\tHCD:0.0.0\tMFW:0.0.0 (0X00000000)\t"
           "FFW:0.0.0 (0X00000000)\tBUS:0.0.0 (0X00000000)\tEIO:0.0.0 (0X00000000)\tAPI:\tGUI:2.7.6.1";
    // The 64-bit UID is padded to 16 digits, so 161 ends in A1. The hardware version is a plain
    // number here, not three parts, and API stays empty because no version was published.
    QTest::newRow("UID 161, connected")
        << connectedDevice(161)
        << "UID64:0X00000000000000A1\tUID32:0X1234ABCD\tMODEL:T52-R0(122)\tHCD:3\tMFW:1.2.3 (0X00010203)\t"
           "FFW:2.0.10 (0X0002000A)\tBUS:0.0.1 (0X00000001)\tEIO:255.1.2 (0X00FF0102)\tAPI:\tGUI:2.7.6.1";
}

void tst_DeviceInfoWidget::copyText()
{
    QFETCH(DeviceInfo, info);
    QFETCH(QString, text);
    DeviceInfoWidget widget;
    widget.updateDeviceInfo(info);
    QCOMPARE(widget.formatCopiedDeviceInfo(), text);
    // Tabs separate the fields, so a tab inside a value would raise the count.
    QCOMPARE(widget.formatCopiedDeviceInfo().split(QLatin1Char('\t')).size(), 10);
}

void tst_DeviceInfoWidget::identityLabels()
{
    DeviceInfoWidget widget;
    QCOMPARE(label(&widget, "guiVersion")->text(), QStringLiteral("2.7.6.1"));
    QLabel *state = label(&widget, "deviceState");
    // Before the first record the bar already counts as disconnected.
    QCOMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("disconnected"));

    widget.updateDeviceInfo(connectedDevice(0xABCDEF1234));
    QCOMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));
    QVERIFY(state->isHidden());
    // Only the leading six of the UID's ten hex digits are shown: 0xABCDEF1234 becomes "abcdef".
    QCOMPARE(label(&widget, "uid")->text(), QStringLiteral("abcdef"));
    QCOMPARE(label(&widget, "model")->text(), QStringLiteral("T52-R0"));
    QCOMPARE(label(&widget, "hardware")->text(), QStringLiteral("3"));
    QCOMPARE(label(&widget, "mfwVersion")->text(), QStringLiteral("1.2.3"));
    QCOMPARE(label(&widget, "ffwVersion")->text(), QStringLiteral("2.0.10"));

    // A blank record must replace the old identity with zero values, so the last device's data
    // does not stay on screen.
    widget.updateDeviceInfo(DeviceInfo());
    QVERIFY(!state->isHidden());
    QCOMPARE(state->text(), QStringLiteral("Disconnected"));
    QCOMPARE(label(&widget, "uid")->text(), QStringLiteral("0"));
    QCOMPARE(label(&widget, "model")->text(), QStringLiteral("0"));
    QCOMPARE(label(&widget, "hardware")->text(), QStringLiteral("0.0.0"));
    QCOMPARE(label(&widget, "mfwVersion")->text(), QStringLiteral("0.0.0"));
}

void tst_DeviceInfoWidget::interfaceText_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("physical");
    QTest::addColumn<quint32>("busSpeed");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("text");
    // A known USB speed is shortened to "U" and its number; speed 0 falls back to the plain name.
    QTest::newRow("USB bus speed 3") << true << "USB" << 3u << "" << "U3";
    QTest::newRow("USB bus speed 0") << true << "USB" << 0u << "" << "USB";
    // Only the part after the colon is shown, here the port. Without a colon the whole display
    // text is used.
    QTest::newRow("ETH with port") << true << "ETH" << 0u << "192.168.1.100:5000" << "ETH 5000";
    QTest::newRow("ETH without colon") << true << "ETH" << 0u << "lab-gen" << "ETH lab-gen";
    QTest::newRow("ETH without display") << true << "ETH" << 0u << "" << "ETH";
    // The space inside the name is dropped.
    QTest::newRow("QSFP") << true << "QS FP" << 0u << "" << "QSFP";
    QTest::newRow("other name unchanged") << true << "PCIe" << 0u << "" << "PCIe";
    // The record still names USB at speed 3, but a disconnected device gets no interface text.
    QTest::newRow("disconnected") << false << "USB" << 3u << "" << "";
}

void tst_DeviceInfoWidget::interfaceText()
{
    QFETCH(bool, connected);
    QFETCH(QString, physical);
    QFETCH(quint32, busSpeed);
    QFETCH(QString, display);
    QFETCH(QString, text);
    DeviceInfoWidget widget;
    DeviceInfo info = connectedDevice();
    info.connected = connected;
    info.PhysicalInterface = physical;
    info.BusSpeed = busSpeed;
    info.ConnectionDisplay = display;
    widget.updateDeviceInfo(info);
    QLabel *indicator = label(&widget, "interfaceIndicator");
    QCOMPARE(indicator->text(), text);
    QCOMPARE(indicator->isHidden(), text.isEmpty());
    // The GNSS icon shows whenever a device is connected; the separator goes with either.
    QCOMPARE(label(&widget, "gnssIndicator")->isHidden(), !connected);
    QCOMPARE(widget.findChild<QWidget *>(QStringLiteral("line_interface"))->isHidden(), !connected);
}

void tst_DeviceInfoWidget::transitionalStateHidesTheIndicators()
{
    // As the controller shows a connection under way: after the closed device's blank record.
    DeviceInfoWidget widget;
    widget.updateDeviceInfo(connectedDevice());
    // A link with throughput first, so that there is something on screen for the transition to
    // hide.
    widget.updateDeviceRealTimeStatus(statusWith(40, 0, 2000));
    widget.updateDeviceInfo(DeviceInfo());
    // Comes after the blank record on purpose: the new text has to replace the "Disconnected"
    // which that record set.
    widget.setDeviceStateText(QStringLiteral("Connecting ETH 10.0.0.2"));
    QLabel *state = label(&widget, "deviceState");
    QVERIFY(!state->isHidden());
    QCOMPARE(state->text(), QStringLiteral("Connecting ETH 10.0.0.2"));
    QCOMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connecting"));
    QVERIFY(label(&widget, "gnssIndicator")->isHidden());
    QVERIFY(label(&widget, "interfaceIndicator")->isHidden());
    QVERIFY(widget.findChild<QWidget *>(QStringLiteral("line_interface"))->isHidden());
    QVERIFY(label(&widget, "bandwidth")->isHidden());
}

// Through a switch of instruments the GNSS icon is shown exactly while an instrument is
// linked and changes what it shows; the status polls between never show or hide it again.
void tst_DeviceInfoWidget::gnssIndicatorFollowsTheLinkOnly()
{
    DeviceInfoWidget widget;
    widget.resize(1280, 27);
    // Child widgets receive show and hide events only inside a visible window, so the bar must
    // really be on screen.
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QLabel *gnss = label(&widget, "gnssIndicator");
    // Installed after the bar is exposed, so its own first appearance is not counted.
    ShowHideCount shownOrHidden(gnss);
    // Puts the icon's picture and its visibility into one phrase, such as "locked shown". The lock
    // property matters only when there is a pixmap.
    const auto shows = [gnss] {
        const QPixmap pixmap = gnss->pixmap(Qt::ReturnByValue);
        const QString what = pixmap.isNull() ? QStringLiteral("nothing")
                             : gnss->property("gnssLocked").toBool() ? QStringLiteral("locked")
                                                                     : QStringLiteral("unlocked");
        return what + (gnss->isHidden() ? QStringLiteral(" hidden") : QStringLiteral(" shown"));
    };
    QStringList seen;
    widget.updateDeviceInfo(connectedDevice());
    DeviceRealTimeStatus locked = statusWith(40);
    locked.GNSS_LockState = 1;
    widget.updateDeviceRealTimeStatus(locked);
    widget.updateDeviceRealTimeStatus(locked);
    seen << shows();
    // A state text without a new record keeps the icon, since the link is still there, but the old
    // lock no longer holds.
    widget.setDeviceStateText(QStringLiteral("Switching"));
    seen << shows();
    // The blank record ends the link, which removes the picture and hides the icon.
    widget.updateDeviceInfo(DeviceInfo());
    widget.setDeviceStateText(QStringLiteral("Connecting"));
    seen << shows();
    DeviceInfo next = connectedDevice();
    // A different UID makes this another instrument, which must not inherit the first one's lock.
    next.DeviceUID += 1;
    widget.updateDeviceInfo(next);
    // Repeated polls without a lock must neither bring the lock back nor cause show or hide
    // events.
    for (int poll = 0; poll < 3; ++poll)
        widget.updateDeviceRealTimeStatus(statusWith(40));
    seen << shows();
    QCOMPARE(seen, QStringList({"locked shown", "unlocked shown", "nothing hidden", "unlocked shown"}));
    // Shown at the first link, hidden once, shown again: nothing more for the polls.
    QCOMPARE(shownOrHidden.count, 3);
}

void tst_DeviceInfoWidget::notRespondingKeepsTheLinkInSight_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("1280 px") << 1280;
    QTest::newRow("1024 px") << 1024;
}

void tst_DeviceInfoWidget::notRespondingKeepsTheLinkInSight()
{
    QFETCH(int, width);
    DeviceInfoWidget widget;
    // Picks the display mode for the window's width, so both widths are tested with the layout
    // meant for them.
    widget.applyDisplayMode(Internal::responsiveDeviceInfoMode(DeviceInfoDisplayMode::Full, width));
    widget.resize(width, 27);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    DeviceInfo info = connectedDevice();
    info.PhysicalInterface = QStringLiteral("ETH");
    info.ConnectionDisplay = QStringLiteral("192.168.100.200:5000");
    widget.updateDeviceInfo(info);
    widget.updateDeviceRealTimeStatus(statusWith(40));

    // A message of any length, as the controller words it for the open instrument
    // that stopped answering; the polls go on meanwhile.
    QString message = QStringLiteral("Not responding ETH %1").arg(info.ConnectionDisplay);
    // Grows the message until its text alone is wider than the window, so it has to be cut
    // whatever the font.
    while (QFontMetrics(widget.font()).horizontalAdvance(message) < width)
        message += QStringLiteral(" ") + info.ConnectionDisplay;
    widget.setDeviceStateText(message);
    // A poll that arrives after the message must not remove it or hide the indicators.
    widget.updateDeviceRealTimeStatus(statusWith(40));
    // Brings the geometry up to date; otherwise the checks below could measure the layout from
    // before the message.
    widget.layout()->activate();
    QApplication::processEvents();

    QLabel *link = label(&widget, "interfaceIndicator");
    QCOMPARE(link->text(), QStringLiteral("ETH 5000"));
    QLabel *state = label(&widget, "deviceState");
    for (QLabel *shown : {state, link, label(&widget, "gnssIndicator"), label(&widget, "temperature"),
                          label(&widget, "temperature_1")}) {
        QVERIFY2(shown->isVisible(), qPrintable(shown->objectName()));
        // Translated into the bar's coordinates, because a label can count as visible and still
        // lie beyond the edge.
        const QRect inWidget(shown->mapTo(&widget, QPoint()), shown->size());
        QVERIFY2(widget.rect().contains(inWidget), qPrintable(shown->objectName()));
        QVERIFY2(shown->width() > 0, qPrintable(shown->objectName()));
    }
    // The link text gets its full width; only the message may shrink.
    QVERIFY(link->width() >= link->sizeHint().width());
    // The message gives way, whole in its tool tip.
    QCOMPARE(state->text(), message);
    // The label keeps the whole string as its text and is just narrower than that string needs.
    QVERIFY(state->width() < state->sizeHint().width());
    QCOMPARE(state->toolTip(), message);
    // A long message must not raise the minimum width, or it would force the window to grow.
    QVERIFY(widget.minimumSizeHint().width() <= width);

    // Answering again: the connected bar, nothing cut.
    widget.updateDeviceInfo(info);
    QVERIFY(state->isHidden());
    QVERIFY(link->isVisible());
}

void tst_DeviceInfoWidget::warningQueueRotates()
{
    DeviceInfoWidget widget;
    widget.resize(1400, 27);
    widget.show();
    widget.setWarningLoopMode(true);
    // Shortens the rotation from the default 3000 ms so the test stays quick.
    widget.setWarningIntervalMs(40);
    QLabel *warning = label(&widget, "warnningStatus");

    widget.addWarnningMessage(QStringLiteral("A"));
    QCOMPARE(widget.currentWarning(), QStringLiteral("A"));
    QCOMPARE(warning->text(), QStringLiteral(" Warning : A"));
    widget.addWarnningMessage(QStringLiteral("B"));
    // The one on screen and one already queued change nothing.
    widget.addWarnningMessage(QStringLiteral("A"));
    widget.addWarnningMessage(QStringLiteral("B"));
    QCOMPARE(widget.currentWarning(), QStringLiteral("A"));
    // The warning on screen stays in the queue. No event loop runs between the additions, so the
    // 40 ms timer cannot have moved on yet.
    QCOMPARE(widget.warningQueue(), QStringList({"A", "B"}));

    // Waits for B and then for A again, which shows that the rotation wraps around to the start.
    QTRY_COMPARE_WITH_TIMEOUT(widget.currentWarning(), QStringLiteral("B"), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(widget.currentWarning(), QStringLiteral("A"), 2000);

    // Removing the one on screen shows the next at once.
    widget.removeWarnningMessage(QStringLiteral("A"));
    QCOMPARE(widget.currentWarning(), QStringLiteral("B"));
    QCOMPARE(warning->text(), QStringLiteral(" Warning : B"));
    widget.removeWarnningMessage(QStringLiteral("B"));
    QVERIFY(widget.currentWarning().isEmpty());
    QVERIFY(warning->text().isEmpty());

    widget.addWarnningMessage(QStringLiteral("C"));
    // Clears the warning on screen together with those waiting.
    widget.clearWarningQueue();
    QVERIFY(widget.currentWarning().isEmpty());
    QVERIFY(widget.warningQueue().isEmpty());
    QVERIFY(warning->text().isEmpty());
    QCOMPARE(DeviceInfoWidget::kWarningIntervalMs, 3000);
}

void tst_DeviceInfoWidget::warningQueueDrainsWithoutLoop()
{
    DeviceInfoWidget widget;
    // Without loop mode each warning is shown once and then dropped. B stays up for 200 ms, long
    // enough for the polling check below to catch it before it goes as well.
    widget.setWarningIntervalMs(200);
    widget.addWarnningMessage(QStringLiteral("A"));
    widget.addWarnningMessage(QStringLiteral("B"));
    QCOMPARE(widget.currentWarning(), QStringLiteral("A"));
    QTRY_COMPARE_WITH_TIMEOUT(widget.currentWarning(), QStringLiteral("B"), 2000);
    // After the last warning the display goes empty and does not start over with A.
    QTRY_VERIFY_WITH_TIMEOUT(widget.currentWarning().isEmpty(), 2000);
    // Nothing cycles any more: a new text shows at once.
    widget.addWarnningMessage(QStringLiteral("C"));
    QCOMPARE(widget.currentWarning(), QStringLiteral("C"));
}

void tst_DeviceInfoWidget::warningIsElided()
{
    DeviceInfoWidget widget;
    widget.resize(1400, 27);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QLabel *warning = label(&widget, "warnningStatus");
    const QString text = QStringLiteral("External reference clock not locked.");
    const QString full = QStringLiteral(" Warning : ") + text;
    widget.addWarnningMessage(text);
    QCOMPARE(warning->text(), full);
    // The tool tip is set only when something is cut off.
    QVERIFY(warning->toolTip().isEmpty());

    // A narrow label elides at the right and keeps the whole text as tooltip.
    warning->setFixedWidth(warning->fontMetrics().horizontalAdvance(full) / 2);
    // Changes the width by one pixel, since resizing to the same size would send no resize event
    // and the text would not be fitted again.
    widget.resize(1401, 27);
    QTRY_VERIFY(warning->text().endsWith(QChar(0x2026)));
    // Without the ellipsis, the rest must be the untouched beginning of the text.
    QVERIFY(full.startsWith(warning->text().chopped(1)));
    QCOMPARE(warning->toolTip(), full);

    // Narrower than one ellipsis: nothing on screen, all in the tooltip.
    warning->setFixedWidth(1);
    // Back to 1400, again to cause a resize event.
    widget.resize(1400, 27);
    QTRY_VERIFY(warning->text().isEmpty());
    QCOMPARE(warning->toolTip(), full);
}

void tst_DeviceInfoWidget::temperatureText_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<double>("temperature");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("unit");
    // Rounded to one decimal: 42.36 becomes 42.4.
    QTest::newRow("connected, valid") << true << 42.36 << "42.4" << kCelsius;
    QTest::newRow("connected, negative") << true << -5.0 << "-5.0" << kCelsius;
    // Readings of -100 and below mean no temperature. Number and unit then turn into single spaces
    // and not the dash that stands for a missing device.
    QTest::newRow("connected, -100 is none") << true << -100.0 << " " << " ";
    QTest::newRow("connected, below -100") << true << -150.0 << " " << " ";
    // The status itself says connected with 42 degrees, so it is the device record that decides: a
    // dash, with the unit kept.
    QTest::newRow("disconnected") << false << 42.0 << "-" << kCelsius;
}

void tst_DeviceInfoWidget::temperatureText()
{
    QFETCH(bool, connected);
    QFETCH(double, temperature);
    QFETCH(QString, value);
    QFETCH(QString, unit);
    DeviceInfoWidget widget;
    DeviceInfo info = connectedDevice();
    info.connected = connected;
    widget.updateDeviceInfo(info);
    widget.updateDeviceRealTimeStatus(statusWith(temperature));
    QCOMPARE(label(&widget, "temperature")->text(), value);
    QCOMPARE(label(&widget, "temperature_1")->text(), unit);
}

void tst_DeviceInfoWidget::temperatureWidthGrowsAtOnceShrinksByMoreThanADigit()
{
    DeviceInfoWidget widget;
    widget.updateDeviceInfo(connectedDevice());
    QLabel *temperature = label(&widget, "temperature");
    const QFontMetrics metrics(temperature->font());
    // The width reserved for ordinary readings, below which the label does not shrink.
    const int base = temperature->minimumWidth();
    QVERIFY(base > 0);

    widget.updateDeviceRealTimeStatus(statusWith(12345.6));
    // The needed width is the text plus one space.
    const int grown = metrics.horizontalAdvance(QLatin1Char(' ')) + metrics.horizontalAdvance(QStringLiteral("12345.6"));
    QVERIFY(grown > base);
    QCOMPARE(temperature->minimumWidth(), grown);

    // One digit less leaves a surplus of exactly one digit: the label keeps its width.
    widget.updateDeviceRealTimeStatus(statusWith(2345.6));
    // Keeping a surplus of one digit stops the neighbouring labels from jumping when a reading
    // moves between, say, 99.9 and 100.0.
    QCOMPARE(temperature->minimumWidth(), grown);

    // Three digits fewer than 12345.6 is more than the tolerated surplus, so the width falls back
    // to the base.
    widget.updateDeviceRealTimeStatus(statusWith(42.0));
    QCOMPARE(temperature->minimumWidth(), base);
}

void tst_DeviceInfoWidget::lockOutIndicator()
{
    DeviceInfoWidget widget;
    widget.resize(1400, 27);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.updateDeviceInfo(connectedDevice());
    QLabel *rlo = label(&widget, "rloIndicator");

    // The warning code becomes part of the text: 16 gives "RLO16".
    widget.updateDeviceRealTimeStatus(statusWith(40, 16));
    QCOMPARE(rlo->text(), QStringLiteral("RLO16"));
    QVERIFY(!rlo->isHidden());

    // Code 14 does not belong to this indicator, so the number is dropped and the label hides.
    widget.updateDeviceRealTimeStatus(statusWith(40, 14));
    QCOMPARE(rlo->text(), QStringLiteral("RLO"));
    QVERIFY(rlo->isHidden());

    // Compact mode on the standard layout keeps it hidden.
    widget.applyDisplayMode(DeviceInfoDisplayMode::Compact);
    widget.updateDeviceRealTimeStatus(statusWith(40, 18));
    // The text is updated even while the mode hides it, so returning to full mode shows RLO18
    // without waiting for another status.
    QCOMPARE(rlo->text(), QStringLiteral("RLO18"));
    QVERIFY(rlo->isHidden());
    widget.applyDisplayMode(DeviceInfoDisplayMode::Full);
    QVERIFY(!rlo->isHidden());
}

void tst_DeviceInfoWidget::throughput()
{
    DeviceInfoWidget widget;
    QLabel *bandwidth = label(&widget, "bandwidth");
    widget.updateDeviceInfo(connectedDevice());
    // Units are decimal: 1500000 bytes per second read as 1.5MB/s.
    widget.updateDeviceRealTimeStatus(statusWith(40, 0, 1500000));
    QCOMPARE(bandwidth->text(), QStringLiteral("1.5MB/s"));
    QVERIFY(!bandwidth->isHidden());
    // Blocks of the stream that did not reach the instrument, beside the throughput.
    DeviceRealTimeStatus underrun = statusWith(40, 0, 1500000);
    underrun.underruns = 2;
    widget.updateDeviceRealTimeStatus(underrun);
    QCOMPARE(bandwidth->text(), QStringLiteral("1.5MB/s  Underruns: 2"));
    // No traffic clears the text and hides the label, and does not show a zero rate.
    widget.updateDeviceRealTimeStatus(statusWith(40, 0, 0));
    QVERIFY(bandwidth->text().isEmpty());
    QVERIFY(bandwidth->isHidden());
    // Brings the label back first, so that the hiding below is due to the blank record and not to
    // the zero before it.
    widget.updateDeviceRealTimeStatus(statusWith(40, 0, 2000));
    widget.updateDeviceInfo(DeviceInfo());
    QVERIFY(bandwidth->isHidden());
}

void tst_DeviceInfoWidget::compactModeHidesTheIdentity()
{
    DeviceInfoWidget widget;
    QCOMPARE(widget.displayMode(), DeviceInfoDisplayMode::Full);
    widget.applyDisplayMode(DeviceInfoDisplayMode::Compact);
    QCOMPARE(widget.displayMode(), DeviceInfoDisplayMode::Compact);
    QVERIFY(label(&widget, "warnningStatus")->isHidden());
    // Two levels up is the container that holds the identity labels; the mode hides it as a whole.
    QVERIFY(label(&widget, "guiVersion")->parentWidget()->parentWidget()->isHidden());
    QVERIFY(!label(&widget, "temperature")->isHidden());

    // Streaming in a narrow window: the throughput and the temperature both stay in sight.
    widget.resize(widget.minimumSizeHint().width(), 27);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.updateDeviceInfo(connectedDevice());
    // Gives the longer text "1.05GB/s", a harder case for the narrow bar than a MB/s value.
    widget.updateDeviceRealTimeStatus(statusWith(40, 0, 1050000000));
    QApplication::processEvents();
    widget.layout()->activate();
    QLabel *bandwidth = label(&widget, "bandwidth");
    QCOMPARE(bandwidth->text(), QStringLiteral("1.05GB/s"));
    QVERIFY(bandwidth->isVisible());
    for (QLabel *shown : {bandwidth, label(&widget, "temperature"), label(&widget, "temperature_1")}) {
        const QRect inWidget(shown->mapTo(&widget, QPoint()), shown->size());
        QVERIFY2(widget.rect().contains(inWidget), qPrintable(shown->objectName()));
    }
    // The bar must not ask for more width once the throughput appears.
    QVERIFY(widget.minimumSizeHint().width() <= widget.width());

    widget.applyDisplayMode(DeviceInfoDisplayMode::Full);
    QVERIFY(!label(&widget, "warnningStatus")->isHidden());
    QVERIFY(!label(&widget, "guiVersion")->parentWidget()->parentWidget()->isHidden());
}

void tst_DeviceInfoWidget::portableHostTemperatureAlternates()
{
    // Must come before the widget, which looks for the tool when it is built.
    PortableHost portable;
    DeviceInfoWidget widget;
    QVERIFY(widget.isPortableHostLayout());
    // This layout has no such labels at all; they are absent, not hidden, so code that looks them
    // up must cope with null.
    QVERIFY(!widget.findChild<QLabel *>(QStringLiteral("model")));
    QVERIFY(!widget.findChild<QLabel *>(QStringLiteral("hardware")));
    QLabel *temperature = label(&widget, "temperature");
    QCOMPARE(temperature->text(), QStringLiteral("-"));
    QVERIFY(label(&widget, "temperature_1")->text().isEmpty());
    // The copy text stands in for the labels this layout lacks.
    QVERIFY(widget.formatCopiedDeviceInfo().contains(QStringLiteral("\tHCD:0.0.0\t")));

    widget.setTemperatureToggleIntervalMs(20);
    widget.updateDeviceInfo(connectedDevice());
    widget.updateDeviceRealTimeStatus(statusWith(41.0));
    // With only the device's temperature known there is nothing to alternate with, so "RFU" is
    // shown at once.
    QCOMPARE(temperature->text(), QStringLiteral("RFU 41.0"));
    QCOMPARE(label(&widget, "temperature_1")->text(), kCelsius);

    PlatformRuntimeStatus host;
    host.cpuTemperatureValid = true;
    host.cpuTemperatureCelsius = 55.5;
    widget.updatePlatformRuntimeStatus(host);
    // Both sources are valid now, so the label switches every 20 ms. Waiting for CPU and then for
    // RFU covers both directions.
    QTRY_COMPARE_WITH_TIMEOUT(temperature->text(), QStringLiteral("CPU 55.5"), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(temperature->text(), QStringLiteral("RFU 41.0"), 2000);

    // The device going away leaves the CPU only.
    widget.updateDeviceInfo(DeviceInfo());
    // Checked without waiting: losing one source takes effect at once, not at the next switch.
    QCOMPARE(temperature->text(), QStringLiteral("CPU 55.5"));
    host.cpuTemperatureValid = false;
    widget.updatePlatformRuntimeStatus(host);
    // With neither source left the label returns to its initial dash, and the unit disappears too.
    QCOMPARE(temperature->text(), QStringLiteral("-"));
    QVERIFY(label(&widget, "temperature_1")->text().isEmpty());
}

void tst_DeviceInfoWidget::portableHostBattery_data()
{
    QTest::addColumn<bool>("percentValid");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("lifetimeValid");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("percentText");
    QTest::addColumn<int>("gauge");
    QTest::addColumn<QString>("stateText");
    // States are 3 for full, 2 for charging, 1 for discharging and 0 for unknown. Only a
    // discharging battery shows the remaining minutes, or "--" when there is no estimate.
    QTest::newRow("full") << true << 100 << 3 << false << 0 << "100%" << 100 << "Full";
    QTest::newRow("charging") << true << 64 << 2 << false << 0 << "64%" << 64 << "Charging";
    QTest::newRow("discharging, 95 min") << true << 80 << 1 << true << 95 << "80%" << 80 << "95 min";
    QTest::newRow("discharging, no estimate") << true << 80 << 1 << false << 0 << "80%" << 80 << "--";
    // Without a valid percentage the text is "--" and the gauge goes to 0.
    QTest::newRow("unknown") << false << 0 << 0 << false << 0 << "--" << 0 << "--";
}

void tst_DeviceInfoWidget::portableHostBattery()
{
    QFETCH(bool, percentValid);
    QFETCH(int, percent);
    QFETCH(int, state);
    QFETCH(bool, lifetimeValid);
    QFETCH(int, minutes);
    QFETCH(QString, percentText);
    QFETCH(int, gauge);
    QFETCH(QString, stateText);

    PortableHost portable;
    DeviceInfoWidget widget;
    auto *battery = widget.findChild<Controls::Battery *>();
    QVERIFY(battery);
    // Even in the portable layout the battery group starts hidden, until it is switched on
    // explicitly.
    QVERIFY(battery->parentWidget()->isHidden());
    widget.setOmxBatteryVisible(true);
    QVERIFY(!battery->parentWidget()->isHidden());

    PlatformRuntimeStatus status;
    status.batteryPercentValid = percentValid;
    status.batteryPercent = quint8(percent);
    status.batteryState = quint8(state);
    status.batteryLifetimeValid = lifetimeValid;
    status.batteryLifetimeMinutes = minutes;
    widget.updatePlatformRuntimeStatus(status);
    QCOMPARE(label(&widget, "batteryPercent")->text(), percentText);
    QCOMPARE(battery->value(), gauge);
    QCOMPARE(label(&widget, "batteryStatus")->text(), stateText);
}

QTEST_MAIN(tst_DeviceInfoWidget)
#include "tst_deviceinfowidget.moc"
