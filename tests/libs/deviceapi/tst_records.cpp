/*
 * Checks how command records are sealed with a checksum, held to a model's limits and mirrored
 * into the device object, and how limits files, status texts, file names and version numbers are
 * read or built. Most tests need no instrument: the test writes fields into a command_record at
 * their byte offsets, and ValidateCommand changes the record and the device's channel together, so
 * both can be compared. One test sends through the emulator to see which value goes out. A slot
 * ending in _data fills the rows for which Qt Test runs its namesake.
 */
#include "emulatorfixture.h"

#include <deviceapi/command_record.h>
#include <deviceapi/inilimits.h>

#include <QTest>

#include <cstring>
#include <limits>

using namespace dorvik;

namespace {

// The bounds differ from section to section, so a value checked against the wrong one gives a
// different result: a step of 50 passes TX_FREQ_STEP but is cut to 10 by TX_LEVEL_STEP.
const QByteArray kLimits = "# limits of the test model\n"
                           "[TX_FREQ_FIXED]\n"
                           "min = 1000000\n"
                           "max = 6000000000\n"
                           "[TX_FREQ_STEP]\n"
                           "min=1\n"
                           "max=1000000000\n"
                           "[TX_LEVEL_FIXED]\n"
                           "min=-120\n"
                           "max=20\n"
                           "[TX_LEVEL_STEP]\n"
                           "min=0.01\n"
                           "max=10\n"
                           "[TX_DWELLTIME]\n"
                           "min=0.001\n"
                           "max=10\n";

void SetText(char (&field)[DEVICE_INFO_TEXT_SIZE], const char *text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, std::min(std::strlen(text), sizeof field));
}

} // namespace

class tst_Records : public QObject
{
    Q_OBJECT
private slots:
    void crc_data();
    void crc();
    void statusTexts_data();
    void statusTexts();
    void iniValues_data();
    void iniValues();
    void missingIniFile();
    void dwellBoundsBeyondFloatRange();
    void emulatedModelLimitsLieBesideTheLibrary();
    void calFilePath_data();
    void calFilePath();
    void packVersions();
    void clampsSweepFieldsAgainstTheirOwnSections();
    void clampedCarrierIsSentAsMaximum();
    void listRecordsMirrorPointsAndCount();
    void playlistRecordsKeepSixteenEntries();
    void gnssSettingsAreLimited();
};

void tst_Records::crc_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<uint>("crc");
    QTest::newRow("all zero") << 0 << 0x7065399Au;
    QTest::newRow("identity query") << 137 << 0xB707C22Fu;
    QTest::newRow("ready query") << 22 << 0xA055DEEBu;
}

void tst_Records::crc()
{
    QFETCH(int, id);
    QFETCH(uint, crc);
    command_record record{uint8_t(id)};
    SealRecord(record);
    QCOMPARE(record.get<uint32_t>(kRecordCrcOffset), crc);
    QVERIFY(RecordCrcValid(record.bytes));
    // One flipped bit in byte 100, far behind the id, has to break the seal, which shows that the
    // checksum covers the body of the record too.
    record.bytes[100] ^= 0x80;
    QVERIFY(!RecordCrcValid(record.bytes));
}

void tst_Records::statusTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("advice");
    const QString unknownAdvice = "Refer to the development documentation or contact technical support.";
    QTest::newRow("98") << 98 << "Parameter out of range" << "Check the parameter value and try again.";
    QTest::newRow("248") << 248 << "Unknown return value" << unknownAdvice;
    QTest::newRow("12345") << 12345 << "Unknown return value" << unknownAdvice;
    QTest::newRow("0") << 0 << "No error" << "";
    QTest::newRow("-8") << -8 << "Bus disconnected" << "Reconnect the device and try again.";
    QTest::newRow("-10") << -10 << "No answer from the instrument"
                         << "Check that the instrument is powered and responding.";
}

void tst_Records::statusTexts()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, advice);
    char m[DORVIK_TEXT_SIZE];
    char a[DORVIK_TEXT_SIZE];
    // With no zero byte in the buffers beforehand, the comparison holds only if the call
    // terminates both texts itself.
    std::memset(m, 'x', sizeof m);
    std::memset(a, 'x', sizeof a);
    QCOMPARE(device_query_discription_retval(code, 0, m, a), 0);
    QCOMPARE(QString(m), message);
    QCOMPARE(QString(a), advice);
}

