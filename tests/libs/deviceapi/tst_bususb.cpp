/*
 * Drives the USB side of the device library against an emulated USB front end and checks both the
 * returned status and the control requests that reached the device. Listing and index tests attach
 * bare devices, transfer tests connect a bus through UsbFixture, and tests of complete commands
 * open a device with channels through UsbOpenDevice. A front end is filled and installed before
 * the library is called, and faults are injected after the connection stands, so that opening is
 * not disturbed by them. The evidence comes from the control log, filtered by request code, and
 * from the command records the emulated core took.
 */
#include "emulatorfixture.h"
#include "usbfixture.h"

#include <deviceapi/bus_usb.h>
#include <deviceapi/command_record.h>

#include <QTest>

using namespace dorvik;
using emulator::Fault;
using emulator::UsbAttachment;

namespace {

// Reads one of the texts that lie 30 bytes apart in the identity buffer: product at 0, serial
// number at 30, manufacturer at 60, as openReadsBusInfo checks.
QString IdentityText(const abus &bus, int at)
{
    // The length is capped at 30, so a text that fills its slot without a terminator does not run
    // on into the next one.
    return QString::fromLatin1(reinterpret_cast<const char *>(bus.identity) + at,
                               int(strnlen(reinterpret_cast<const char *>(bus.identity) + at, 30)));
}

// Limits in ini form for the tests that open a complete device. The 2.4 GHz and -20 set in
// openConfiguresAndCloses lie inside both ranges.
const QByteArray kLimits = "[TX_FREQ_FIXED]\nmin=100000\nmax=6000000000\n"
                           "[TX_LEVEL_FIXED]\nmin=-120\nmax=20\n";

} // namespace

// Qt Test runs a slot once for each row of the function with the same name plus _data. Each test
// builds its own emulator objects, so no test depends on the state another one left.
class tst_BusUsb : public QObject
{
    Q_OBJECT
private slots:
    void indexMapsOverBothLists_data();
    void indexMapsOverBothLists();
    void serialNumbers_data();
    void serialNumbers();
    void listingRespectsCapacity();
    void listingKeepsRecordsOfUnopenedDevices();
    void unusableDeviceFailsToOpen_data();
    void unusableDeviceFailsToOpen();
    void openReadsBusInfo_data();
    void openReadsBusInfo();
    void commandIsPaddedTo256Bytes();
    void transactSendsTimeoutAndRestoresIt();
    void resultRules_data();
    void resultRules();
    void refusedCommandIsNotALostLink_data();
    void refusedCommandIsNotALostLink();
    void busFirmwareGoesOutInPages();
    void busFirmwareNeedsABootImage_data();
    void busFirmwareNeedsABootImage();
    void openConfiguresAndCloses();
    void identityIsWrittenOnlyWhenItDiffers();
    void runCommandMovesNothing();
    void noInstrumentWithoutKit();
};

// The index runs through the instrument list first and then through the controller list. With the
// devices attached below, A0 is 0, A1 is 1 and B0 is 2; B1 has foreign ids and is skipped without
// using up a number, so B2 is 3.
void tst_BusUsb::indexMapsOverBothLists_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("serial");
    QTest::newRow("A0") << 0 << "A0";
    QTest::newRow("A1") << 1 << "A1";
    QTest::newRow("B0") << 2 << "B0";
    QTest::newRow("B2 past another product") << 3 << "B2";
    // An empty serial tells the test that no device has this index, so the open itself must fail.
    QTest::newRow("beyond the lists") << 4 << "";
}

