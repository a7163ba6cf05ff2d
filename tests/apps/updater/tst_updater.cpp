/*
 * Runs the whole updater through UpdaterMain and judges it by its exit status, its printed text
 * and what reached the device. One group of tests uses FakeDevice, which returns scripted statuses
 * and notes the order of updates. The other uses LibraryDevice, the real device library, which
 * talks over TCP to an emulator that keeps the received images. In both, ProgramFolderFixture
 * provides a temporary program folder whose image file names carry component and version, and
 * Terminal holds the run's input and output in memory.
 */
#include "emulatorfixture.h"
#include "rootpackage.h"

#include <deviceapi/firmware.h>
#include <librarydevice.h>
#include <updater.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

using namespace updater;

// Lets the enum be a column type for addColumn and QFETCH; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(emulator::ModelRecordState)

namespace {

// Standard input and output of one run, in memory.
struct Terminal
{
    explicit Terminal(const QByteArray &input = {})
        : input_(input)
        , in(fmemopen(input_.data(), size_t(std::max(1, int(input_.size()))), "r"))
        , out(open_memstream(&buffer, &size))
    {
        // fmemopen may refuse a length of zero, so empty input is opened as one byte, the zero
        // QByteArray keeps behind its data. Reading that byte away leaves nothing for the run.
        if (input_.isEmpty())
            std::fgetc(in); // an empty stream: at its end from the start
    }
    ~Terminal()
    {
        // The streams use input_ and buffer until they are closed, so the buffer that
        // open_memstream allocated is freed last.
        std::fclose(in);
        std::fclose(out);
        std::free(buffer);
    }
    QString text()
    {
        // buffer and size are brought up to date by a flush or a close; without the flush the text
        // could be missing or cut short.
        std::fflush(out);
        return QString::fromUtf8(buffer, int(size));
    }
    // The position as the reader sees it, not counting what stdio buffered ahead, so 0 means that
    // no character was taken. With empty input it starts at 1.
    long consumed() const { return std::ftell(in); }

    // Members are initialised in this order, whatever the constructor lists: input_ must exist
    // before in, which reads its memory, and buffer and size before out, which is given their
    // addresses.
    QByteArray input_;
    std::FILE *in;
    char *buffer = nullptr;
    size_t size = 0;
    std::FILE *out;
};

void SetText(device_info &info, int index, const char *text)
{
    // Treats the version texts as consecutive 16-byte fields starting at hw_version: index 2 lies
    // 32 bytes in. The order is hw, mcu, fpga, bus, eio, so the structure's layout must keep to
    // it.
    char *field = reinterpret_cast<char *>(&info) + offsetof(device_info, hw_version) + index * 16;
    // Fills the rest of the field with zeros, which clears a longer older text. A text of 16
    // characters or more would be left without a closing zero.
    std::strncpy(field, text, 16);
}

// The device API as a script: identification and per-component results.
class FakeDevice final : public UpdaterDevice
{
public:
    FakeDevice()
    {
        // Model code 132 is k37_r1, the model that the FPGA image in kImages is named for.
        info.device_type = 132;
        info.uid = 0x0123456789ABCDEFull;
        info.uid2 = 0xCAFE;
        info.version_count = 5;
        SetText(info, 0, "hw-1.2.0");
        SetText(info, 1, "mcu-2.1.0");
        SetText(info, 2, "fpga-3.0.1");
        SetText(info, 3, "bus-1.0.0");
        SetText(info, 4, "eio-0.0.1");
    }

    int identify(UpdaterState &state) override
    {
        // Counts failed attempts as well, so a test can show that a run ended before it touched
        // the device.
        ++opens;
        // On failure state.info is left as it was, so the run has no versions to compare with.
        if (openStatus == 0)
            state.info = info;
        return openStatus;
    }
    int update(const std::string &component, const std::string &path, const UpdaterState &) override
    {
        // Noted before the status is looked up, so failed and repeated attempts appear in the list
        // too.
        updates.push_back(QString::fromStdString(component));
        // The folder is temporary and its path changes from run to run, so the bare file name is
        // kept.
        paths.push_back(QFileInfo(QString::fromStdString(path)).fileName());
        return results.count(component) ? results.at(component) : 0;
    }
    int setPowerSupply(UpdaterState &) override
    {
        // Each call takes the next status from the script; once the script is used up, the step
        // succeeds.
        const int status = power.empty() ? 0 : power.front();
        if (!power.empty())
            power.pop_front();
        return status;
    }

