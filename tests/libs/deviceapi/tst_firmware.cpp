/*
 * Runs whole firmware updates against an emulated USB instrument and checks the returned status,
 * the console text and what the emulated boot code received. A test writes a synthetic image to
 * disk, scripts the boot code or injects a transfer fault if it needs one, then calls the update
 * through UpdateFixture. Scripts and faults have to be in place before that call, because the
 * update runs to its end inside it; the emulator's recorded state is read afterwards. Expected
 * packet counts follow from the payload sizes: 197 bytes for the FPGA, 192 for the root and node
 * MCUs, 196 for the EIO MCU.
 */
#include "capturedoutput.h"
#include "emulatorfixture.h"
#include "usbfixture.h"

#include <deviceapi/firmware.h>

#include <QTest>

#include <cstdio>

using namespace dorvik;
using emulator::BootScript;
using emulator::Fault;

namespace {

// Gives repeatable bytes for a size and seed, so a test can compare what arrived with what it
// wrote. The term i * 31 alone repeats every 256 bytes; i / 251 breaks that, which helps a
// misplaced block show up. With seed 3, byte 0 is 3 and byte 256 is 4 (7936 + 3 + 1, cut to eight
// bits).
QByteArray Pattern(int size, int seed)
{
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 31 + seed + i / 251);
    return bytes;
}

// An image file with a header of header bytes before image.
QString WriteImage(QTemporaryDir &dir, const QString &name, int header, const QByteArray &image)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The filler is neither 0x00 nor 0xFF, so header bytes taken for image would fail the content
    // comparison and would not count as blank. Destroying file at the return flushes and closes it
    // before the caller uses the path.
    file.write(QByteArray(header, '\x5A'));
    file.write(image);
    return path;
}

// One connected instrument per test function or data row, so scripts, faults and console text do
// not carry over. The constructor connects first, which is why fpga() and mcu() can pass
// usb.device straight on.
struct UpdateFixture
{
    UpdateFixture() { QVERIFY(usb.connect() == 0); }

    // The temporary from toLocal8Bit() lives until the end of the full expression, so the pointer
    // stays valid for the whole update.
    int fpga(const QString &path) { return UpdateFpgaFirmware(&usb.device, path.toLocal8Bit().constData(), console.out); }
    int mcu(uint8_t target, const QString &path)
    {
        return UpdateMcuFirmware(&usb.device, target, path.toLocal8Bit().constData(), console.out);
    }

    // Members are built in this order and destroyed in reverse, so the clock is in place before
    // the USB fixture and outlasts it.
    VirtualClock clock;
    QTemporaryDir dir;
    UsbFixture usb;
    CapturedOutput console;
};

// FPGA updates that break off during the transfer end with this text; refused images and failed
// MCU updates end with a "Firmware update failed:" line instead.
const QByteArray kBusError = "Bus Error!. Please restart the hardware and try again!...\n";

} // namespace

// Qt Test runs the private slots in declaration order. A slot with a partner named with _data runs
// once per row of that table, and each QFETCH must use the name and type of its addColumn.
class tst_Firmware : public QObject
{
    Q_OBJECT
private slots:
    void fpgaImage_data();
    void fpgaImage();
    void fpgaGoesOnWithoutReady();
    void fpgaFailures_data();
    void fpgaFailures();
    void mcuPackets_data();
    void mcuPackets();
    void eioPackets();
    void mcuFailures_data();
    void mcuFailures();
    void refusedImages_data();
    void refusedImages();
    void exportsUseFirstUsbInstrument();
};

void tst_Firmware::fpgaImage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("header");
    QTest::addColumn<int>("size");
    // The size printed on the console differs by file kind: a .rpd reports its own length, a flash
    // file the full 0x3C0000 bytes even when it ends early.
    QTest::addColumn<int>("reported");
    QTest::addColumn<char>("fill");
    QTest::newRow("rpd read whole, 0xFF fill") << "fpga.rpd" << 0 << 1000 << 1000 << '\xFF';
    QTest::newRow("jic from its offset, short file") << "fpga.jic" << 0x4000A0 << 1000 << 0x3C0000 << '\0';
}