// Finds out which device an index selected by looking at the serial number the bus read, since the
// creation ends in an error for every row.
void tst_BusUsb::indexMapsOverBothLists()
{
    QFETCH(int, index);
    QFETCH(QString, serial);
    emulator::UsbFrontEnd usb;
    usb.attach(usbkit::kInstrumentClass, BareDevice("A0", 0x1234, 0x0001));
    usb.attach(usbkit::kInstrumentClass, BareDevice("A1", 0x1234, 0x0002));
    usb.attach(usbkit::kControllerClass, BareDevice("B0"));
    usb.attach(usbkit::kControllerClass, BareDevice("B1", 0x04B4, 0x1003));
    usb.attach(usbkit::kControllerClass, BareDevice("B2"));
    usb.install();

    device_object device;
    const int status = CreateBus(&device, interface_settings{}, uint8_t(index));
    // The bare devices answer no request, so the bus-information query fails after the open.
    QCOMPARE(status, serial.isEmpty() ? int(kUsbOpenFailed) : int(kUsbTransferFailed));
    // The identity texts are read before the bus information is asked for, so the serial number is
    // there although the status reports a failed transfer. For the index beyond the lists it stays
    // empty.
    QCOMPARE(IdentityText(*device.bus, 30), serial);

    device_info items[8] = {};
    uint32_t count = 0;
    QCOMPARE(device.bus->list_devices(items, 8, &count), 0);
    // Five devices are attached, but B1 is left out here as it is in the index. Both views have to
    // agree, or an index taken from a listing would open a different device.
    QCOMPARE(count, 4u);
}

// A serial number is read as a decimal type in the first three characters, a separator, 8 hex
// digits for uid2 and 16 for uid. In the first row these are 122, 00000001 and 000000000000000A,
// which gives 122, 1 and 10; the trailing xx is ignored, and both '-' and '_' pass as separators.
void tst_BusUsb::serialNumbers_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("type");
    QTest::addColumn<quint32>("uid2");
    QTest::addColumn<quint64>("uid");
    QTest::newRow("well-formed") << "122-00000001000000000000000Axx" << 122 << 1u << quint64(10);
    QTest::newRow("as the library writes it") << "132_0000cafe0123456789abcdef" << 132 << 0xCAFEu
                                              << quint64(0x0123456789ABCDEFull);
    // One bad hex digit clears all three fields, including the type that was readable on its own.
    QTest::newRow("non-hex at 5") << "122-0G000001000000000000000Axx" << 0 << 0u << quint64(0);
    // The type stops at the first character that is no decimal digit, so 12A gives 12, and the hex
    // fields are still read.
    QTest::newRow("hex type id") << "12A-00000001000000000000000A" << 12 << 1u << quint64(10);
    QTest::newRow("too short") << "122-0000000100000000" << 0 << 0u << quint64(0);
}

void tst_BusUsb::serialNumbers()
{
    QFETCH(QString, serial);
    QFETCH(int, type);
    QFETCH(quint32, uid2);
    QFETCH(quint64, uid);
    emulator::UsbFrontEnd usb;
    usb.attach(usbkit::kControllerClass, BareDevice(serial));
    usb.install();

    device_info items[2];
    // The fill pattern separates what was written from what was left alone. A serial number that
    // can't be read gives a record with zeros, not one that still holds 0xAB, and the record
    // behind the last device keeps 0xABAB.
    std::memset(items, 0xAB, sizeof items);
    uint32_t count = 0;
    QCOMPARE(device_list_usb(items, &count), 0);
    QCOMPARE(count, 1u);
    QCOMPARE(int(items[0].device_type), type);
    QCOMPARE(items[0].uid2, uid2);
    QCOMPARE(items[0].uid, uid);
    QCOMPARE(items[0].channel_count, uint8_t(1));
    QCOMPARE(items[0].model[0], '\0');
    QCOMPARE(items[1].device_type, uint16_t(0xABAB));
}

// The capacity limits both the records written and the count reported: three devices with room for
// two give a count of 2, not 3. The record past the capacity must keep its fill pattern.
void tst_BusUsb::listingRespectsCapacity()
{
    emulator::UsbFrontEnd usb;
    // The loop number becomes the last digit of the type, giving 120, 121 and 122, so the type in
    // a record shows which device it came from.
    for (int i = 0; i < 3; ++i)
        usb.attach(usbkit::kControllerClass, BareDevice(QString("12%1_00000001000000000000000A").arg(i)));
    usb.install();

    bus_usb bus(0);
    device_info items[3];
    std::memset(items, 0xAB, sizeof items);
    uint32_t count = 99;
    QCOMPARE(bus.list_devices(items, 2, &count), 0);
    QCOMPARE(count, 2u);
    QCOMPARE(items[1].device_type, uint16_t(121));
    QCOMPARE(items[2].device_type, uint16_t(0xABAB));
}

