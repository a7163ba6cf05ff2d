/*
 * Runs the firmware update functions of the device API against an emulated instrument and judges
 * them by the returned status, the text they write and what the emulator logged or stored. The
 * update tests write an image into a temporary directory, call an update function and then read
 * the emulator's state back. Where calls are counted, the log is cleared after connecting, so that
 * the handshake does not count. Waiting is measured on a virtual clock. The later tests cover the
 * launcher's device records, the lock query and the command that has an instrument powered by
 * Ethernet.
 */
#include "capturedoutput.h"
#include "emulatorfixture.h"
#include "rootpackage.h"

#include <deviceapi/bytes.h>
#include <deviceapi/mcuupdate.h>
#include <deviceapi/updaterapi.h>

#include <usbfrontend.h>

#include <QTest>

#include <cstdio>
#include <functional>

using namespace dorvik;

namespace {

// The file behind its skipped front part.
QString WriteImageFile(const QTemporaryDir &dir, const QString &name, const QByteArray &front, const QByteArray &image)
{
    const QString path = dir.filePath(name);
    // There is no explicit close: the QFile destructor closes and flushes the file on return,
    // before the caller hands the path to the updater. The file lives as long as the caller's
    // QTemporaryDir.
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(front + image);
    return path;
}

QByteArray Received(const emulator::McuState &state)
{
    // The bytes are copied, so the result stays usable after the state is gone.
    return QByteArray(reinterpret_cast<const char *>(state.image.data()), int(state.image.size()));
}

// Whole 192-byte packets: the image, then zeros.
bool ArrivedWhole(const QByteArray &received, const QByteArray &image)
{
    // Rounds up to the next multiple of 192: 1000 bytes become 1191 / 192 = 6 packets, so 1152
    // bytes, of which the last 152 must be zero. A size that is already a multiple gets no extra
    // packet.
    const int padded = (image.size() + 191) / 192 * 192;
    return received.size() == padded && received.left(image.size()) == image
           && received.mid(image.size()).count('\0') == padded - image.size();
}

size_t Calls(const emulator::InstrumentCore &core, uint32_t opcode)
{
    // A comparison adds 1 when the opcode matches and 0 otherwise. The count covers what was
    // logged since the last clearLog().
    size_t n = 0;
    for (const auto &entry : core.log())
        n += entry.opcode == opcode;
    return n;
}

// An emulated instrument whose legacy page has room for the model record.
struct RootFixture
{
    RootFixture()
    {
        // A page full of 0xFF counts as blank, so a unified package can have its model record
        // written there. With other content in the record's place the update would be refused
        // instead.
        emu.core.setTable(7, 0, std::vector<uint8_t>(4096, 0xFF));
        QVERIFY(emu.connect() == 0);
        // Drops the calls made while connecting, so the tests see only what the update itself
        // sends.
        emu.core.clearLog();
    }
    int update(uint8_t target, const QString &path, int flag = 0)
    {
        return UpdateMcuFirmwareVersioned(&emu.device, target, path.toLocal8Bit().constData(), flag, output.out);
    }

    // Members are built in this order and destroyed in reverse, so the clock is in place before
    // the emulator starts and is still there when it stops.
    VirtualClock clock;
    EmulatorFixture emu{2000};
    QTemporaryDir dir;
    CapturedOutput output;
};

} // namespace

// Lets a BootScript travel through a QTest data column, which stores its values as QVariant. The
// macro has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(emulator::BootScript)

class tst_McuUpdate : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in the order of their declaration. A slot ending in _data is
    // not a test: it supplies the rows for the slot of the same name without that ending.
    void rootPackage_data();
    void rootPackage();
    void rootFailuresAreNeverSuccess_data();
    void rootFailuresAreNeverSuccess();
    void nodeImageBehindItsSkip_data();
    void nodeImageBehindItsSkip();
    void entriesUseTheGivenConnection_data();
    void entriesUseTheGivenConnection();
    void busFirmwareArrivesWhole();
    void badBusImageSaysWhy_data();
    void badBusImageSaysWhy();
    void launcherRecordOfTheOpenedDevice();
    void launcherListHoldsEight_data();
    void launcherListHoldsEight();
    void lockQuery_data();
    void lockQuery();
    void poweredByEthSendsCommand40();
};

