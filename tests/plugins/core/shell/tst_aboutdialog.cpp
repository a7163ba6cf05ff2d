/*
 * Feeds AboutDialog through the channels it listens to, device data published as PropertyManager
 * properties and status signals emitted by DeviceManager, and checks its labels, its copied text
 * and its debug-only power rows. The dialog takes in the published data when it is shown, so tests
 * publish first and call show() afterwards. A new CoreServicesFixture is made before each test and
 * destroyed after it. Dialogs are locals of the test functions, so they are gone before cleanup()
 * takes the services away.
 */
#include "coreservicesfixture.h"

#include <core/devicemanager/devicemanager.h>
#include <core/shell/aboutdialog.h>
#include <core/shell/deviceinfowidget.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>

#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Core;

namespace {

// A connected device whose fields all have known texts. The versions hold a 16-bit major number
// above two bytes: 4660, 86 and 120 pack into 0x12345678, and the last byte 0x0A of the bus
// version must print as 10.
DeviceInfo device161()
{
    DeviceInfo info;
    info.connected = true;
    info.DeviceUID = 161;
    info.DeviceUID32 = 0xBEEF;
    info.Model = 132;
    info.HardwareVersion = 7;
    info.MFWVersion = 0x00010203;
    info.FFWVersion = (4660u << 16) | (86u << 8) | 120u;
    info.BUSVersion = 0x0001020A;
    info.EIOVersion = 0;
    return info;
}

// The property must already exist, so the core services have to be up. A failed check leaves only
// this helper, not the calling test.
void publish(const char *name, const QVariant &value)
{
    PropertySystem::IProperty *property = PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name));
    QVERIFY(property);
    property->setValue(value);
}

QString text(QWidget *dialog, const char *name)
{
    auto *label = dialog->findChild<QLabel *>(QLatin1String(name));
    // A missing label yields a marker with its name, so the comparison fails readably instead of
    // crashing on a null pointer.
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// The dialog uses a status only if its UID stamp matches the device on show. The readings multiply
// to 6.000 W for RF and 2.550 W for USB.
DeviceRealTimeStatus supplyStatus(quint64 uid)
{
    DeviceRealTimeStatus status;
    status.connected = true;
    status.uidStamp = uid;
    status.rfVoltage = 5.0;
    status.rfCurrent = 1.2;
    status.usbVoltage = 5.1;
    status.usbCurrent = 0.5;
    return status;
}

} // namespace

class tst_AboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showsTheDeviceAndCopiesIt();
    void withoutADeviceShowsDashes();
    void debugRowsFollowTheSettings_data();
    void debugRowsFollowTheSettings();
    void powerRows_data();
    void powerRows();
    void formatPowerReading();

private:
    QString settingsFile(bool debug);
    std::unique_ptr<CoreTest::CoreServicesFixture> m_core;
    QTemporaryDir m_dir;
};

void tst_AboutDialog::init()
{
    m_core = std::make_unique<CoreTest::CoreServicesFixture>();
}

void tst_AboutDialog::cleanup()
{
    m_core.reset();
}

QString tst_AboutDialog::settingsFile(bool debug)
{
    // The folder is shared by the tests in this class, so each flag gets its own file and a stored
    // debug setting cannot leak into a test that wants it off.
    const QString path = m_dir.filePath(debug ? QStringLiteral("debug.ini") : QStringLiteral("plain.ini"));
    // QSettings writes its changes when it is destroyed, so the file is complete by the time the
    // caller gets the path. Without debug the key is simply absent.
    QSettings settings(path, QSettings::IniFormat);
    if (debug)
        settings.setValue(QStringLiteral("Debug/DebugMode"), true);
    return path;
}