// A device on the instrument list that can't be opened still counts, but its record is not
// written. A caller can recognise such a gap only if it filled the array beforehand, as this test
// does.
void tst_BusUsb::listingKeepsRecordsOfUnopenedDevices()
{
    emulator::UsbFrontEnd usb;
    UsbAttachment busy = BareDevice("122-00000001000000000000000A");
    busy.opens = false;
    usb.attach(usbkit::kInstrumentClass, busy);
    usb.attach(usbkit::kControllerClass, BareDevice("123-00000001000000000000000A"));
    usb.install();

    bus_usb bus(0);
    device_info items[2];
    std::memset(items, 0xAB, sizeof items);
    uint32_t count = 0;
    QCOMPARE(bus.list_devices(items, 2, &count), 0);
    QCOMPARE(count, 2u);
    QCOMPARE(items[0].device_type, uint16_t(0xABAB));
    QCOMPARE(items[1].device_type, uint16_t(123));

    // On the controller list a device that did not open reads no ids, so it takes no part.
    emulator::UsbFrontEnd controllerOnly;
    controllerOnly.attach(usbkit::kControllerClass, busy);
    // The bus made earlier now sees the devices of this front end, so a listing looks at the
    // attached devices anew and keeps nothing from the previous call.
    controllerOnly.install();
    QCOMPARE(bus.list_devices(items, 2, &count), 0);
    QCOMPARE(count, 0u);
}

// Each row breaks one condition for a usable device and leaves the others in order: it must open,
// have more than the control endpoint, and have a bulk IN endpoint.
void tst_BusUsb::unusableDeviceFailsToOpen_data()
{
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("endpoints");
    QTest::addColumn<bool>("bulkIn");
    QTest::newRow("in use") << false << 3 << true;
    QTest::newRow("control endpoint only") << true << 1 << true;
    QTest::newRow("no bulk IN") << true << 2 << false;
}

void tst_BusUsb::unusableDeviceFailsToOpen()
{
    QFETCH(bool, opens);
    QFETCH(int, endpoints);
    QFETCH(bool, bulkIn);
    emulator::InstrumentCore core;
    emulator::UsbFrontEnd usb;
    UsbAttachment a;
    a.core = &core;
    a.opens = opens;
    a.endpoints = endpoints;
    a.bulkIn = bulkIn;
    usb.attach(usbkit::kControllerClass, a);
    usb.install();

    device_object device;
    QCOMPARE(CreateBus(&device, interface_settings{}, 0), int(kUsbOpenFailed));
    // The device is turned down before any control request goes out. This separates the case from
    // indexMapsOverBothLists, where the open succeeds and the first request fails.
    QVERIFY(usb.controlLog().empty());
}

// The link rate is in megabytes per second: 480 Mbit/s divided by 8 is 60 for high speed, and 5000
// divided by 8 is 625 for super speed. The two firmware versions lie on either side of the point
// from which request 0x89 is sent.
void tst_BusUsb::openReadsBusInfo_data()
{
    QTest::addColumn<uint32_t>("speedCode");
    QTest::addColumn<uint32_t>("firmware");
    QTest::addColumn<uint32_t>("linkRate");
    QTest::addColumn<bool>("announces");
    QTest::newRow("high speed, older firmware") << 2u << 0x3700u << 60u << false;
    QTest::newRow("super speed, newer firmware") << 3u << 0x3701u << 625u << true;
}