void tst_McuUpdate::rootPackage_data()
{
    QTest::addColumn<Package>("package");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // Every refusal below returns -26, so the message is what tells which check refused. A row
    // that fails for another reason than intended shows up through its text.
    const QString layout = "Invalid root package name, layout, or unified-firmware marker.\n";
    const QString shape = "Firmware update failed: the root image lacks its version tag";
    QTest::newRow("valid") << Package() << 132 << 0 << "";
    // A row starts from a valid Package and changes just what its name says, which ties the
    // expected result to that one change. Eight models are still accepted here; the row with nine
    // is refused.
    QTest::newRow("eight models, header of 34") << With([](Package &p) {
        p.models = {1, 2, 3, 4, 5, 6, 7, 132};
        p.headerLength = 34;
    }) << 132 << 0 << "";
    QTest::newRow("no marker") << With([](Package &p) { p.markers = {}; }) << 132 << -26 << layout;
    QTest::newRow("two markers") << With([](Package &p) { p.markers = {0x400, 0x9000}; }) << 132 << -26 << layout;
    QTest::newRow("marker too late") << With([](Package &p) { p.markers = {0xFC100}; }) << 132 << -26 << layout;
    QTest::newRow("header names another version")
        << With([](Package &p) { p.headerVersion = QByteArray("\x02\x01\x06", 3); }) << 132 << -26 << layout;
    QTest::newRow("no models") << With([](Package &p) { p.models = {}; }) << 132 << -26 << layout;
    QTest::newRow("nine models") << With([](Package &p) { p.models = {1, 2, 3, 4, 5, 6, 7, 8, 132}; }) << 132 << -26
                                 << layout;
    QTest::newRow("header shorter than its codes") << With([](Package &p) { p.headerLength = 21; }) << 132 << -26
                                                   << layout;
    QTest::newRow("format 1") << With([](Package &p) { p.format = 1; }) << 132 << -26 << layout;
    QTest::newRow("wrong model") << With([](Package &p) { p.models = {122, 123}; }) << 132 << -26
                                 << "This package does not serve device model 132.\n";
    // Two limits apply to the stack word. This value passes as a root image in general but not as
    // a package, so it gets the layout message; the higher one in the next row already fails the
    // test of the image's shape.
    QTest::newRow("stack word beyond a package's") << With([](Package &p) { p.stack = 0x240B0000; }) << 132 << -26
                                                   << layout;
    QTest::newRow("stack word beyond any root image's") << With([](Package &p) { p.stack = 0x240E0000; }) << 132
                                                        << -26 << shape;
    QTest::newRow("even reset address") << With([](Package &p) { p.reset = 0x08004100; }) << 132 << -26 << shape;
    QTest::newRow("no version tag") << With([](Package &p) { p.versionTag = false; }) << 132 << -26 << shape;
    QTest::newRow("truncated") << With([](Package &p) { p.size = 0x10C000 - 1; }) << 132 << -26 << shape;
    QTest::newRow("name without three numbers") << With([](Package &p) { p.name = "q7_unified_2.1.bin"; }) << 132
                                                << -26 << layout;
    // Per-model files are recognised by name, in upper or lower case, and are accepted up to
    // 2.0.32. From 2.0.33 on the same content is refused, as the next two rows show.
    QTest::newRow("per-model 2.0.32") << With([](Package &p) { p.name = "T52_R1_MCU_ROOT_2.0.32.bin"; }) << 123 << 0
                                      << "";
    QTest::newRow("per-model 2.0.33") << With([](Package &p) { p.name = "t52_r1_mcu_root_2.0.33.bin"; }) << 123
                                      << -26 << layout;
    QTest::newRow("per-model 2.1.0") << With([](Package &p) { p.name = "t52_r1_mcu_root_2.1.0.bin"; }) << 123 << -26
                                     << layout;
    // The name decides here: r0 in place of r1 makes the file one for another model, although the
    // image is the same.
    QTest::newRow("per-model of another model") << With([](Package &p) { p.name = "t52_r0_mcu_root_2.0.1.bin"; })
                                                << 123 << -26 << "This package does not serve device model 123.\n";
}