void tst_Records::iniValues_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("value");
    QTest::newRow("spaces around =") << QByteArray("[TX_FREQ_FIXED]\nmax = 6000000000\n") << "TX_FREQ_FIXED"
                                     << "max" << 0 << "6000000000";
    // Status -2 stands for a key not found in a file that was read. Here the spaces after the
    // bracket keep the header from being recognised, so max belongs to no section.
    QTest::newRow("header with trailing spaces") << QByteArray("[TX_FREQ_FIXED]  \nmax=1\n") << "TX_FREQ_FIXED"
                                                 << "max" << -2 << "";
    QTest::newRow("key outside its section") << QByteArray("min=5\n[TX_FREQ_FIXED]\nmax=1\n[OTHER]\nmin=3\n")
                                             << "TX_FREQ_FIXED" << "min" << -2 << "";
    QTest::newRow("comments and CRLF") << QByteArray("; c\r\n# d\r\n[S]\r\n;min=1\r\nmin=2\r\n") << "S" << "min" << 0
                                       << "2";
    QTest::newRow("first of repeated keys") << QByteArray("[S]\nk=1\n[S]\nk=2\n") << "S" << "k" << 0 << "1";
    QTest::newRow("tabs are kept") << QByteArray("[S]\nk=\t7\n") << "S" << "k" << 0 << "\t7";
    // The caller's buffer has 64 bytes: 63 of the 100 digits and the terminator.
    QTest::newRow("long value cut to 63") << QByteArray("[S]\nk=" + QByteArray(100, '9') + "\n") << "S" << "k" << 0
                                          << QString(63, '9');
}

void tst_Records::iniValues()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(int, status);
    QFETCH(QString, value);
    CalFileFixture calFiles(122, ini);
    char text[64] = {};
    QCOMPARE(IniGetValue(122, section.toUtf8().constData(), key.toUtf8().constData(), text), status);
    if (status == 0)
        QCOMPARE(QString(text), value);
}

void tst_Records::missingIniFile()
{
    CalFileFixture calFiles(122, kLimits);
    char text[64];
    // The fixture's file is for type 122, so type 123 has none and the read gives -1. Clamping
    // then counts as passed: 1e12 is above the 6e9 of kLimits and would come back changed if the
    // wrong file were used.
    QCOMPARE(IniGetValue(123, "TX_FREQ_FIXED", "max", text), -1);
    double frequency = 1e12;
    QCOMPARE(ClampToIniLimits(123, "TX_FREQ_FIXED", &frequency), 0);
    QCOMPARE(frequency, 1e12);
}

// A dwell is a float: a bound of the file past its range stands at the range's end.
void tst_Records::dwellBoundsBeyondFloatRange()
{
    CalFileFixture calFiles(122, "[TX_DWELLTIME]\nmin=-1e300\nmax=1e40\n");
    // A float ends near 3.4e38, so neither -1e300 nor 1e40 fits in one, and C++ leaves the
    // conversion of such a double undefined. With the bounds held to the float range, its two ends
    // and a middle value pass unchanged.
    for (float dwell : {-std::numeric_limits<float>::max(), 0.5f, std::numeric_limits<float>::max()}) {
        float clamped = dwell;
        QCOMPARE(ClampDwellToIniLimits(122, &clamped), 0);
        QCOMPARE(clamped, dwell);
    }
    // This second file for the same type must be the one read although the first fixture is still
    // alive. Its max=inf does not keep the minimum from working: a dwell of 0 rises to 0.001.
    CalFileFixture tight(122, "[TX_DWELLTIME]\nmin=1e-3\nmax=inf\n");
    float dwell = 0;
    QCOMPARE(ClampDwellToIniLimits(122, &dwell), int(DORVIK_PARAM_OUT_OF_RANGE));
    QCOMPARE(dwell, 1e-3f);
}

// The build ships the emulated model's limits beside the library, where the
// application's instrument reads them.
void tst_Records::emulatedModelLimitsLieBesideTheLibrary()
{
    for (const char *section : {"TX_FREQ_FIXED", "TX_FREQ_STEP", "TX_LEVEL_FIXED", "TX_LEVEL_STEP", "TX_DWELLTIME"}) {
        char min[64];
        char max[64];
        QCOMPARE(IniGetValue(132, section, "min", min), 0);
        QCOMPARE(IniGetValue(132, section, "max", max), 0);
        QVERIFY2(std::strtod(min, nullptr) < std::strtod(max, nullptr), section);
    }
    char text[64];
    QCOMPARE(IniGetValue(132, "TX_FREQ_FIXED", "max", text), 0);
    QCOMPARE(std::strtod(text, nullptr), 6e9);
}