void tst_BusUsb::openReadsBusInfo()
{
    QFETCH(uint32_t, speedCode);
    QFETCH(uint32_t, firmware);
    QFETCH(uint32_t, linkRate);
    QFETCH(bool, announces);
    UsbFixture f;
    // Starting from the emulator's own information keeps the fields that are not under test valid.
    // It has to be set before connect(), because the bus reads it while opening.
    emulator::OpenInfo info = f.core.openInfo();
    info.speedCode = speedCode;
    info.busFirmware = firmware;
    info.release = 0x0207;
    f.core.setOpenInfo(info);

    QCOMPARE(f.connect(), 0);
    const abus &bus = *f.device.bus;
    QCOMPARE(bus.link_speed_code, speedCode);
    QCOMPARE(bus.bus_firmware_version, firmware);
    QCOMPARE(bus.link_rate, linkRate);
    QCOMPARE(bus.device_release, uint16_t(0x0207));
    QCOMPARE(bus.current_timeout, 2000);
    QCOMPARE(bus.second_timeout, 2000);
    QCOMPARE(IdentityText(bus, 0), QString("Signal Generator"));
    QCOMPARE(IdentityText(bus, 30), QString("132_0000cafe0123456789abcdef"));
    QCOMPARE(IdentityText(bus, 60), QString("Manufacturer"));

    // The bus information is fetched once, with a length of 16 in the value field and under the
    // default time-out of 2000 ms.
    const auto busInfo = f.requests(0x82);
    QCOMPARE(busInfo.size(), size_t(1));
    QCOMPARE(busInfo[0].setup.value, uint16_t(16));
    QCOMPARE(busInfo[0].timeoutMs, 2000u);
    // Firmware 0x3700 must not see this request at all, while 0x3701 gets it exactly once.
    QCOMPARE(f.requests(0x89).size(), size_t(announces ? 1 : 0));
}

// A shorter command is sent as a full record: 40 bytes are followed by 216 zeros. The padding
// happens in the transfer, so it shows even though this command is refused.
void tst_BusUsb::commandIsPaddedTo256Bytes()
{
    UsbFixture f;
    QCOMPARE(f.connect(), 0);
    std::vector<uint8_t> bytes(40, 0x5A);
    int32_t length = 40;
    // The emulator refuses the unsealed record, which the device stalls.
    QCOMPARE(f.device.bus->write_command(bytes.data(), &length), int32_t(kUsbStalled));
    const auto sent = f.requests(0x01);
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(sent[0].setup.type, usbkit::RequestType::Class);
    QCOMPARE(sent[0].data.size(), size_t(256));
    QVERIFY(std::all_of(sent[0].data.begin(), sent[0].data.begin() + 40, [](uint8_t b) { return b == 0x5A; }));
    QVERIFY(std::all_of(sent[0].data.begin() + 40, sent[0].data.end(), [](uint8_t b) { return b == 0; }));

    // A sealed record of full length is accepted. The single entry in the core's command list is
    // this one, as the refused bytes above were not taken.
    command_record record(17);
    SealRecord(record);
    length = 256;
    QCOMPARE(f.device.bus->write_command(record.bytes, &length), 0);
    QCOMPARE(length, 256);
    QCOMPARE(f.core.commands().size(), size_t(1));
}

// A query is two control transfers, 0x02 carrying the record and 0x86 fetching the reply. The
// time-out given to the call holds for this query, and the bus's own one is back in force
// afterwards.
void tst_BusUsb::transactSendsTimeoutAndRestoresIt()
{
    UsbFixture f;
    QCOMPARE(f.connect(), 0);
    // A value other than the default 2000 is needed here, or a reset to the default could not be
    // told from a real restore.
    f.device.bus->set_timeout(1500);
    command_record query(137);
    SealRecord(query);
    uint8_t reply[128] = {};
    int32_t requestLength = 256;
    int32_t replyLength = 128;
    QCOMPARE(f.device.bus->transact(query.bytes, &requestLength, reply, &replyLength, 70000), 0);
    QCOMPARE(requestLength, 256);
    QCOMPARE(replyLength, 128);
    QCOMPARE(LoadLe<uint16_t>(reply + 8), uint16_t(132));
    QCOMPARE(f.device.bus->current_timeout, 1500);

    const auto request = f.requests(0x02);
    QCOMPARE(request.size(), size_t(1));
    // The value field has 16 bits, so 70000 arrives as 70000 - 65536 = 4464, while the host waits
    // the full 70000 ms. The index field announces the length of the reply.
    QCOMPARE(request[0].setup.value, uint16_t(4464));
    QCOMPARE(request[0].setup.index, uint16_t(128));
    QCOMPARE(request[0].timeoutMs, 70000u);
    const auto answer = f.requests(0x86);
    QCOMPARE(answer.size(), size_t(1));
    QCOMPARE(answer[0].setup.direction, usbkit::Direction::In);
    QCOMPARE(answer[0].setup.value, uint16_t(128));
    QCOMPARE(answer[0].setup.index, uint16_t(1));

    // A further command shows that the restored time-out is also used on the wire and is not just
    // stored in the field.
    int32_t length = 256;
    f.device.bus->write_command(query.bytes, &length);
    QCOMPARE(f.requests(0x01).back().timeoutMs, 1500u);
}