void tst_McuUpdate::rootPackage()
{
    QFETCH(Package, package);
    QFETCH(int, deviceType);
    QFETCH(int, status);
    QFETCH(QString, message);
    RootFixture f;
    f.emu.core.setIdentity(uint16_t(deviceType), 0x0123456789ABCDEFull, 0xCAFE);
    // The file starts with 0x4000 bytes of 'H' that are not part of the image. The comparison with
    // the received data below therefore also proves that exactly this front part was skipped.
    const QByteArray image = package.image();
    const QString path = WriteImageFile(f.dir, package.name, QByteArray(0x4000, 'H'), image);

    QCOMPARE(f.update(kRootMcu, path), status);
    const QByteArray text = f.output.text();
    // The text is searched, not compared as a whole, because a successful update also prints its
    // progress. For the successful rows the message is empty and this check always passes.
    QVERIFY2(text.contains(message.toLatin1()), text.constData());
    const emulator::McuState state = f.emu.core.mcuState(kRootMcu);
    if (status != 0) {
        // Judged before anything reaches the boot code.
        QVERIFY(state.records.empty());
        QCOMPARE(Calls(f.emu.core, emulator::kOpRequest10), size_t(0));
        return;
    }
    QVERIFY(state.finished);
    QVERIFY(ArrivedWhole(Received(state), image));
    QCOMPARE(Calls(f.emu.core, emulator::kOpRequest10), size_t(2));
    // 5718 packets: a step every 256 packets and at the last one.
    const int at = text.indexOf("Updating root MCU firmware...\nRoot MCU:   0%");
    QVERIFY(at >= 0);
    // Counting starts at this line, so that backspaces printed earlier cannot disturb the number.
    const QByteArray progress = text.mid(at);
    // Packets 256, 512 and so on up to 5632 give 22 steps, and packet 5718 gives the last one.
    // Four backspaces take back the four characters of the previous percentage. Values are rounded
    // down: 512 of 5718 is 8.95 %, shown as 8.
    QCOMPARE(progress.count("\b\b\b\b"), 23);
    QVERIFY(progress.contains("\b\b\b\b  4%\b\b\b\b  8%"));
    QVERIFY(progress.endsWith("\b\b\b\b 98%\b\b\b\b100%\n"));
    // Unified packages bring the model record in line first: the legacy page now holds it.
    QCOMPARE(Records(f.emu.core, 100).size(), size_t(package.name.startsWith("q7") ? 1 : 0));
}

void tst_McuUpdate::rootFailuresAreNeverSuccess_data()
{
    QTest::addColumn<emulator::BootScript>("script");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // Each script takes away one answer of the boot code and leaves the rest as it is, so the
    // update gets as far as that step and must report it with its own status.
    emulator::BootScript noFinish;
    noFinish.acksFinish = false;
    emulator::BootScript noErase;
    noErase.erases = false;
    QTest::newRow("finish not acknowledged") << noFinish << false << -24
                                             << "the root MCU did not acknowledge the finish";
    QTest::newRow("erase never confirmed") << noErase << false << -21
                                           << "the root MCU did not report its flash erased";
    QTest::newRow("link cut mid-update") << emulator::BootScript() << true << -8
                                         << "root MCU data packet 1999 of 5718 was not delivered";
}

void tst_McuUpdate::rootFailuresAreNeverSuccess()
{
    QFETCH(emulator::BootScript, script);
    QFETCH(bool, cut);
    QFETCH(int, status);
    QFETCH(QString, message);
    RootFixture f;
    f.emu.core.setBootScript(script);
    // A per-model image on a device with old root firmware: query 137, prepare
    // and erase come before the first data packet.
    f.emu.core.setIdentity(123, 0x0123456789ABCDEFull, 0xCAFE);
    const QString path =
        WriteImageFile(f.dir, "t52_r1_mcu_root_2.0.32.bin", QByteArray(0x4000, 'H'), Package().image());
    // The fault lets 2001 transactions pass: the three named above and data packets 1 to 1998. The
    // next one is packet 1999, the number in the expected message. Another transaction before the
    // data would shift this count.
    if (cut)
        f.emu.core.injectFault({emulator::Fault::Cut, emulator::kOpTransact, 3 + 1998, 1, 0});
    QCOMPARE(f.update(kRootMcu, path), status);
    const QByteArray text = f.output.text();
    QVERIFY2(text.contains("Firmware update failed: " + message.toLatin1() + ".\n"), text.constData());
    // Holds for the unacknowledged finish too: sending the data completely is not enough for the
    // emulator to count the update as finished.
    QVERIFY(!f.emu.core.mcuState(kRootMcu).finished);
}