    device_info info{};
    int openStatus = 0;
    std::map<std::string, int> results;
    std::deque<int> power;
    int opens = 0;
    QStringList updates;
    QStringList paths;
};

// The program's folder with a data/firmware folder of empty images.
struct ProgramFolderFixture
{
    explicit ProgramFolderFixture(const QStringList &images)
    {
        // dir is a member with its own constructor, so the temporary folder already exists here;
        // mkpath creates both levels below it.
        QDir(dir.path()).mkpath("data/firmware");
        for (const QString &name : images) {
            QFile file(dir.filePath("data/firmware/" + name));
            file.open(QIODevice::WriteOnly);
            // The content does not matter to FakeDevice, which notes the path and does not open
            // the file.
            file.write("image");
        }
    }
    // Opening for writing truncates, so adding a name again replaces the content.
    void add(const QString &name, const QByteArray &content) const
    {
        QFile file(dir.filePath("data/firmware/" + name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
    void settings(const QByteArray &content)
    {
        // Lies in the program's folder itself, beside data, not among the images.
        QFile file(dir.filePath("settings.ini"));
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
    QTemporaryDir dir;
};

// The fpga, unified, bus and eio versions are each one step above those FakeDevice reports, for
// example 3.0.2 over 3.0.1, so a comparison of versions finds them due. The unified image is the
// one for mcu_root.
const QStringList kImages = {"k37_r1_fpga_3.0.2.img", "q7_unified_2.1.1.bin", "q7_node_1.0.0.bin",
                             "q7_bus_1.0.1.img", "q7_eio_0.0.2.bin"};
// All five keys, so the connection counts as given and no settings.ini is needed. The port is a
// mere filler, as FakeDevice opens no connection.
const QStringList kGiven = {"interface=usb", "devicenum=0", "ip=127.0.0.1", "port=1", "timeout=100"};

std::vector<std::string> Args(const QStringList &list)
{
    std::vector<std::string> args{"updater"};
    for (const QString &arg : list)
        args.push_back(arg.toStdString());
    return args;
}

int Run(FakeDevice &device, const ProgramFolderFixture &folder, Terminal &terminal, const QStringList &args)
{
    // The folder is handed in, so images and settings.ini come from the fixture and not from where
    // the test program lies.
    return UpdaterMain(Args(args), device, {folder.dir.path().toStdString(), {terminal.in, terminal.out}});
}

// An unattended run of the real device library against the emulator over TCP. None of
// these runs is about a time-out: the instrument's replies get set-up's.
int RunAgainst(EmulatorFixture &emu, const ProgramFolderFixture &folder, Terminal &terminal)
{
    // Must stay in scope until UpdaterMain has returned, so that it covers the whole run.
    GenerousSetup setup;
    LibraryDevice device({terminal.in, terminal.out});
    const QStringList args = {"-y", "interface=eth", "devicenum=0", "ip=127.0.0.1",
                              QString("port=%1").arg(emu.port), "timeout=500"};
    return UpdaterMain(Args(args), device, {folder.dir.path().toStdString(), {terminal.in, terminal.out}});
}

// Bytes that are neither blank nor any header's.
QByteArray Pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    // The term i / 256 keeps the pattern from repeating every 256 bytes: with seed 1 the bytes
    // begin 1, 8, 15, and byte 256 is 2, not 1 again. A block that arrives twice or in the wrong
    // place therefore shows.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + seed + i / 256);
    return bytes;
}

QByteArray BusImage(int size)
{
    const std::vector<uint8_t> image = BusFirmwareImage(size_t(size));
    return QByteArray(reinterpret_cast<const char *>(image.data()), size);
}

QByteArray Bytes(const std::vector<uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

} // namespace

// The slots up to unattendedRunReadsNothing use FakeDevice; the later ones go through RunAgainst
// to the emulator.
class tst_Updater : public QObject
{
    Q_OBJECT
private slots:
    void normalOrderAndFirstStatus_data();
    void normalOrderAndFirstStatus();
    void eioRule_data();
    void eioRule();
    void recoveryAsksForTheModel_data();
    void recoveryAsksForTheModel();
    void endsBeforeUpdating_data();
    void endsBeforeUpdating();
    void unattendedRunReadsNothing();
    void fullRunAgainstEmulatorUpdatesNothingWhenEqual();
    void everyComponentArrivesBitForBit();
    void badBusImageIsRefusedBeforeSending_data();
    void badBusImageIsRefusedBeforeSending();
    void componentsLeftOutForAnUnknownModelAreNamed();
    void newerImageGoesOverTheGivenConnection();
    void rootPackageThroughTheRun_data();
    void rootPackageThroughTheRun();
};

void tst_Updater::normalOrderAndFirstStatus_data()
{
    QTest::addColumn<QStringList>("failing"); // component=status
    QTest::addColumn<int>("secondPower");
    QTest::addColumn<QStringList>("updates");
    QTest::addColumn<int>("exit");

    // The order matters: the row for the first failure relies on mcu_node coming before fpga.
    const QStringList all = {"eio", "mcu_node", "mcu_root", "fpga", "bus"};
    QTest::newRow("all succeed") << QStringList{} << 0 << all << 0;
    // Both fail, but the exit status is -21, and the components after each failure are still
    // tried.
    QTest::newRow("the first failure is kept") << QStringList{"mcu_node=-21", "fpga=-8"} << 0 << all << -21;
    QTest::newRow("-25 of the root MCU is a failure too") << QStringList{"mcu_root=-25"} << 0 << all << -25;
    QTest::newRow("-25 of another component is") << QStringList{"bus=-25"} << 0 << all << -25;
    // FakeDevice gives -23 both times, so the second try fails as well and the run goes on with
    // the rest. The other failing rows show a single try.
    QTest::newRow("EIO is tried twice") << QStringList{"eio=-23"} << 0
                                        << QStringList{"eio", "eio", "mcu_node", "mcu_root", "fpga", "bus"} << -23;
    // The power step's own status becomes the exit status, although the updates that did run all
    // succeeded.
    QTest::newRow("power step failure skips FPGA and bus")
        << QStringList{} << -1 << QStringList{"eio", "mcu_node", "mcu_root"} << -1;
}

void tst_Updater::normalOrderAndFirstStatus()
{
    QFETCH(QStringList, failing);
    QFETCH(int, secondPower);
    VirtualClock clock;
    FakeDevice device;
    // Splits "mcu_node=-21" at the equals sign into the component and its status.
    for (const QString &f : failing)
        device.results[f.section('=', 0, 0).toStdString()] = f.section('=', 1).toInt();
    // The first power step succeeds and the row decides the second, which comes after mcu_root and
    // before fpga.
    device.power = {0, secondPower};
    ProgramFolderFixture folder(kImages);
    // There is no -y in kGiven, so the Enter prompts are active and need line breaks to read.
    Terminal terminal("\n\n");
    const int exit = Run(device, folder, terminal, kGiven);
    QTEST(exit, "exit");
    QTEST(device.updates, "updates");
    const QString text = terminal.text();
    if (exit == 0)
        QVERIFY(text.contains("\nAll firmware update operations completed successfully.\n"));
    else
        QVERIFY(text.contains(QString("\nFirmware update completed with errors. First status: %1\n").arg(exit)));
    QCOMPARE(text.contains("Set power supply failed. Skip FPGA and BUS firmware updates."), secondPower != 0);
    // The versions are shown without the part up to the dash, "hw-1.2.0" as 1.2.0, and the
    // identifiers in hexadecimal without leading zeros.
    QVERIFY(text.contains("Current Device Information: \nModel: k37_r1\nUID H32: cafe\nUID L64: 123456789abcdef\n"
                          "HCD: 1.2.0\nFPGA: 3.0.1\nMCU: 2.1.0\nBUS: 1.0.0\nEIO: 0.0.1\n\n"));
    // When the second power step fails, fpga is not reached and its version line is not required.
    QVERIFY(text.contains("New fpga firmware version: 3.0.2\n") || secondPower != 0);
    // The waiting is counted on the virtual clock, so the test can demand ten seconds without
    // spending them.
    QVERIFY(clock.elapsed >= std::chrono::seconds(10));
}

void tst_Updater::eioRule_data()
{
    QTest::addColumn<QString>("hw");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("eio");
    QTest::newRow("hw 1.0.3") << "hw-1.0.3" << false << false;
    QTest::newRow("hw 1.0.3 forced") << "hw-1.0.3" << true << true;
    QTest::newRow("hw 1.2.0") << "hw-1.2.0" << false << true;
    // "hw-1.2" lacks its third number. A version that cannot be read is treated like 1.0.3: no EIO
    // update unless -F forces it.
    QTest::newRow("unreadable hw") << "hw-1.2" << false << false;
    QTest::newRow("unreadable hw forced") << "hw-1.2" << true << true;
}

void tst_Updater::eioRule()
{
    QFETCH(QString, hw);
    QFETCH(bool, force);
    VirtualClock clock;
    FakeDevice device;
    // Replaces the 1.2.0 that the constructor set. The EIO image stays newer than the device's, so
    // the hardware version and -F alone decide.
    SetText(device.info, 0, hw.toLatin1().constData());
    ProgramFolderFixture folder(kImages);
    Terminal terminal;
    Run(device, folder, terminal, kGiven + QStringList{"-y"} + (force ? QStringList{"-F"} : QStringList{}));
    QTEST(device.updates.contains("eio"), "eio");
}

void tst_Updater::recoveryAsksForTheModel_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exit");
    QTest::newRow("by code") << QByteArray("132\n") << 0;
    QTest::newRow("by name") << QByteArray("k37_r1\n") << 0;
    QTest::newRow("case matters") << QByteArray("K37_R1\n") << -1;
    // The end of the input is handled like a wrong answer: the run ends with -1 and does not ask
    // again.
    QTest::newRow("no answer") << QByteArray() << -1;
}

void tst_Updater::recoveryAsksForTheModel()
{
    QFETCH(QByteArray, answer);
    VirtualClock clock;
    FakeDevice device;
    // With this open status the run goes on into recovery; with -1, as in endsBeforeUpdating, it
    // stops.
    device.openStatus = -8;
    // A higher version under a longer model name, there to tempt the choice of the FPGA image.
    ProgramFolderFixture folder(kImages + QStringList{"k37_r1_a1_fpga_9.0.0.img"});
    // -y skips the Enter prompts, never the model prompt.
    Terminal terminal(answer);
    QTEST(Run(device, folder, terminal, kGiven + QStringList{"-y"}), "exit");
    const QString text = terminal.text();
    QVERIFY(text.contains("Open_Status: -8. Device failed to open: Unable to retrieve device information. "
                          "Firmware update will start shortly.\nModel: \n\n"));
    QVERIFY(text.contains("Device Name and Model\n====================\nk37 Series:\n  |--- k37_r1    : 132\n"
                          "t52 Series:\n  |--- t52_r0    : 122\n  |--- t52_r1    : 123\n====================\n"
                          "Please input device name or model (e.g. k37_r1 or 132):"));
    // For the two refused answers. A valid answer that updated nothing would fail here as well,
    // because the text would not end with the refusal.
    if (device.updates.isEmpty()) {
        QVERIFY(text.endsWith("\n\nInvalid device model.\n"));
        return;
    }
    // Versions were not read: every image is written, the FPGA by the plain key.
    QCOMPARE(device.updates, (QStringList{"fpga", "mcu_root", "bus"}));
    // paths runs parallel to updates, so the first entry is the file sent for fpga. Version 9.0.0
    // loses because its name belongs to k37_r1_a1, not to k37_r1.
    QCOMPARE(device.paths.first(), QString("k37_r1_fpga_3.0.2.img"));
}

void tst_Updater::endsBeforeUpdating_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("settings"); // empty: no settings.ini
    QTest::addColumn<int>("openStatus");
    QTest::addColumn<int>("opens");
    QTest::addColumn<QString>("message");

    // The one row that gets as far as identifying the device; the others expect no open at all.
    QTest::newRow("device does not open")
        << kGiven << QByteArray() << -1 << 1
        << "Open_Status: -1. Device failed to open. Please check if the device connection is normal.\n\n"
           "Press Enter to end\n";
    QTest::newRow("-y without a named instrument")
        << QStringList{"-y"} << QByteArray() << 0 << 0
        << "there is currently no settings.ini file, so please do not update multiple devices simultaneously.\n\n"
           "With -y the instrument must be named";
    // Two of the five values are present, so both the format error and the refusal under -y must
    // be printed.
    QTest::newRow("-y when settings.ini is short")
        << QStringList{"-y"} << QByteArray("a=usb\nb=0\n") << 0 << 0
        << "Settings.ini format error, at: 184\nWith -y the instrument must be named";
    // Without -y such an address falls back to the default one. An unattended run is refused, so
    // it cannot reach an instrument nobody named.
    QTest::newRow("-y with an address that does not read")
        << QStringList{"-y", "interface=eth", "devicenum=0", "ip=127.0.1", "port=1", "timeout=1"} << QByteArray() << 0
        << 0 << "With -y the IP address must read as four numbers";
    // The fourth value is the port by its position, whatever its name. Without -y the end still
    // waits for Enter.
    QTest::newRow("bad number in settings.ini")
        << QStringList{} << QByteArray("a=eth\nb=0\nc=127.0.0.1\nd=99999\ne=100\n") << 0 << 0
        << "Settings.ini value 4 (port) \"99999\" is not valid: expected a whole number from 0 to 65535.\n\n"
           "Press Enter to end\n";
}

void tst_Updater::endsBeforeUpdating()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, settings);
    VirtualClock clock;
    FakeDevice device;
    QFETCH(int, openStatus);
    device.openStatus = openStatus;
    ProgramFolderFixture folder(kImages);
    if (!settings.isEmpty())
        folder.settings(settings);
    // One line break for the prompt to press Enter at the end.
    Terminal terminal("\n");
    QCOMPARE(Run(device, folder, terminal, args), -1);
    QTEST(device.opens, "opens");
    QVERIFY(device.updates.isEmpty());
    QFETCH(QString, message);
    QVERIFY2(terminal.text().contains(message), qPrintable(terminal.text()));
}

