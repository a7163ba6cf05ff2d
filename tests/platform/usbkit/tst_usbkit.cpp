/*
 * Checks the text-to-id parser with a table of inputs, and checks that a device made for a made-up
 * class GUID reports failure through its return values.
 */
#include <usbkit/libusbkit.h>

#include <QTest>

using usbkit::UsbId;

// Lets QVariant carry the vector, which the "ids" column and its QFETCH need.
Q_DECLARE_METATYPE(std::vector<UsbId>)

class tst_UsbKit : public QObject
{
    Q_OBJECT
private slots:
    void parsesIdSetting_data();
    void parsesIdSetting();
    void unknownClassListsNothing();
};

void tst_UsbKit::parsesIdSetting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::vector<UsbId>>("ids");
    QTest::newRow("empty") << "" << std::vector<UsbId>{};
    QTest::newRow("one") << "04b4:00F0" << std::vector<UsbId>{{0x04B4, 0x00F0}};
    QTest::newRow("commas and spaces") << "1:2, abcd:ef01" << std::vector<UsbId>{{1, 2}, {0xABCD, 0xEF01}};
    // Only 7:8 survives: the rest have five digits, non-hex letters, an empty half or a third
    // part.
    QTest::newRow("malformed skipped") << "12345:1,zz:1,1:,:1,1:2:3,7:8" << std::vector<UsbId>{{7, 8}};
}

void tst_UsbKit::parsesIdSetting()
{
    QFETCH(QString, text);
    QFETCH(std::vector<UsbId>, ids);
    QVERIFY(usbkit::ParseUsbIds(text.toStdString()) == ids);
}

void tst_UsbKit::unknownClassListsNothing()
{
    const auto device = usbkit::CurrentKit().makeDevice(usbkit::Guid{1, 2, 3, {4}});
    QCOMPARE(device->deviceCount(), 0);
    QVERIFY(!device->open(0));
    QVERIFY(!device->handleValid());
    // No device was opened, so the transfer must report ok as false.
    QCOMPARE(device->control({}, nullptr, 0).ok, false);
}

QTEST_APPLESS_MAIN(tst_UsbKit)
#include "tst_usbkit.moc"