void tst_McuUpdate::nodeImageBehindItsSkip_data()
{
    QTest::addColumn<uint32_t>("mcu");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("skip"); // 0: refused
    // The root firmware version selects the skip. Of the 33768 bytes, a skip of 0x4000 leaves
    // 17384 and one of 0x8000 leaves 1000, so a wrong choice already shows in the length.
    QTest::newRow("mcu 1.0.4 skips 0x4000") << 0x010004u << 0x8000 + 1000 << 0x4000;
    QTest::newRow("mcu 1.0.5 skips 0x8000") << 0x010005u << 0x8000 + 1000 << 0x8000;
    QTest::newRow("mcu 1.1.0 skips 0x8000") << 0x010100u << 0x8000 + 1000 << 0x8000;
    // The file is exactly as long as its skip, which leaves an empty image. That is refused like a
    // bad package, with -26 and nothing sent.
    QTest::newRow("nothing behind the skip") << 0x010004u << 0x4000 << 0;
}

void tst_McuUpdate::nodeImageBehindItsSkip()
{
    QFETCH(uint32_t, mcu);
    QFETCH(int, fileSize);
    QFETCH(int, skip);
    RootFixture f;
    f.emu.core.setRootFirmware(mcu);
    // The pattern must differ between the two skips. i * 31 alone repeats every 256 bytes; i / 512
    // shifts it from block to block, so the byte at 0x4000 is 32 and the one at 0x8000 is 64.
    QByteArray file(fileSize, '\0');
    for (int i = 0; i < fileSize; ++i)
        file[i] = char(i * 31 + i / 512);
    const QString path = WriteImageFile(f.dir, "q7_node_1.0.0.bin", file, {});

    const int status = f.update(kNodeMcu, path, 1);
    const emulator::McuState state = f.emu.core.mcuState(kNodeMcu);
    if (skip == 0) {
        QCOMPARE(status, -26);
        QVERIFY(state.records.empty());
        return;
    }
    QCOMPARE(status, 0);
    QVERIFY(state.finished);
    QVERIFY(ArrivedWhole(Received(state), file.mid(skip)));
    for (const auto &record : state.records)
        QCOMPARE(int(record[2]), 1); // the caller's flag
    const QByteArray text = f.output.text();
    // The percentage is seven characters wide here, "  0.00%", so seven backspaces take it back,
    // against four for the root MCU.
    QVERIFY(text.contains("Erase flash, please wait...\nFlash erase complete...\nUpdating MCU Firmware...  0.00%"));
    QVERIFY(text.endsWith("\b\b\b\b\b\b\b100.00%\n"));
    // A lower bound only: the waiting for the erase has to amount to at least 15 seconds on the
    // virtual clock.
    QVERIFY(f.clock.elapsed >= std::chrono::seconds(15));
}

void tst_McuUpdate::entriesUseTheGivenConnection_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("usedTimeout");
    QTest::newRow("fpga: device number 0 over Ethernet") << "fpga" << 3 << 10000 << 10000;
    // The two MCU entries raise a shorter time-out to 25000 ms and keep a longer one, as the node
    // row with 30000 shows. The other entries pass on what they are given.
    QTest::newRow("root MCU: at least 25000 ms") << "root" << 3 << 10000 << 25000;
    QTest::newRow("node MCU: a longer time-out stays") << "node" << 0 << 30000 << 30000;
    QTest::newRow("EIO keeps its time-out") << "eio" << 0 << 10000 << 10000;
    QTest::newRow("bus") << "bus" << 2 << 10000 << 10000;
}