void tst_Firmware::fpgaImage()
{
    QFETCH(QString, name);
    QFETCH(int, header);
    QFETCH(int, size);
    QFETCH(int, reported);
    QFETCH(char, fill);
    UpdateFixture f;
    const QByteArray content = Pattern(size, 3);
    QCOMPARE(f.fpga(WriteImage(f.dir, name, header, content)), 0);

    const emulator::FpgaState fpga = f.usb.core.fpgaState();
    QVERIFY(fpga.finished);
    // The image is padded to 0x3C0000 = 3932160 bytes before it is cut up: 19960 packets of 197
    // bytes make 3932120, and the last one carries the remaining 40.
    QCOMPARE(fpga.packets, 19961);
    QCOMPARE(fpga.image.size(), size_t(0x3C0000));
    QCOMPARE(int(fpga.packetSizes.front()), 197);
    QCOMPARE(int(fpga.packetSizes.back()), 40);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(fpga.image.data()), size), content);
    // Everything past the file's content must be padding. The cast matters where char is signed:
    // '\xFF' would otherwise be -1 and not equal the byte 255.
    QVERIFY(std::all_of(fpga.image.begin() + size, fpga.image.end(), [fill](uint8_t b) { return b == uint8_t(fill); }));

    const QByteArray text = f.console.text();
    // Progress is a seven-character field, rewritten by seven backspaces. After the first packet
    // it shows 0.01%, since 1 / 19961 is about 0.00501% and rounds up.
    QVERIFY(text.startsWith("Ready to update FPGA firmware, please wait...\n"
                            + QByteArray("Image Size to Update is: ") + QByteArray::number(reported) + " Bytes...\n"
                            + "Image Packets Count is: 19961 Packets...\nBegin RemoteUpdating...\n"
                            + "Application 1 Hardware upgrade in progress...\nErase Flash, please wait...\n"
                            + "Erase completed!\nFirmware Downloading...  0.00%\b\b\b\b\b\b\b  0.01%"));
    QVERIFY(text.endsWith("\b\b\b\b\b\b\b100.00%\nFPGA firmware update completed!\n"));
}

// The wait for the ready answer is bounded and its outcome does not decide the update: after 25
// busy replies and no ready, the image is still sent and the status is 0.
void tst_Firmware::fpgaGoesOnWithoutReady()
{
    UpdateFixture f;
    BootScript script;
    script.busyBeforeReady = 25;
    script.answersReady = false;
    f.usb.core.setBootScript(script);
    QCOMPARE(f.fpga(WriteImage(f.dir, "a.rpd", 0, Pattern(500, 1))), 0);
    QVERIFY(f.usb.core.fpgaState().finished);
}

void tst_Firmware::fpgaFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("status");
    // The failing packet is counted too. refusedPacket is zero-based, so refusing 5 leaves 6
    // packets received, and losing the third packet's confirm leaves 3.
    QTest::addColumn<int>("packets");
    QTest::newRow("erase never done") << "erase" << -8 << 0;
    QTest::newRow("packet refused") << "refused" << -8 << 6;
    QTest::newRow("confirm lost") << "lost" << -8 << 3;
    QTest::newRow("ready poll fails") << "poll" << -8 << 0;
}

void tst_Firmware::fpgaFailures()
{
    QFETCH(QString, failure);
    QFETCH(int, status);
    QFETCH(int, packets);
    UpdateFixture f;
    BootScript script;
    script.erases = failure != "erase";
    script.refusedPacket = failure == "refused" ? 5 : -1;
    f.usb.core.setBootScript(script);
    // A failed transfer while polling ends the update with -8, unlike a ready answer that merely
    // stays away.
    if (failure == "poll")
        f.usb.core.injectFault({Fault::FailStatus, emulator::kOpReadReply, 0, 1, 1});
    if (failure == "lost") // the third packet's confirm record stalls
        f.usb.core.injectFault({Fault::FailStatus, emulator::kOpWriteCommand, 6, 1, 1});

    QCOMPARE(f.fpga(WriteImage(f.dir, "b.rpd", 0, Pattern(1000, 2))), status);
    const emulator::FpgaState fpga = f.usb.core.fpgaState();
    QCOMPARE(fpga.packets, packets);
    QVERIFY(!fpga.finished);
    const QByteArray text = f.console.text();
    // The erase message also ends in "completed!", so that text is accepted in the two rows that
    // fail after the erase.
    QVERIFY(!text.contains("completed!\n") || failure == "refused" || failure == "lost");
    QVERIFY(!text.contains("FPGA firmware update completed!"));
    QVERIFY(text.endsWith(kBusError) || text.endsWith(kBusError + "\n"));
}