void tst_Records::calFilePath_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<qulonglong>("uid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    // The uid goes into the name in lower-case hex, and 0 leaves it out: 0x1A2B gives 122_1a2b.
    // The type is padded to three digits, 5 to 005, and the unlisted kind 42 falls to the rxcal_if
    // name.
    QTest::newRow("limits") << 122 << 0ull << 6 << "122.ini";
    QTest::newRow("rf with id") << 122 << 0x1A2Bull << 4 << "122_1a2b_txcal_rf.txt";
    QTest::newRow("rf without id") << 123 << 0ull << 4 << "123_txcal_rf.txt";
    QTest::newRow("short type") << 5 << 0ull << 7 << "005_txcal_rf_mp.txt";
    QTest::newRow("unknown kind") << 132 << 0xFFull << 42 << "132_ff_rxcal_if.txt";
}

void tst_Records::calFilePath()
{
    QFETCH(int, type);
    QFETCH(qulonglong, uid);
    QFETCH(int, kind);
    QFETCH(QString, name);
    const auto path = CalFilePath(uint16_t(type), uid, uint8_t(kind));
    QCOMPARE(QString::fromStdString(path.filename().string()), name);
    QCOMPARE(QString::fromStdString(path.parent_path().filename().string()), QString("CalFile"));
    // Without an override the folder is the library's own.
    QVERIFY(QFileInfo::exists(QString::fromStdString(path.parent_path().parent_path().string()) + "/libdorvik.so"));
}

void tst_Records::packVersions()
{
    device_info info{};
    info.device_type = 132;
    info.uid = 0x1122334455667788ull;
    info.uid2 = 0xABCD;
    SetText(info.hw_version, "hw-0.1.2");
    SetText(info.mcu_version, "mcu-3.4.5");
    SetText(info.fpga_version, "fpga-1.2.300");
    SetText(info.bus_version, "usb-1.0.0");
    SetText(info.eio_version, "eio-0.7.8");
    std::strcpy(info.link, "eth-1000MB/s");
    VersionRecord v{};
    PackDeviceVersions(&info, &v);
    QCOMPARE(v.device_type, uint16_t(132));
    QCOMPARE(v.uid, info.uid);
    QCOMPARE(v.uid2, 0xABCDu);
    // Each number takes one byte, the last one lowest: 3.4.5 becomes 0x030405. A number above 255
    // keeps its low byte, so 300 becomes 44 and does not spill into the 2 beside it.
    QCOMPARE(v.hardware, 0x0102u);
    QCOMPARE(v.mcu, 0x030405u);
    QCOMPARE(v.fpga, (1u << 16) | (2u << 8) | (300u & 0xFF));
    QCOMPARE(v.bus, 0u); // prefix is not "bus"
    QCOMPARE(v.eio, uint16_t(0x0708));
    QCOMPARE(v.link_speed, 1000u);

    std::strcpy(info.link, "eth-1000MB/s!");
    // The record still holds 1000 from the first call. One extra character after the unit makes
    // the link text invalid, and the speed must then be written as 0, not left as it was.
    PackDeviceVersions(&info, &v);
    QCOMPARE(v.link_speed, 0u);
}

void tst_Records::clampsSweepFieldsAgainstTheirOwnSections()
{
    CalFileFixture calFiles(122, kLimits);
    device_object device;
    device.identity.device_type = 122;

    command_record level(76);
    level.put(16, -200.0);  // start level below the level minimum
    level.put(24, 10.0);
    level.put(32, 50.0);    // step above TX_LEVEL_STEP, still valid as a frequency step
    level.put(40, 7e9);     // frequency above TX_FREQ_FIXED
    level.put(48, 0.5f);
    // 98 reports that a value was out of range, but the record is not thrown away: it is changed
    // in place, and the clamped step goes into the channel as well.
    QCOMPARE(ValidateCommand(&device, level), 98);
    QCOMPARE(level.get<double>(16), -120.0);
    QCOMPARE(level.get<double>(32), 10.0);
    QCOMPARE(level.get<double>(40), 6e9);
    QCOMPARE(device.channels[0].levelSweep.step, 10.0);

    // Record 75 has its step at the same offset 32 as record 76, and the record id decides the
    // section: 50 passes here and was cut to 10 above.
    command_record frequency(75);
    frequency.put(16, 2e6);
    frequency.put(24, 3e6);
    frequency.put(32, 50.0);  // within TX_FREQ_STEP
    frequency.put(40, 0.0);
    frequency.put(48, 20.0f); // dwell above its maximum
    QCOMPARE(ValidateCommand(&device, frequency), 98);
    QCOMPARE(frequency.get<double>(32), 50.0);
    QCOMPARE(frequency.get<float>(48), 10.0f);

    frequency.put(48, 1.0f);
    QCOMPARE(ValidateCommand(&device, frequency), 0);
    QCOMPARE(device.channels[0].frequencySweep.dwell, 1.0f);
}