void tst_Updater::unattendedRunReadsNothing()
{
    VirtualClock clock;
    FakeDevice device;
    ProgramFolderFixture folder(kImages);
    // Input is waiting, so a read that should not happen would succeed and move the position
    // checked below.
    Terminal terminal("typed ahead\n");
    QCOMPARE(Run(device, folder, terminal, kGiven + QStringList{"-y"}), 0);
    QCOMPARE(terminal.consumed(), 0L);
    QVERIFY(!terminal.text().contains("Press Enter"));
}

void tst_Updater::fullRunAgainstEmulatorUpdatesNothingWhenEqual()
{
    // The emulated instrument: k37_r1, hw 0.1.2, mcu 1.2.3, fpga 2.3.4, bus 1.2.3, eio 0.1.5.
    VirtualClock clock;
    EmulatorFixture emu;
    // The files for k37_r1 include an older FPGA image, and the highest FPGA version belongs to
    // another model; the expected choice is 2.3.4. No node image is present, which gives the line
    // that none is available.
    ProgramFolderFixture folder({"k37_r1_fpga_2.3.4.img", "k37_r1_fpga_2.3.3.img", "t52_r0_fpga_9.0.0.img",
                                 "q7_unified_1.2.3.bin", "q7_bus_1.2.3.img", "q7_eio_0.1.5.bin"});
    Terminal terminal;
    QCOMPARE(RunAgainst(emu, folder, terminal), 0);

    const QString text = terminal.text();
    QVERIFY2(text.startsWith("Updater: 2.1.41.2\n\nCurrent Device Information: \nModel: k37_r1\nUID H32: cafe\n"
                             "UID L64: 123456789abcdef\nHCD: 0.1.2\nFPGA: 2.3.4\nMCU: 1.2.3\nBUS: 1.2.3\n"
                             "EIO: 0.1.5\n\n"),
             qPrintable(text));
    for (const char *line : {"Device eio firmware(0.1.5) = File eio firmware(0.1.5), so no update required.\n\n",
                             "No mcu_node firmware is available.\n\n",
                             "Device mcu_root firmware(1.2.3) = File mcu_root firmware(1.2.3), so no update required.\n\n",
                             "Device fpga firmware(2.3.4) = File fpga firmware(2.3.4), so no update required.\n\n",
                             "Device bus firmware(1.2.3) = File bus firmware(1.2.3), so no update required.\n\n"})
        QVERIFY2(text.contains(line), line);
    QVERIFY(text.endsWith("All firmware update operations completed successfully.\n\n"));

    // One identification and close, and nothing for the boot code.
    QVERIFY(!emu.core.fpgaState().begun);
    // The targets are 251 for eio, 252 for mcu_root and 253 for mcu_node.
    for (uint8_t target : {251, 252, 253})
        QVERIFY(emu.core.mcuState(target).records.empty());
    QCOMPARE(Records(emu.core, 52).size(), size_t(1));
    // Opening the device sends an identity record of 100 bytes under this opcode, and a bus image
    // goes under the same one. The size tells them apart, so another size would mean that firmware
    // was sent.
    for (const auto &entry : emu.core.log())
        QVERIFY(entry.opcode != emulator::kOpWriteIdentity || entry.size == 100);
    // Two power-source steps and the identification. An update adds a connection of its own, as
    // newerImageGoesOverTheGivenConnection shows.
    QCOMPARE(emu.server.connectionsAccepted(), 3);
}