void tst_Firmware::mcuPackets_data()
{
    QTest::addColumn<int>("target");
    QTest::newRow("root") << int(kRootMcu);
    QTest::newRow("node") << int(kNodeMcu);
}

void tst_Firmware::mcuPackets()
{
    QFETCH(int, target);
    UpdateFixture f;
    BootScript script;
    script.busyBeforeErased = 3;
    f.usb.core.setBootScript(script);
    // One byte more than two full packets of 192, which forces a third packet holding a single
    // byte.
    const QByteArray image = Pattern(385, 7);
    QCOMPARE(f.mcu(uint8_t(target), WriteImage(f.dir, "mcu.bin", 0x4000, image)), 0);

    const emulator::McuState mcu = f.usb.core.mcuState(uint8_t(target));
    QVERIFY(mcu.started && mcu.erased && mcu.finished);
    QCOMPARE(mcu.dataPackets, 3);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(mcu.image.data()), 385), image);
    // Records: start, erase, three data packets, finish.
    QCOMPARE(mcu.records.size(), size_t(6));
    const command_record start = McuCommandRecord(uint8_t(target), 0x31);
    // The record the instrument received must match, byte for byte, the 256-byte one the library
    // builds for the same target and command.
    QCOMPARE(mcu.records[0], std::vector<uint8_t>(start.bytes, start.bytes + 256));
    QVERIFY(std::all_of(start.bytes + 2, start.bytes + 252, [](uint8_t b) { return b == 0; }));
    // The last four bytes hold the checksum, little-endian, over the 63 four-byte words before it
    // (63 * 4 = 252).
    QCOMPARE(LoadLe<uint32_t>(start.bytes + 252), RecordCrc32(start.bytes, 63));
    const std::vector<uint8_t> &last = mcu.records[4];
    QCOMPARE(last[1], uint8_t(0x35));
    // Payload starts at byte 4. The leftover byte image[384] is 136 (11904 + 7 + 1, cut to eight
    // bits), so it stands out from the zeros that must fill the record up to the checksum.
    QCOMPARE(last[4], uint8_t(image[384]));
    QVERIFY(std::all_of(last.begin() + 5, last.begin() + 252, [](uint8_t b) { return b == 0; }));
    QCOMPARE(mcu.records[5][1], uint8_t(0x33));

    QCOMPARE(f.console.text(), QByteArray("Ready to update MCU firmware, please wait...\n"
                                          "Erase flash, please wait...\nFlash erase complete...\n"
                                          "Updating MCU Firmware...  0.00%\b\b\b\b\b\b\b 33.33%"
                                          "\b\b\b\b\b\b\b 66.67%\b\b\b\b\b\b\b100.00%\n"));
    // The waits run on the virtual clock, so the total is exact. Changing a delay or the number of
    // busy replies before the erase completes can change this figure.
    QCOMPARE(f.clock.elapsed, std::chrono::microseconds(3300000));
}

void tst_Firmware::eioPackets()
{
    UpdateFixture f;
    // Exactly two payloads of 196 bytes, so both data records are full and the received image can
    // be compared without padding.
    const QByteArray image = Pattern(392, 9);
    QCOMPARE(f.mcu(kEioMcu, WriteImage(f.dir, "eio.bin", 0x2800, image)), 0);
    const emulator::McuState eio = f.usb.core.mcuState(kEioMcu);
    QVERIFY(eio.finished);
    // This protocol differs from the root and node one: an opening record numbered 0, then data
    // records numbered from 1 with their length in byte 2, and no separate finish record.
    QCOMPARE(eio.records.size(), size_t(3));
    QCOMPARE(eio.records[0][1], uint8_t(0));
    QCOMPARE(eio.records[1][1], uint8_t(1));
    QCOMPARE(eio.records[2][1], uint8_t(2));
    QCOMPARE(eio.records[1][2], uint8_t(196));
    QCOMPARE(eio.records[2][2], uint8_t(196));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(eio.image.data()), int(eio.image.size())), image);
    QVERIFY(f.console.text().endsWith("Updating EIO Firmware...  0.00%\b\b\b\b\b\b\b 50.00%\b\b\b\b\b\b\b100.00%\n"));
}