void tst_McuUpdate::entriesUseTheGivenConnection()
{
    QFETCH(QString, entry);
    QFETCH(int, number);
    QFETCH(int, timeout);
    VirtualClock clock;
    EmulatorFixture emu;
    const interface_settings settings = LoopbackSettings(emu.port, timeout);
    // No image is needed: the connection is opened before the file is read, so the handshake is in
    // the log by the time the missing file ends the call with -20.
    const char *missing = "/nonexistent/image.bin";
    const uint8_t n = uint8_t(number);
    const int status = entry == "fpga"   ? device_update_fpga_firmware(missing, n, &settings)
                       : entry == "root" ? device_update_rootmcu_firmware(missing, n, &settings)
                       : entry == "node" ? device_update_nodemcu_firmware(missing, n, &settings, 1)
                       : entry == "eio"  ? device_update_eiomcu_firmware(missing, n, &settings)
                                         : device_update_bus_firmware(missing, n, &settings);
    QCOMPARE(status, -20);
    const auto log = emu.core.log();
    QVERIFY(!log.empty() && log.front().opcode == emulator::kOpHandshake);
    // The handshake carries the time-out at byte 24 and the device number at byte 28, both
    // little-endian. The number is 0 even in the rows that ask for device 3 or 2.
    const uint8_t *handshake = log.front().data.data();
    QTEST(int(LoadLe<int32_t>(handshake + 24)), "usedTimeout");
    QCOMPARE(LoadLe<uint32_t>(handshake + 28), 0u);

    interface_settings none = settings;
    // Fails while opening, so the status is -1 and not the -20 of the missing file.
    none.kind = 2; // named "eth", but no bus is made for it
    QCOMPARE(device_update_fpga_firmware(missing, n, &none), -1);
}

void tst_McuUpdate::busFirmwareArrivesWhole()
{
    VirtualClock clock;
    EmulatorFixture emu;
    QVERIFY(emu.connect() == 0);
    QTemporaryDir dir;
    const std::vector<uint8_t> bytes = BusFirmwareImage(300000);
    const QByteArray image(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    const QString path = WriteImageFile(dir, "q7_bus_1.0.1.img", image, {});
    CapturedOutput output;
    QCOMPARE(UpdateBusFirmwareTimed(&emu.device, path.toLocal8Bit().constData(), output.out), 0);
    const std::vector<uint8_t> received = emu.core.busFirmwareImage();
    // Compared without padding: unlike the MCU images, this one must arrive with its exact length
    // of 300000 bytes.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(received.data()), int(received.size())), image);
    const QByteArray text = output.text();
    QVERIFY(text.startsWith("\rUpdating BUS Firmware... 0.1%  \rUpdating BUS Firmware... 0.2%  "));
    QVERIFY(text.contains("\rUpdating BUS Firmware... 0.7%  \r"));
    QVERIFY(text.endsWith("\rUpdating BUS Firmware... 99.9%  \rUpdating BUS Firmware... 100%  \n"));
    // An exact value, so any wait added to or dropped from the update changes the result.
    // Connecting adds nothing, as the refused images below show with a time of 0.
    QCOMPARE(clock.elapsed, std::chrono::microseconds(40000000));
}

void tst_McuUpdate::badBusImageSaysWhy_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("reason");
    auto bytes = [](const std::vector<uint8_t> &v) {
        return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
    };
    // The rows also fix the order of the checks. A single 0xFF byte is too short as well, yet it
    // is reported for its missing signature, so the signature is looked at before the length.
    const QString tooShort = "the image is too short for a bus controller image, which is longer than 255 bytes";
    const QString noSignature = "the image does not begin with the bus controller's boot signature \"CY\"";
    QTest::newRow("empty") << QByteArray() << "the image file is empty";
    QTest::newRow("one erased byte") << QByteArray(1, char(0xFF)) << noSignature;
    QTest::newRow("erased bytes") << QByteArray(4096, char(0xFF)) << noSignature;
    QTest::newRow("signature only") << QByteArray("CY") << tooShort;
    // 255 is the longest length still refused as too short.
    QTest::newRow("as long as an identity record") << bytes(BusFirmwareImage(255)) << tooShort;
    QTest::newRow("signature, then erased bytes") << QByteArray("CY") + QByteArray(4094, char(0xFF))
                                                  << "the image holds only blank bytes after its signature";
    // 8 * 65536 is 524288, so this image is one byte too long.
    QTest::newRow("beyond the controller's storage")
        << bytes(BusFirmwareImage(8 * 65536 + 1)) << "the image is larger than the bus controller's storage of 524288 bytes";
}