void tst_Updater::newerImageGoesOverTheGivenConnection()
{
    VirtualClock clock;
    EmulatorFixture emu;
    // The same bus version as the instrument's, so the eio image added below is the sole newer
    // one.
    ProgramFolderFixture folder({"q7_bus_1.2.3.img"});
    QByteArray image(400, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 13 + 1);
    QFile eio(folder.dir.filePath("data/firmware/q7_eio_0.1.6.bin"));
    QVERIFY(eio.open(QIODevice::WriteOnly));
    // The first 10240 bytes of an eio file are not sent. Their constant filler would show in the
    // comparison if the start were taken wrongly.
    eio.write(QByteArray(10240, '\x5A') + image);
    eio.close();
    Terminal terminal;
    QCOMPARE(RunAgainst(emu, folder, terminal), 0);
    const QString text = terminal.text();
    QVERIFY2(text.contains("New eio firmware version: 0.1.6\n"), qPrintable(text));
    QVERIFY(text.contains("The eio firmware update completed!\n\n"));
    const emulator::McuState state = emu.core.mcuState(251);
    QVERIFY(state.finished);
    // Compares the length too: the 400 bytes arrive without padding, unlike the images for targets
    // 252 and 253.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(state.image.data()), int(state.image.size())), image);
    // Two power-source steps, the identification and the update, each on a
    // connection of its own to the one instrument.
    QCOMPARE(emu.server.connectionsAccepted(), 4);
}