void tst_Firmware::mcuFailures_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("size");
    // The status tells the stage: -21 for start or erase, -22 for a data packet, -24 for the
    // finish, -23 for the EIO MCU. A transfer that gets lost gives -8 instead. With 1000 bytes
    // both packet sizes need six data packets.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("data packet refused") << int(kRootMcu) << "refused" << 1000 << -22
                                         << QByteArray("the MCU did not acknowledge data packet 3 of 6");
    QTest::newRow("data packet lost") << int(kNodeMcu) << "lost" << 1000 << -8
                                      << QByteArray("bus error, please restart the hardware and try again");
    QTest::newRow("erase never done") << int(kRootMcu) << "erase" << 1000 << -21
                                      << QByteArray("the MCU did not report its flash erased");
    QTest::newRow("start refused") << int(kRootMcu) << "start" << 1000 << -21
                                   << QByteArray("the MCU did not acknowledge the start");
    QTest::newRow("EIO packet refused") << int(kEioMcu) << "refused" << 1000 << -23
                                        << QByteArray("the EIO MCU did not acknowledge data packet 3 of 6");
    QTest::newRow("finish refused") << int(kNodeMcu) << "finish" << 1000 << -24
                                    << QByteArray("the MCU did not acknowledge the finish");
}

void tst_Firmware::mcuFailures()
{
    QFETCH(int, target);
    QFETCH(QString, failure);
    QFETCH(int, size);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    UpdateFixture f;
    BootScript script;
    script.erases = failure != "erase";
    script.refusedPacket = failure == "refused" ? 2 : -1;
    f.usb.core.setBootScript(script);
    // The third value of a fault is the number of matching transfers let through first. Here 3
    // covers start, erase and data packet 1; the finish case below uses 8, for 2 + 6.
    if (failure == "lost") // start and erase go through, the second data packet times out
        f.usb.core.injectFault({Fault::Drop, emulator::kOpTransact, 3, 1, 0});
    if (failure == "start")
        f.usb.core.injectFault({Fault::FailStatus, emulator::kOpTransact, 0, 1, 1});
    if (failure == "finish") // start, erase and six data packets go through
        f.usb.core.injectFault({Fault::FailStatus, emulator::kOpTransact, 8, 1, 1});

    const int header = target == kEioMcu ? 0x2800 : 0x4000;
    QCOMPARE(f.mcu(uint8_t(target), WriteImage(f.dir, "mcu.bin", header, Pattern(size, 4))), status);
    QVERIFY(!f.usb.core.mcuState(uint8_t(target)).finished);
    QVERIFY(f.console.text().endsWith("Firmware update failed: " + reason + ".\n"));
}

void tst_Firmware::refusedImages_data()
{
    QTest::addColumn<int>("target"); // 0 for the FPGA
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("header");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    const QByteArray blank(1000, '\xFF');
    QTest::newRow("fpga missing") << 0 << "" << 0 << QByteArray() << -20
                                  << QByteArray("the image file cannot be opened");
    QTest::newRow("fpga raw empty") << 0 << "fpga.rpd" << 0 << QByteArray() << -26
                                    << QByteArray("the image file is empty");
    // One byte above the limit of 0x3C0000.
    QTest::newRow("fpga raw oversized")
        << 0 << "fpga.rpd" << 0 << Pattern(0x3C0001, 1) << -26
        << QByteArray("the raw image (.rpd) is larger than the FPGA image of 3932160 bytes");
    QTest::newRow("fpga raw blank") << 0 << "fpga.rpd" << 0 << blank << -26
                                    << QByteArray("the image holds only blank bytes");
    // A file without ".rpd" in its name is a flash file: its image begins at 0x4000A0.
    const QByteArray beforeImage("the flash file ends before its FPGA image, which begins at byte 4194464");
    QTest::newRow("fpga flash file short") << 0 << "fpga.jic" << 0 << Pattern(100, 1) << -26 << beforeImage;
    QTest::newRow("fpga flash file header only") << 0 << "fpga.jic" << 0x4000A0 << QByteArray() << -26 << beforeImage;
    // Zeros count as blank just as 0xFF does, and the check covers the image part alone, since the
    // header filler is not blank.
    QTest::newRow("fpga flash file blank image") << 0 << "fpga.jic" << 0x4000A0 << QByteArray(1000, '\0') << -26
                                                 << QByteArray("the image holds only blank bytes");
    QTest::newRow("root missing") << int(kRootMcu) << "" << 0 << QByteArray() << -20
                                  << QByteArray("the image file cannot be opened");
    QTest::newRow("root empty") << int(kRootMcu) << "root.bin" << 0 << QByteArray() << -26
                                << QByteArray("the image file is empty");
    QTest::newRow("root header only") << int(kRootMcu) << "root.bin" << 0x4000 << QByteArray() << -26
                                      << QByteArray("the file holds no image after its 16384-byte header");
    // 0x3FF6 is ten bytes short of the 16384-byte header and must give the same reason as a file
    // that ends exactly there.
    QTest::newRow("node shorter than header") << int(kNodeMcu) << "node.bin" << 0x3FF6 << QByteArray() << -26
                                              << QByteArray("the file holds no image after its 16384-byte header");
    // The limit applies to the image without its header: 0x1FC001 is one byte over 2080768.
    QTest::newRow("root oversized") << int(kRootMcu) << "root.bin" << 0x4000 << Pattern(0x1FC001, 2) << -26
                                    << QByteArray("the image is larger than the root MCU flash of 2080768 bytes");
    // Header and size would be acceptable here, so the refusal rests on the .rpd name.
    QTest::newRow("root from an FPGA raw image") << int(kRootMcu) << "root.rpd" << 0x4000 << Pattern(1000, 2) << -26
                                                 << QByteArray("a raw FPGA image (.rpd) cannot update an MCU");
    QTest::newRow("node blank") << int(kNodeMcu) << "node.bin" << 0x4000 << blank << -26
                                << QByteArray("the image holds only blank bytes");
    // An EIO image refusal reports -23, where the root and node rows give -26.
    QTest::newRow("EIO header only") << int(kEioMcu) << "eio.bin" << 0x2800 << QByteArray() << -23
                                     << QByteArray("the file holds no image after its 10240-byte header");
}