void tst_AboutDialog::showsTheDeviceAndCopiesIt()
{
    AboutDialog dialog(settingsFile(false));
    QCOMPARE(dialog.title(), QStringLiteral("About"));
    QCOMPARE(text(&dialog, "gui"), QStringLiteral("2.7.6.1"));
    QCOMPARE(text(&dialog, "api"), QStringLiteral("0.0.0"));
    // Nothing read before the first show.
    QVERIFY(dialog.copyText().endsWith(QStringLiteral("\tAPI:\tGUI:2.7.6.1")));

    // The variant has to hold exactly a QSharedPointer<DeviceInfo>; a plain DeviceInfo would be a
    // different type to whoever unpacks it.
    publish("DeviceInfo", QVariant::fromValue(QSharedPointer<DeviceInfo>::create(device161())));
    publish("DeviceApiVersion", QStringLiteral("3.1.4"));
    dialog.show();
    QCOMPARE(text(&dialog, "deviceModel"), QStringLiteral("K37-R1"));
    // Labels show the UID as short lower-case hex, 161 as "a1", while the copied text below pads
    // it to 16 upper-case digits.
    QCOMPARE(text(&dialog, "uid"), QStringLiteral("a1"));
    QCOMPARE(text(&dialog, "uid32"), QStringLiteral("beef"));
    QCOMPARE(text(&dialog, "hcd"), QStringLiteral("7"));
    QCOMPARE(text(&dialog, "api"), QStringLiteral("3.1.4"));
    QCOMPARE(text(&dialog, "mcu"), QStringLiteral("1.2.3"));
    QCOMPARE(text(&dialog, "fpga"), QStringLiteral("4660.86.120"));
    QCOMPARE(text(&dialog, "bus"), QStringLiteral("1.2.10"));
    QCOMPARE(text(&dialog, "eio"), QStringLiteral("0.0.0"));

    const QString copied = dialog.copyText();
    QCOMPARE(copied,
             QStringLiteral("UID64:0X00000000000000A1\tUID32:0X0000BEEF\tMODEL:K37-R1(132)\tHCD:7\t"
                            "MFW:1.2.3 (0X00010203)\tFFW:4660.86.120 (0X12345678)\tBUS:1.2.10 (0X0001020A)\t"
                            "EIO:0.0.0 (0X00000000)\tAPI:3.1.4\tGUI:2.7.6.1"));
    // The status bar's copy of the same device carries the same ten fields.
    DeviceInfoWidget bar;
    bar.updateDeviceInfo(device161());
    const QStringList barFields = bar.formatCopiedDeviceInfo().split(QLatin1Char('\t'));
    const QStringList dialogFields = copied.split(QLatin1Char('\t'));
    QCOMPARE(barFields.size(), 10);
    // The bar was given only the DeviceInfo, so its API field has to come from the version
    // published above.
    QCOMPARE(barFields, dialogFields);

    QVERIFY(dialog.findChild<QWidget *>(QStringLiteral("AboutDialog"))->minimumWidth() >= 300);
    QVERIFY(dialog.width() >= dialog.minimumWidth());
}

void tst_AboutDialog::withoutADeviceShowsDashes()
{
    AboutDialog dialog(settingsFile(true));
    DeviceInfo closed = device161();
    // The record keeps its identity and versions; only the flag says that the device is gone.
    closed.connected = false;
    publish("DeviceInfo", QVariant::fromValue(QSharedPointer<DeviceInfo>::create(closed)));
    dialog.show();
    // The labels follow the connected flag and not the values, which are still filled in.
    for (const char *name : {"deviceModel", "uid", "uid32", "hcd", "fpga", "mcu", "bus", "eio"})
        QCOMPARE(text(&dialog, name), QStringLiteral("-"));
    QCOMPARE(text(&dialog, "RFPwrValueLabel"), QStringLiteral("--"));
    // The copy still carries what was read, with the label's dash for the hardware.
    QVERIFY(dialog.copyText().startsWith(QStringLiteral("UID64:0X00000000000000A1\tUID32:0X0000BEEF\t")));
    QVERIFY(dialog.copyText().contains(QStringLiteral("\tHCD:-\t")));
}

void tst_AboutDialog::debugRowsFollowTheSettings_data()
{
    QTest::addColumn<bool>("debug");
    QTest::newRow("debug off") << false;
    QTest::newRow("debug on") << true;
}