void tst_Updater::everyComponentArrivesBitForBit()
{
    // The emulator as it starts: a healthy k37_r1 (hw 0.1.2, mcu 1.2.3) with a
    // valid model record, whose kernel information names its model.
    VirtualClock clock;
    EmulatorFixture emu;
    ProgramFolderFixture folder({});
    const QByteArray eio = Pattern(400, 1);
    // The skipped front of each file is filled with a letter of its own, so a wrong offset shows
    // up as a run of that letter.
    folder.add("q7_eio_0.1.6.bin", QByteArray(10240, 'E') + eio);
    const QByteArray node = Pattern(1000, 2);
    folder.add("q7_node_1.0.0.bin", QByteArray(0x8000, 'N') + node); // mcu past 1.0.4: 0x8000 skipped
    const Package package;
    const QByteArray root = package.image();
    // A root file carries 0x4000 bytes in front of its image, half of what the node file has.
    folder.add(package.name, QByteArray(0x4000, 'H') + root);
    const QByteArray fpga = Pattern(5000, 3);
    folder.add("k37_r1_fpga_2.3.5.img", QByteArray(0x4000A0, 'F') + fpga); // a flash file, image at 0x4000A0
    const QByteArray bus = BusImage(3000);
    // Nothing is put in front here: a bus file is sent whole, from its first byte.
    folder.add("q7_bus_1.2.4.img", bus);
    Terminal terminal;
    QCOMPARE(RunAgainst(emu, folder, terminal), 0);

    const QString text = terminal.text();
    for (const char *component : {"eio", "mcu_node", "mcu_root", "fpga", "bus"})
        QVERIFY2(text.contains(QString("The %1 firmware update completed!\n\n").arg(component)), qPrintable(text));
    QVERIFY(!text.contains("Skipped"));
    QVERIFY(text.endsWith("All firmware update operations completed successfully.\n\n"));

    QCOMPARE(Bytes(emu.core.mcuState(251).image), eio);
    auto packets = [](const QByteArray &image) { // whole 192-byte packets, zero-padded
        // 1000 bytes leave 40 over five packets, so 152 zeros follow and 1152 bytes arrive. The
        // outer remainder keeps an exact multiple from getting a whole packet of zeros.
        return image + QByteArray((192 - image.size() % 192) % 192, '\0');
    };
    QCOMPARE(Bytes(emu.core.mcuState(253).image), packets(node));
    QCOMPARE(Bytes(emu.core.mcuState(252).image), packets(root));
    for (uint8_t target : {251, 252, 253})
        QVERIFY(emu.core.mcuState(target).finished);
    const emulator::FpgaState fpgaState = emu.core.fpgaState();
    QVERIFY(fpgaState.finished);
    // The 5000 bytes are expected at the start of a full-size image, with zeros up to
    // kFpgaImageSize.
    QCOMPARE(Bytes(fpgaState.image), fpga + QByteArray(int(dorvik::kFpgaImageSize) - fpga.size(), '\0'));
    QCOMPARE(Bytes(emu.core.busFirmwareImage()), bus);
    // The model record was valid already: root update wrote no record.
    QVERIFY(Records(emu.core, 100).empty());
}