// A refused image leaves the instrument's flash as it was: no FPGA begin or
// packet and no MCU record reach the boot code, no record goes out at all.
void tst_Firmware::refusedImages()
{
    QFETCH(int, target);
    QFETCH(QString, name);
    QFETCH(int, header);
    QFETCH(QByteArray, image);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    UpdateFixture f;
    // Connecting may have logged requests of its own; clearing the log here makes the empty
    // request lists below speak for the update alone.
    f.usb.usb.clearControlLog();
    // An empty name stands for a missing file: none.bin is not created in the fresh directory.
    const QString path = name.isEmpty() ? f.dir.filePath("none.bin") : WriteImage(f.dir, name, header, image);
    QCOMPARE(target == 0 ? f.fpga(path) : f.mcu(uint8_t(target), path), status);

    const QByteArray text = f.console.text();
    QVERIFY(text.endsWith("Firmware update failed: " + reason + ".\n"));
    QVERIFY(!text.contains("Begin RemoteUpdating") && !text.contains("Erase"));
    const emulator::FpgaState fpga = f.usb.core.fpgaState();
    QVERIFY(!fpga.begun && fpga.packets == 0 && fpga.image.empty());
    for (uint8_t mcu : {kEioMcu, kRootMcu, kNodeMcu})
        QVERIFY(f.usb.core.mcuState(mcu).records.empty());
    QVERIFY(f.usb.requests(0x01).empty());
    QVERIFY(f.usb.requests(0x02).empty());
}

// The exported functions take just a path and find the instrument themselves, so no connect() is
// called here.
void tst_Firmware::exportsUseFirstUsbInstrument()
{
    VirtualClock clock;
    QTemporaryDir dir;
    const QString path = WriteImage(dir, "node.bin", 0x4000, Pattern(200, 5));
    const QByteArray local = path.toLocal8Bit();
    {
        // The inner scope destroys this instrument before the empty front end is installed, so the
        // later calls have nothing to find.
        UsbFixture usb;
        QCOMPARE(device_update_nodemcu_firmware(local.constData()), 0);
        QCOMPARE(usb.core.mcuState(kNodeMcu).dataPackets, 2);
    }
    emulator::UsbFrontEnd nothingAttached;
    nothingAttached.install();
    QCOMPARE(device_update_rootmcu_firmware(local.constData()), -1);
    // As an FPGA flash file these 16584 bytes are far too short, yet the result is -1 and not -26:
    // the missing instrument decides before the image does.
    QCOMPARE(device_update_fpga_firmware(local.constData()), -1);
}

// Runs the tests without creating an application object. The .moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(tst_Firmware)
#include "tst_firmware.moc"