void tst_AboutDialog::debugRowsFollowTheSettings()
{
    QFETCH(bool, debug);
    AboutDialog dialog(settingsFile(debug));
    QCOMPARE(dialog.debugMode(), debug);
    // isHidden() reports the explicit flag. The dialog has not been shown yet, so isVisible()
    // would be false with debug on as well.
    for (const char *name : {"RFPwrlabel", "USBPwrLabel", "RFPwrValueLabel", "USBPwrValueLabel"})
        QCOMPARE(dialog.findChild<QLabel *>(QLatin1String(name))->isHidden(), !debug);
    // A settings file that does not exist means debug mode is off.
    QVERIFY(!AboutDialog::isDebugModeEnabled(m_dir.filePath(QStringLiteral("absent.ini"))));

    // Hidden rows still count: the content is as wide either way.
    dialog.show();
    auto *power = dialog.findChild<QLabel *>(QStringLiteral("RFPwrValueLabel"));
    // The value label reserves room for this sample text plus 2 pixels, so changing readings do
    // not resize the dialog.
    const int powerWidth = power->fontMetrics().horizontalAdvance(QStringLiteral("9.999V 9.999A 99.999W")) + 2;
    QCOMPARE(power->minimumWidth(), powerWidth);
    QVERIFY(dialog.findChild<QWidget *>(QStringLiteral("AboutDialog"))->minimumWidth() >= powerWidth + 40);
}

void tst_AboutDialog::powerRows_data()
{
    QTest::addColumn<quint64>("statusUid");
    QTest::addColumn<bool>("statusConnected");
    QTest::addColumn<double>("usbCurrent");
    QTest::addColumn<QString>("rf");
    QTest::addColumn<QString>("usb");
    QTest::newRow("same device") << quint64(161) << true << 0.5 << "5.000V 1.200A 6.000W" << "5.100V 0.500A 2.550W";
    // The status carries UID 162 while the device is 161, so its readings must not be shown as
    // this device's.
    QTest::newRow("foreign UID") << quint64(162) << true << 0.5 << "--" << "--";
    QTest::newRow("status not connected") << quint64(161) << false << 0.5 << "--" << "--";
    // A negative current counts as unknown, and one unknown reading blanks both rows although the
    // RF values are good.
    QTest::newRow("one reading unknown") << quint64(161) << true << -1.0 << "--" << "--";
}

void tst_AboutDialog::powerRows()
{
    QFETCH(quint64, statusUid);
    QFETCH(bool, statusConnected);
    QFETCH(double, usbCurrent);
    QFETCH(QString, rf);
    QFETCH(QString, usb);

    AboutDialog dialog(settingsFile(true));
    publish("DeviceInfo", QVariant::fromValue(QSharedPointer<DeviceInfo>::create(device161())));
    DeviceRealTimeStatus status = supplyStatus(statusUid);
    status.connected = statusConnected;
    status.usbCurrent = usbCurrent;

    // Received while hidden: stored, shown at the next show.
    emit DeviceManager::instance()->deviceRealTimeStatusUpdated(status);
    QCOMPARE(text(&dialog, "RFPwrValueLabel"), QStringLiteral("--"));
    dialog.show();
    QCOMPARE(text(&dialog, "RFPwrValueLabel"), rf);
    QCOMPARE(text(&dialog, "USBPwrValueLabel"), usb);

    // While visible every status reaches the rows.
    emit DeviceManager::instance()->deviceRealTimeStatusUpdated(DeviceRealTimeStatus());
    // A default-constructed status clears the rows. Only the "same device" row has readings on
    // screen at this point, so it is the one that shows the change.
    QCOMPARE(text(&dialog, "RFPwrValueLabel"), QStringLiteral("--"));
}

void tst_AboutDialog::formatPowerReading()
{
    QCOMPARE(AboutDialog::formatPowerReading(5, 1.2), QStringLiteral("5.000V 1.200A 6.000W"));
    QCOMPARE(AboutDialog::parseVersion(0x00010203), QStringLiteral("1.2.3"));
}

// The dialog is a widget, so the test needs a full QApplication.
QTEST_MAIN(tst_AboutDialog)
#include "tst_aboutdialog.moc"