void tst_Updater::badBusImageIsRefusedBeforeSending_data()
{
    // Why each is refused is said by the device library (tst_updater_mcu).
    QTest::addColumn<QByteArray>("image");
    QTest::newRow("short") << QByteArray("CY\x01", 3);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("signature only") << QByteArray("CY");
    // 2 + 4094 bytes make 4096, the same length as the row without the signature, so length alone
    // does not set these two rows apart.
    QTest::newRow("signature, then erased bytes") << QByteArray("CY") + QByteArray(4094, char(0xFF));
    QTest::newRow("erased bytes") << QByteArray(4096, char(0xFF));
}

void tst_Updater::badBusImageIsRefusedBeforeSending()
{
    QFETCH(QByteArray, image);
    VirtualClock clock;
    EmulatorFixture emu;
    // Copied before the run, so that it can be compared with what the emulator holds afterwards.
    const auto identity = emu.core.openInfo().identity;
    ProgramFolderFixture folder({});
    folder.add("q7_bus_1.2.4.bin", image);
    Terminal terminal;
    // The refusal is an ordinary component failure: the run reaches its end and -26 becomes the
    // first status.
    QCOMPARE(RunAgainst(emu, folder, terminal), -26);

    const QString text = terminal.text();
    QVERIFY2(text.contains("New bus firmware version: 1.2.4\nStatus: -26. bus firmware update failed!\n\n"),
             qPrintable(text));
    QVERIFY(text.endsWith("Firmware update completed with errors. First status: -26\n\n"));
    // Only the opens' identity records went under the call the image would have taken.
    for (const auto &entry : emu.core.log())
        QVERIFY(entry.opcode != emulator::kOpWriteIdentity || entry.size == 100);
    QVERIFY(emu.core.busFirmwareImage().empty());
    // The image and the identity record share one call, so a bus image taken for an identity would
    // have changed this value.
    QVERIFY(emu.core.openInfo().identity == identity);
}