void tst_McuUpdate::badBusImageSaysWhy()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, reason);
    VirtualClock clock;
    EmulatorFixture emu;
    QVERIFY(emu.connect() == 0);
    emu.core.clearLog();
    QTemporaryDir dir;
    const QString path = WriteImageFile(dir, "q7_bus_1.0.2.img", image, {});
    CapturedOutput output;
    QCOMPARE(UpdateBusFirmwareTimed(&emu.device, path.toLocal8Bit().constData(), output.out), -26);
    // Refused before the timed progress line and before any call.
    QCOMPARE(QString(output.text()), "Firmware update failed: " + reason + ".\n");
    QVERIFY(emu.core.log().empty());
    QCOMPARE(clock.elapsed, std::chrono::microseconds(0));
}

void tst_McuUpdate::launcherRecordOfTheOpenedDevice()
{
    VirtualClock clock;
    EmulatorFixture emu;
    const interface_settings settings = LoopbackSettings(emu.port, 500);
    device_handle handle = nullptr;
    launcher_device_info info;
    // Filling the record with 0xAB first makes it visible which bytes the call writes, including
    // those that end up as 0.
    std::memset(&info, 0xAB, sizeof info);
    uint32_t version = 0;
    uint8_t kind = 0;
    QCOMPARE(device_open_query_launcher(&handle, 0, 1, &settings, &info, &version, &kind), 0);
    QVERIFY(handle);
    device_close(&handle);
    QCOMPARE(version, 0x020129u);
    QCOMPARE(kind, uint8_t(INTERFACE_ETH));
    // The emulator: 132, hw 0.1.2, mcu 1.2.3, fpga 2.3.4, bus 1.2.3, eio 0.1.5, 1000 MB/s.
    QCOMPARE(info.device_type, uint16_t(132));
    // The 64-bit identifier 0x0123456789ABCDEF is split into its lower and upper 32 bits.
    QCOMPARE(info.uid_low, 0x89ABCDEFu);
    QCOMPARE(info.uid_high, 0x01234567u);
    QCOMPARE(info.uid2, 0xCAFEu);
    // Versions are packed with one byte per number: 1.2.3 becomes 0x010203. The hardware version
    // has only 16 bits, so the first number is lost: 0.1.2 gives 0x0102, and 2.3.4 below gives
    // 0x0304.
    QCOMPARE(info.hw_version, uint16_t(0x0102));
    QCOMPARE(info.mcu_version, 0x010203u);
    QCOMPARE(info.fpga_version, 0x020304u);
    QCOMPARE(info.bus_version, 0x010203u);
    QCOMPARE(info.eio_version, 0x0105u);
    QCOMPARE(info.link_speed, 1000u);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&info);
    // These bytes held 0xAB before the call, so a 0 proves that they were cleared and carry no
    // leftover memory to the launcher.
    for (size_t at : {2, 7, 22, 23, 32, 39, 52, 55})
        QCOMPARE(int(bytes[at]), 0);

    // Texts that do not read, or carry another name, leave their fields 0.
    device_info odd{};
    std::strcpy(odd.hw_version, "hw-2.3.4");
    // Each text breaks one rule: this one has the wrong name in front, the next has two numbers
    // instead of three, and the last has text after the unit.
    std::strcpy(odd.mcu_version, "fpga-1.2.3");
    std::strcpy(odd.fpga_version, "fpga-1.2");
    std::strcpy(odd.link, "eth-1000MB/s extra");
    const launcher_device_info converted = ToLauncher(odd);
    QCOMPARE(converted.hw_version, uint16_t(0x0304));
    QCOMPARE(converted.mcu_version, 0u);
    QCOMPARE(converted.fpga_version, 0u);
    QCOMPARE(converted.link_speed, 0u);

    // A failed open leaves the record alone.
    emu.server.stop();
    std::memset(&info, 0xAB, sizeof info);
    // The server is stopped, so the open fails. The handle must be null afterwards, while the 0xAB
    // in the record stays.
    QCOMPARE(device_open_query_launcher(&handle, 0, 1, &settings, &info, &version, &kind), -1);
    QVERIFY(!handle);
    QCOMPARE(int(reinterpret_cast<const uint8_t *>(&info)[0]), 0xAB);
}

void tst_McuUpdate::launcherListHoldsEight_data()
{
    QTest::addColumn<int>("attached");
    QTest::addColumn<int>("status");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("eight") << 8 << 0;
    QTest::newRow("nine are refused") << 9 << 98;
}