void tst_Records::clampedCarrierIsSentAsMaximum()
{
    CalFileFixture calFiles(122, kLimits);
    EmulatorFixture emu;
    emu.device.identity.device_type = 122;
    QCOMPARE(emu.connect(), 0);

    command_record carrier(74);
    carrier.put(16, 7e9);
    carrier.put(24, 0.0);
    // The send reports 98 and still transmits, with 6e9 in place of 7e9. The caller learns that
    // the value was changed, not that the command was dropped.
    QCOMPARE(DeviceSendCommand(&emu.device, carrier), 98);
    QCOMPARE(emu.device.channels[0].fixedFrequency, 6e9);

    const auto sent = emu.core.commands();
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(LoadLe<double>(sent[0].data() + 16), 6e9);
    // The checksum has to be computed after clamping; a seal made over the 7e9 would not match the
    // bytes sent.
    QVERIFY(RecordCrcValid(sent[0].data()));

    carrier.put(16, 1e9);
    QCOMPARE(DeviceSendCommand(&emu.device, carrier), 0);
}

void tst_Records::listRecordsMirrorPointsAndCount()
{
    device_object device; // no limits file: nothing is clamped
    // Eleven points go in two records: offset 12 holds the record's index, byte 14 the number of
    // points in it, and the points follow from 16 at 24 bytes each. A record's points start at
    // index times 8, so point 10 is the third of record 1 and holds 10 MHz.
    for (uint16_t index = 0; index < 2; ++index) {
        command_record list(77);
        list.put<uint16_t>(10, 2);
        list.put<uint16_t>(12, index);
        list.bytes[14] = index == 0 ? 8 : 3;
        for (int p = 0; p < list.bytes[14]; ++p)
            list.put(16 + 24 * p, 1e6 * (index * 8 + p));
        QCOMPARE(ValidateCommand(&device, list), 0);
    }
    QCOMPARE(device.channels[0].listCount, 11);
    QCOMPARE(device.channels[0].listPoints[10].frequency, 10e6);
}

void tst_Records::playlistRecordsKeepSixteenEntries()
{
    device_object device;
    // Entries lie 16 bytes apart from offset 16, ten to a full record, so record 1 begins at slot
    // 10 and its second entry lands in slot 11. The value written equals the slot number.
    for (uint8_t index = 0; index < 2; ++index) {
        command_record list(50);
        list.bytes[10] = 2;
        list.bytes[11] = index;
        list.bytes[12] = index == 0 ? 10 : 2;
        for (int e = 0; e < list.bytes[12]; ++e)
            list.put<uint16_t>(16 + 16 * e, uint16_t(index * 10 + e));
        ValidateCommand(&device, list);
    }
    QCOMPARE(device.channels[0].playlistCount, 12);
    QCOMPARE(device.channels[0].playlist[11].waveform, uint16_t(11));
    QCOMPARE(device.channels[0].streamMode, uint8_t(2));

    // Record 2 would begin at slot 20, behind the sixteen that are kept. The count stops at 16 and
    // the marker 99 must not turn up in any slot.
    command_record beyond(50);
    beyond.bytes[10] = 3;
    beyond.bytes[11] = 2;
    beyond.bytes[12] = 10;
    beyond.put<uint16_t>(16, 99);
    ValidateCommand(&device, beyond);
    QCOMPARE(device.channels[0].playlistCount, 16);
    for (const PlaylistEntry &entry : device.channels[0].playlist)
        QVERIFY(entry.waveform != 99);
}

void tst_Records::gnssSettingsAreLimited()
{
    device_object device;
    command_record gnss(54);
    gnss.bytes[8] = 1;
    gnss.put(12, 20000.0f);
    gnss.put(16, 0.5f);
    // This test writes no limits file; the device's copy is held to fixed bounds, 20000 to 10000
    // and 0.5 to 0.0001.
    ValidateCommand(&device, gnss);
    QVERIFY(device.gnss.first);
    QVERIFY(!device.gnss.second);
    QCOMPARE(device.gnss.firstValue, 10000.0f);
    QCOMPARE(device.gnss.secondValue, 0.0001f);
}

QTEST_GUILESS_MAIN(tst_Records)
#include "tst_records.moc"