void tst_Updater::componentsLeftOutForAnUnknownModelAreNamed()
{
    VirtualClock clock;
    EmulatorFixture emu;
    // The second power-source step takes the model code from this answer: none.
    const QByteArray answer = "OMX_PowerSourceType: 0\n";
    emu.core.setRunCommandReply(std::vector<uint8_t>(answer.begin(), answer.end()));
    ProgramFolderFixture folder({});
    // Both images are newer than the instrument's 2.3.4 and 1.2.3, so the unknown model is what
    // keeps them from being sent.
    folder.add("k37_r1_fpga_2.3.5.img", QByteArray(0x4000A0, 'F') + Pattern(5000, 3));
    folder.add("q7_bus_1.2.4.img", BusImage(3000));
    Terminal terminal;
    // Leaving components out is not a failure: the exit status stays 0, and the printed note alone
    // tells the user.
    QCOMPARE(RunAgainst(emu, folder, terminal), 0);

    const QString text = terminal.text();
    QVERIFY2(text.contains("No fpga firmware is available.\n\nNo bus firmware is available.\n\n"
                           "Skipped: fpga, bus. The device model is unknown (model code 0, from the kernel "
                           "information), so no firmware could be chosen for them.\n\n"
                           "All firmware update operations completed successfully.\n\n"),
             qPrintable(text));
    // The components before the second step ran with the identified model.
    QVERIFY(text.contains("No mcu_node firmware is available.\n\n"));
    // One note names both components; it is not repeated for each.
    QCOMPARE(text.count("Skipped"), 1);
    QVERIFY(!emu.core.fpgaState().begun);
    QVERIFY(emu.core.busFirmwareImage().empty());
}