void tst_McuUpdate::launcherListHoldsEight()
{
    QFETCH(int, attached);
    QFETCH(int, status);
    emulator::UsbFrontEnd usb;
    usb.install();
    for (int i = 0; i < attached; ++i) {
        emulator::UsbAttachment a;
        // The serial text holds the model, then uid2 in eight hex digits, then the 64-bit
        // identifier in sixteen. The index fills the last two digits, which gives every attachment
        // its own identifier.
        a.serialText = QString("123_0000beef00000000000000%1").arg(i, 2, 10, QChar('0')).toStdU16String();
        usb.attach(usbkit::kInstrumentClass, a);
    }
    // One record more than the list holds, to see nothing is written past it.
    launcher_device_info items[DORVIK_LAUNCHER_LIST_CAPACITY + 1];
    std::memset(items, 0xAB, sizeof items);
    // Starts at -1 so that a count of 0 must have been written by the call, also when nine devices
    // are refused.
    int count = -1;
    QCOMPARE(device_list_usb_launcher(items, &count), status);
    QCOMPARE(count, status == 0 ? attached : 0);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(items[i].device_type, uint16_t(123));
        QCOMPARE(items[i].uid2, 0xBEEFu);
        // The index was written in decimal but is read as hex: 12 would become 0x12, which is 1 *
        // 16 + 2 = 18.
        QCOMPARE(items[i].uid_low, uint32_t(i / 10 * 16 + i % 10));
    }
    // Everything after the reported records must still be 0xAB. With eight devices that is the one
    // extra record; with nine it is the whole array, so a refused list leaves no partial result.
    const auto *rest = reinterpret_cast<const uint8_t *>(items + count);
    const size_t restSize = sizeof items - size_t(count) * sizeof items[0];
    QVERIFY(std::all_of(rest, rest + restSize, [](uint8_t b) { return b == 0xAB; }));
    QCOMPARE(device_list_usb_launcher(items, nullptr), 98);
}

void tst_McuUpdate::lockQuery_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<int>("status");
    // The length is given explicitly because a zero byte would otherwise end the text.
    QTest::newRow("all locked") << QByteArray("\1\1\1\1", 4) << 0;
    // The first flag that is 0 decides the status. In order of the flags the codes are 17, 15, 16
    // and 18, so they do not follow the position: "\1\0\0\1" stops at the second flag and gives
    // 15.
    QTest::newRow("nothing locked: reference first") << QByteArray("\0\0\0\0", 4) << 17;
    QTest::newRow("system clock") << QByteArray("\1\0\0\1", 4) << 15;
    QTest::newRow("AD/DA clock") << QByteArray("\1\1\0\0", 4) << 16;
    QTest::newRow("RF LO") << QByteArray("\1\1\1\0", 4) << 18;
}

void tst_McuUpdate::lockQuery()
{
    QFETCH(QByteArray, flags);
    EmulatorFixture emu;
    QVERIFY(emu.connect() == 0);
    emu.core.setQueryReply(135, std::vector<uint8_t>(flags.begin(), flags.end()));
    device_handle handle = &emu.device;
    QTEST(cal_query_locked(&handle), "status");
    QCOMPARE(cal_query_locked(nullptr), 98);
}

void tst_McuUpdate::poweredByEthSendsCommand40()
{
    VirtualClock clock;
    EmulatorFixture emu;
    eth_settings eth = LoopbackEth(emu.port, 500);
    // The address starts at byte 2 of the handshake, so this value would appear at byte 2 + 5,
    // where the check below expects 0.
    eth.address[5] = 9; // beyond the IPv4 address: not sent
    QCOMPARE(device_powered_by_eth(eth), 0);
    QCOMPARE(Records(emu.core, 40).size(), size_t(1));
    // No connection was opened beforehand, so the first log entry is the handshake made by the
    // call under test.
    const std::vector<uint8_t> handshake = emu.core.log().front().data;
    QCOMPARE(int(handshake[0]), int(INTERFACE_ETH));
    QCOMPARE(int(handshake[2 + 5]), 0);
    QVERIFY(clock.elapsed >= std::chrono::seconds(2));
    // A null pointer and an unreachable instrument both give -1.
    QCOMPARE(device_powered_by_eth_launcher(nullptr), -1);
    emu.server.stop();
    QCOMPARE(device_powered_by_eth_launcher(&eth), -1);
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc file has to be included here,
// after the class.
QTEST_GUILESS_MAIN(tst_McuUpdate)
#include "tst_mcuupdate.moc"