// The same fault means different things to different operations. A time-out is a failed transfer
// for a query but "not ready" for a stream, and a refusal is reported as a stall by write_command
// but as a failed transfer by the others.
void tst_BusUsb::resultRules_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("query not ready") << "transact" << int(Fault::NotReady) << 0 << int(kUsbNotReady);
    QTest::newRow("query flagged, then not ready") << "transact" << int(Fault::NotReady) << 1 << int(kUsbNotReady);
    QTest::newRow("query times out") << "transact" << int(Fault::Drop) << 0 << int(kUsbTransferFailed);
    QTest::newRow("query reply empty") << "transact" << int(Fault::Short) << 0 << int(kUsbTransferFailed);
    QTest::newRow("query refused") << "transact" << int(Fault::FailStatus) << 1 << int(kUsbTransferFailed);
    QTest::newRow("reply not ready") << "read_reply" << int(Fault::NotReady) << 0 << int(kUsbNotReady);
    QTest::newRow("reply stalls") << "read_reply" << int(Fault::FailStatus) << 1 << int(kUsbTransferFailed);
    QTest::newRow("command stalls") << "write_command" << int(Fault::FailStatus) << 1 << int(kUsbStalled);
    QTest::newRow("device unplugged") << "write_command" << int(Fault::Cut) << 0 << int(kUsbTransferFailed);
    QTest::newRow("stream times out") << "write_stream" << int(Fault::Drop) << 0 << int(kUsbNotReady);
    QTest::newRow("stream fails") << "write_stream" << int(Fault::FailStatus) << 1 << int(kUsbTransferFailed);
    // A stream that is cut short is no error: the call returns 0 and reports the bytes that went
    // out, here 100 of the 1000 offered.
    QTest::newRow("short stream") << "write_stream" << int(Fault::Short) << 100 << 0;
    QTest::newRow("pipe reset fails") << "reset_stream" << int(Fault::ResetFails) << 0 << int(kUsbResetFailed);
    QTest::newRow("stream reset refused") << "reset_stream" << int(Fault::FailStatus) << 1 << int(kUsbTransferFailed);
    QTest::newRow("request 10 refused") << "request10" << int(Fault::FailStatus) << 1 << int(kUsbTransferFailed);
}