void tst_Updater::rootPackageThroughTheRun_data()
{
    // Whether the emulated boot code acknowledges the finish command.
    QTest::addColumn<bool>("acksFinish");
    QTest::addColumn<emulator::ModelRecordState>("record");
    QTest::addColumn<int>("exit");
    QTest::newRow("written") << true << emulator::ModelRecordState::Valid << 0;
    // With a blank record the run writes one, then the firmware, and still ends with 0.
    QTest::newRow("record written first") << true << emulator::ModelRecordState::Blank << 0;
    // The boot code did not take the new firmware: the run says so and ends with the status.
    QTest::newRow("finish not acknowledged") << false << emulator::ModelRecordState::Valid << -24;
    // A damaged record is never replaced: nothing reaches the boot code.
    QTest::newRow("broken model record") << true << emulator::ModelRecordState::Broken << -25;
}

void tst_Updater::rootPackageThroughTheRun()
{
    QFETCH(bool, acksFinish);
    QFETCH(emulator::ModelRecordState, record);
    QFETCH(int, exit);
    VirtualClock clock;
    EmulatorFixture emu;
    // The record and the boot script have to be in place before the run starts, as the run meets
    // both.
    emu.core.setModelRecord(record);
    emulator::BootScript script;
    script.acksFinish = acksFinish;
    emu.core.setBootScript(script);
    ProgramFolderFixture folder({});
    const Package package;
    const QByteArray image = package.image();
    folder.add(package.name, QByteArray(0x4000, 'H') + image);
    Terminal terminal;
    QCOMPARE(RunAgainst(emu, folder, terminal), exit);

    const QString text = terminal.text();
    // Printed in each row, the broken record included: the version is announced before the update
    // can be refused.
    QVERIFY2(text.contains("New mcu_root firmware version: 2.1.5\n"), qPrintable(text));
    const emulator::McuState state = emu.core.mcuState(252);
    // The comparison converts to 1 or 0: one record of opcode 100 for a blank record, none for a
    // valid or broken one.
    QCOMPARE(Records(emu.core, 100).size(), size_t(record == emulator::ModelRecordState::Blank));
    if (exit == -25) {
        QVERIFY(state.records.empty());
    } else {
        // The stored image may end in zeros that fill its last packet, so just the package's own
        // length is compared. With -24 too, the whole image had arrived before the finish went
        // unanswered.
        QCOMPARE(Bytes(state.image).left(image.size()), image);
    }
    // Without the acknowledgement the emulator does not count the update as finished, although it
    // holds the image.
    QCOMPARE(state.finished, exit == 0);
    if (exit == 0) {
        QVERIFY(text.contains("The mcu_root firmware update completed!\n\n"));
        QVERIFY(text.endsWith("All firmware update operations completed successfully.\n\n"));
    } else {
        QVERIFY(text.contains(QString("Status: %1. mcu_root firmware update failed!\n\n").arg(exit)));
        QVERIFY(text.endsWith(QString("Firmware update completed with errors. First status: %1\n\n").arg(exit)));
    }
}

QTEST_GUILESS_MAIN(tst_Updater)
#include "tst_updater.moc"