// Runs one operation with a fault aimed at its request code. The connection and the pending read
// come before the fault, so that neither of them uses it up.
void tst_BusUsb::resultRules()
{
    QFETCH(QString, operation);
    QFETCH(int, kind);
    QFETCH(int, value);
    QFETCH(int, expected);
    UsbFixture f;
    QCOMPARE(f.connect(), 0);
    abus &bus = *f.device.bus;

    // A table read is pending, so a reply read has something to answer.
    command_record read(91);
    SealRecord(read);
    int32_t length = 256;
    QCOMPARE(bus.write_command(read.bytes, &length), 0);

    // Ties the operation names of the table to the emulator's request codes. at() throws on a name
    // that is missing here, so a misspelt row can't pass unnoticed.
    const std::map<QString, uint32_t> opcodes = {
        {"transact", emulator::kOpTransact},       {"read_reply", emulator::kOpReadReply},
        {"write_command", emulator::kOpWriteCommand}, {"write_stream", emulator::kOpWriteStream},
        {"reset_stream", emulator::kOpResetStream}, {"request10", emulator::kOpRequest10}};
    Fault fault;
    fault.kind = Fault::Kind(kind);
    fault.opcode = opcodes.at(operation);
    fault.value = value;
    f.core.injectFault(fault);

    command_record record(137);
    SealRecord(record);
    uint8_t buffer[1024] = {};
    int32_t requestLength = 256;
    // In and out length for the chosen operation: 128 for a query reply, 256 for a table reply and
    // 1000 for a stream. The two operations without data don't use it.
    int32_t size = operation == "transact" ? 128 : operation == "read_reply" ? 256 : 1000;
    int32_t status = 0;
    // The query gets 1000 ms, unlike the bus's 2000, so the check at the end would notice a
    // time-out that a failed query left behind.
    if (operation == "transact")
        status = bus.transact(record.bytes, &requestLength, buffer, &size, 1000);
    else if (operation == "read_reply")
        status = bus.read_reply(buffer, &size);
    else if (operation == "write_command")
        status = bus.write_command(record.bytes, &requestLength);
    else if (operation == "write_stream")
        status = bus.write_stream(buffer, &size);
    else if (operation == "reset_stream")
        status = bus.reset_stream();
    else
        status = bus.request10();
    QCOMPARE(status, expected);
    if (operation == "write_stream" && kind == int(Fault::Short))
        QCOMPARE(size, value);
    // No operation leaves the time-out changed.
    QCOMPARE(bus.current_timeout, 2000);
}

// The instrument's refusal of a command reads the same over either bus, and the link
// stays; an instrument that has gone is a lost link.
void tst_BusUsb::refusedCommandIsNotALostLink_data()
{
    QTest::addColumn<bool>("usb");
    QTest::addColumn<bool>("gone");
    QTest::addColumn<int>("expected");
    QTest::newRow("Ethernet, refused") << false << false << int(DORVIK_BUS_REFUSED);
    QTest::newRow("Ethernet, instrument gone") << false << true << int(DORVIK_BUS_DISCONNECTED);
    QTest::newRow("USB, refused") << true << false << int(DORVIK_BUS_REFUSED);
    QTest::newRow("USB, unplugged") << true << true << int(DORVIK_BUS_DISCONNECTED);
}

void tst_BusUsb::refusedCommandIsNotALostLink()
{
    QFETCH(bool, usb);
    QFETCH(bool, gone);
    QFETCH(int, expected);
    // Just one of the two devices is created. channel and core point into it, so the owner has to
    // live until the last check.
    std::unique_ptr<UsbOpenDevice> overUsb;
    std::unique_ptr<OpenDevice> overEth;
    channel_handle *channel = nullptr;
    emulator::InstrumentCore *core = nullptr;
    if (usb) {
        overUsb = std::make_unique<UsbOpenDevice>(kLimits);
        QCOMPARE(overUsb->open(), 0);
        channel = &overUsb->channels[0];
        core = &overUsb->usb.core;
    } else {
        overEth = std::make_unique<OpenDevice>(kLimits);
        QCOMPARE(overEth->open(), 0);
        channel = &overEth->channels[0];
        core = &overEth->emu.core;
    }
    // The record that tx_config_output sends. The fault is limited to it, so other commands on the
    // link are not hit.
    constexpr uint8_t kOutput = 78;

    if (gone && usb)
        overUsb->usb.usb.detach(*core);
    else if (gone)
        overEth->emu.server.stop();
    else {
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, 1, 67};
        refusal.record = kOutput;
        core->injectFault(refusal);
    }
    QCOMPARE(tx_config_output(channel, 1, 0), expected);
    if (gone)
        return;
    // The instrument takes the command again on the same link.
    QCOMPARE(tx_config_output(channel, 1, 0), 0);
    // The last record 78 is the repeated one, and its byte 42 carries the 1 passed to
    // tx_config_output.
    const auto taken = Records(*core, kOutput);
    QVERIFY(!taken.empty());
    QCOMPARE(int(taken.back()[42]), 1);
}

// The image goes out in chunks of 2048 bytes: 150000 is 73 x 2048 + 496, which makes 74 chunks.
// The value field counts blocks of 64 KiB and the index field is the offset inside the block.
void tst_BusUsb::busFirmwareGoesOutInPages()
{
    UsbFixture f;
    QCOMPARE(f.connect(), 0);
    f.usb.clearControlLog();
    std::vector<uint8_t> image(150000);
    // 7 x i alone repeats every 256 bytes. The added i / 256 makes the 256-byte blocks within 64
    // KiB differ, so a chunk stored at a wrong offset there would not compare equal.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + i / 256);
    // The signature replaces the first two pattern bytes. Without it the image is refused before
    // anything is sent.
    image[0] = 'C';
    image[1] = 'Y';
    QCOMPARE(f.device.bus->write_bus_firmware(image.data(), int32_t(image.size())), 0);

    const auto chunks = f.requests(0xF0);
    QCOMPARE(chunks.size(), size_t(74));
    for (size_t k = 0; k < chunks.size(); ++k) {
        const auto &setup = chunks[k].setup;
        QCOMPARE(setup.type, usbkit::RequestType::Vendor);
        // Chunk 33, for example, starts at byte 67584, which is block 1 with offset 2048. Chunk 73
        // is block 2 with offset 18432 and carries the remaining 496 bytes.
        QCOMPARE(setup.value, uint16_t(k < 32 ? 0 : k < 64 ? 1 : 2));
        QCOMPARE(setup.index, uint16_t((k % 32) * 2048));
        QCOMPARE(chunks[k].data.size(), size_t(k < 73 ? 2048 : 496));
    }
    const auto storage = f.usb.busFirmwareStorage();
    QVERIFY(std::equal(image.begin(), image.end(), storage.begin()));
}

void tst_BusUsb::busFirmwareNeedsABootImage_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("status");
    auto bytes = [](const std::vector<uint8_t> &v) {
        return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
    };
    const int refused = kBusBadFirmwareImage;
    // Half a signature, 'C' followed by a zero, is not enough, even at a plausible length.
    QByteArray unsigned4096(4096, '\0');
    unsigned4096[0] = 'C';
    QTest::newRow("no signature") << unsigned4096 << refused;
    QTest::newRow("erased bytes") << QByteArray(4096, char(0xFF)) << refused;
    QTest::newRow("signature alone") << QByteArray("CY") << refused;
    // The lower limit lies between 255 and 256 bytes and the upper one at 8 x 65536 = 524288. The
    // rows test the last refused and the first accepted length on both sides.
    QTest::newRow("as long as an identity record") << bytes(BusFirmwareImage(255)) << refused;
    QTest::newRow("blank after the signature") << (QByteArray("CY") + QByteArray(4094, char(0xFF))) << refused;
    QTest::newRow("beyond the controller's storage") << bytes(BusFirmwareImage(8 * 65536 + 1)) << refused;
    QTest::newRow("shortest") << bytes(BusFirmwareImage(256)) << 0;
    QTest::newRow("the whole storage") << bytes(BusFirmwareImage(8 * 65536)) << 0;
}

void tst_BusUsb::busFirmwareNeedsABootImage()
{
    QFETCH(QByteArray, image);
    QFETCH(int, status);
    UsbFixture f;
    QCOMPARE(f.connect(), 0);
    f.usb.clearControlLog();
    const auto *data = reinterpret_cast<const uint8_t *>(image.constData());
    QCOMPARE(f.device.bus->write_bus_firmware(data, int32_t(image.size())), int32_t(status));
    // A refused image sends no request at all, and an accepted one at least one. The comparison
    // covers both directions.
    QCOMPARE(f.requests(0xF0).empty(), status != 0);
    const auto storage = f.usb.busFirmwareStorage();
    if (status == 0)
        QVERIFY(std::equal(data, data + image.size(), storage.begin()));
    else
        QVERIFY(std::all_of(storage.begin(), storage.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Follows a device from open to close over USB: the identity and link texts, the records of three
// set-up calls in their order, and the record 52 that closing sends last.
void tst_BusUsb::openConfiguresAndCloses()
{
    UsbOpenDevice d(kLimits);
    QCOMPARE(d.open(), 0);
    QVERIFY(d.handle);
    QCOMPARE(d.info.device_type, uint16_t(132));
    QCOMPARE(d.info.uid, 0x0123456789ABCDEFull);
    QCOMPARE(QString(d.info.bus_version), QString("bus-1.2.3"));
    QCOMPARE(QString(d.info.link), QString("usb-625MB/s"));
    QCOMPARE(d.channels[0].transmit, uint8_t(1));

    // Opening sends commands of its own. They are dropped so that the list below holds just those
    // of the three calls.
    d.usb.core.clearLog();
    QCOMPARE(tx_config_ffm(&d.channels[0], 2.4e9, -20.0f), 0);
    QCOMPARE(tx_config_output(&d.channels[0], 1, 0), 0);
    QCOMPARE(channel_start(&d.channels[0]), 0);
    std::vector<int> ids;
    for (const auto &record : d.usb.core.commands())
        ids.push_back(record[0]);
    QCOMPARE(ids, (std::vector<int>{74, 78, 18}));
    const auto ffm = d.usb.core.commands()[0];
    QCOMPARE(LoadLe<double>(ffm.data() + 16), 2.4e9);

    QCOMPARE(device_close(&d.handle), 0);
    d.handle = nullptr;
    QCOMPARE(d.usb.core.commands().back()[0], uint8_t(52));
}

void tst_BusUsb::identityIsWrittenOnlyWhenItDiffers()
{
    UsbOpenDevice d(kLimits);
    QCOMPARE(d.open(), 0);
    QCOMPARE(d.identityWrites(), 0);
    QCOMPARE(device_close(&d.handle), 0);

    // A controller that still reports another identity gets it rewritten once.
    d.usb.core.setIdentity(132, 0x42, 0x7);
    QCOMPARE(d.open(), 0);
    QCOMPARE(d.identityWrites(), 1);
    const auto written = d.usb.requests(0xF0);
    QCOMPARE(written.size(), size_t(1));
    // Value 1 and index 0xFF00 address byte 65536 + 65280 = 130816 of the controller's storage, by
    // the same scheme as the firmware chunks.
    QCOMPARE(written[0].setup.value, uint16_t(1));
    QCOMPARE(written[0].setup.index, uint16_t(0xFF00));
    QCOMPARE(written[0].data.size(), size_t(100));
    QCOMPARE(device_close(&d.handle), 0);

    // The write counter carries on over reopening. It stays at 1, so the identity written before
    // is found to match now.
    QCOMPARE(d.open(), 0);
    QCOMPARE(d.identityWrites(), 1);
}

// Over USB this call reports success and leaves the caller's length at 16, so the length says
// nothing about received data.
void tst_BusUsb::runCommandMovesNothing()
{
    UsbFixture f;
    QCOMPARE(f.connect(), 0);
    uint8_t reply[16];
    int32_t length = 16;
    QCOMPARE(f.device.bus->run_command(reinterpret_cast<const uint8_t *>("x"), 1, reply, &length), 0);
    QCOMPARE(length, 16);
}

void tst_BusUsb::noInstrumentWithoutKit()
{
    // The libusb kit on a machine without the instrument attached.
    device_handle handle = reinterpret_cast<device_handle>(0x1);
    channel_handle channels[1] = {};
    QCOMPARE(device_open_usb(0, 1, &handle, channels, nullptr), int(DORVIK_BUS_OPEN_FAILED));
    QVERIFY(!handle);
}

// The tests need no event loop, so no application object is created. The moc file is included
// below because the test class with Q_OBJECT is defined in this source file.
QTEST_APPLESS_MAIN(tst_BusUsb)
#include "tst_bususb.moc"
