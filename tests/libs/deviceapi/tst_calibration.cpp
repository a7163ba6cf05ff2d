/*
 * Checks how calibration files are found, parsed and sent to the instrument, and how the
 * calibration calls open and configure a device. The parser tests work on generated texts alone,
 * while the download tests put such texts where the library looks for them, open an emulated
 * instrument over Ethernet and compare the records it received with the tables held in the handle.
 * Waiting runs on a virtual clock, so polls and pauses of many seconds cost no real time. Log
 * lines are captured and compared too, as they tell which file was used and where a download
 * stopped. A test opens the device, clears the emulator's log and then makes the call it examines.
 */
#include "calfiles.h"
#include "emulatorfixture.h"

#include <deviceapi/calibration.h>
#include <deviceapi/inilimits.h>

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <cstdio>
#include <functional>
#include <map>

using namespace dorvik;
using emulator::Fault;

namespace {

// Device type in the file names and in the limits set-up. It has to agree with what the emulator
// reports, or the library would look for other files.
constexpr uint16_t kType = 132;
constexpr uint64_t kUid = 0x0123456789ABCDEFull; // the emulator's identity

// The upper level limit of 20 leaves room above the 15 dBm of the level tables, which
// calibrationSetups needs for its 18 dBm case.
const QByteArray kLimits = "[TX_FREQ_FIXED]\nmin=100000\nmax=6000000000\n"
                           "[TX_LEVEL_FIXED]\nmin=-120\nmax=20\n";

// Asks the library for the path instead of building it here, so the tests write exactly where the
// library reads. For the default uid and the RF kind it ends in CalFile/132_ff00aa00_txcal_rf.txt.
QString CalName(uint64_t uid, uint8_t kind)
{
    return QString::fromStdString(CalFilePath(kType, uid, kind).string());
}

// Replaces any earlier content. A failed QVERIFY leaves just this helper, so the calling test goes
// on, though it is marked as failed. The file is closed on return and can be read at once.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Parses text as an RF (kind 4 or 7) or IQ (kind 5) calibration text.
bool ParseText(const QByteArray &text, int kind, CalibrationTables &tables, bool *hasRefClock, double *clock,
               const char **why)
{
    const size_t size = size_t(text.size());
    // Only the IQ parser receives hasRefClock and clock. For the RF kinds they keep what the
    // caller put there.
    return kind == kTxCalIq ? ParseTxIqText(text.constData(), size, tables.iq, hasRefClock, clock, why)
                            : ParseTxRfText(text.constData(), size, uint8_t(kind), tables, why);
}

// Collects the "[CAL]" lines while it lives.
struct CalLog
{
    CalLog() : file(std::tmpfile()) { SetCalLogForTesting(file); }
    // The log is detached before the file is closed, so no later line can go to a closed file.
    ~CalLog()
    {
        SetCalLogForTesting(nullptr);
        std::fclose(file);
    }
    // Returns everything logged since the object was made, not just the lines since the last call.
    // The write position gives the length; for that reason tests that log more than once look at
    // the end of the text.
    QByteArray text() const
    {
        QByteArray out(int(std::ftell(file)), 0);
        std::rewind(file);
        out.resize(int(std::fread(out.data(), 1, size_t(out.size()), file)));
        return out;
    }
    FILE *file;
};

// An instrument opened over Ethernet against the emulator, in virtual time,
// with the limits file and, as a test writes them, calibration files.
struct CalDevice
{
    CalDevice() : calFiles(kType, kLimits) {}
    // Closes a device the test left open. The members are destroyed after this body, so the
    // emulator, the clock and the log still work while the close talks to them. A test that closes
    // by itself sets handle to null to prevent a second close.
    ~CalDevice()
    {
        if (handle)
            device_close(&handle);
    }

    // Writes both files under the default uid, not the instrument's own, so a download that uses
    // them logs "default used".
    void writeDefaults(const QByteArray &rf = RfCalText("0.0.4", 2, 5), const QByteArray &iq = IqCalText(true, 3, 2))
    {
        WriteFile(CalName(kDefaultCalUid, kTxCalRf), rf);
        WriteFile(CalName(kDefaultCalUid, kTxCalIq), iq);
    }
    int open()
    {
        const eth_settings eth = LoopbackEth(emu.port, 500);
        GenerousSetup setup;
        return device_open_eth(&eth, 1, &handle, channels, nullptr);
    }
    // Opens through the calibration entry point, which also loads the calibration data. versions
    // and api are optional and may stay null.
    int calOpen(version_record *versions = nullptr, int *api = nullptr)
    {
        const eth_settings eth = LoopbackEth(emu.port, 500);
        GenerousSetup setup;
        return cal_device_open_v2(&handle, 1, 0, &eth, versions, api);
    }
    // Lists the first byte of each record in the order of arrival. Record 91, the table read, is
    // left out, since its number depends on how often the library polls.
    std::vector<int> commandIds() const
    {
        std::vector<int> ids;
        for (const auto &record : emu.core.commands())
            if (record[0] != 91)
                ids.push_back(record[0]);
        return ids;
    }
    // The last record with this id wins. The result is empty if none was sent, so a test should
    // know that the record is there before it indexes into it.
    std::vector<uint8_t> lastRecord(uint8_t id) const
    {
        std::vector<uint8_t> found;
        for (const auto &record : emu.core.commands())
            if (record[0] == id)
                found = record;
        return found;
    }

    // The clock is built first and destroyed last, so it covers the whole life of the emulator and
    // of the connection. The log goes first, but only after the destructor body has closed the
    // device.
    VirtualClock clock;
    CalFileFixture calFiles;
    EmulatorFixture emu;
    device_handle handle = nullptr;
    channel_handle channels[1] = {};
    CalLog log;
};

} // namespace

class tst_Calibration : public QObject
{
    Q_OBJECT
private slots:
    void rfVersionBlock_data();
    void rfVersionBlock();
    void rfTables();
    void port1RfTables();
    void iqTables_data();
    void iqTables();
    void numbersReadAsAStream_data();
    void numbersReadAsAStream();
    void refusedTexts_data();
    void refusedTexts();
    void readsOwnFileElseDefault();
    void downloadWithDefaultFiles();
    void rfValuesGoOutInSlices();
    void missingFilesStopTheDownload_data();
    void missingFilesStopTheDownload();
    void busyInstrumentGetsTheRecordAgain();
    void instrumentNeverReady();
    void ampCompDownload();
    void calibrationOpen();
    void calibrationOpenKeepsDeviceWithoutCalibration();
    void failedCalibrationOpen();
    void openAtFactoryAddressAndPowerHandling();
    void calibrationSetups();
    void iqPlaybackAndQueries();
};

void tst_Calibration::rfVersionBlock_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("firstPoint");
    QTest::addColumn<int>("firstPair");
    QTest::newRow("0.0.3 takes the defaults") << QByteArray("0.0.3") << 1 << 3000 << 1626;
    QTest::newRow("0.0.4 reads the block") << QByteArray("0.0.4") << 2 << 3050 << 1626;
    QTest::newRow("0.0.9 reads the block") << QByteArray("0.0.9") << 2 << 3050 << 1626;
}

void tst_Calibration::rfVersionBlock()
{
    QFETCH(QByteArray, version);
    QFETCH(int, points);
    QFETCH(int, firstPoint);
    QFETCH(int, firstPair);
    const QByteArray text = RfCalText(version, 2, 5);
    CalibrationTables tables;
    QVERIFY(ParseTxRfText(text.constData(), size_t(text.size()), kTxCalRf, tables));
    // Layout checked below: point count at 0, points from 2, pair count at 18, first values of the
    // pairs from 20 and second values from 180. A point's row has room for 10 pairs of 2 bytes, so
    // the second row starts at 40, and 8 rows end at 20 + 8 x 20 = 180.
    const auto &f = tables.freqCal;
    QCOMPARE(int(f[0]), points);
    QCOMPARE(int(LoadLe<int16_t>(&f[2])), firstPoint);
    QCOMPARE(int(LoadLe<int16_t>(&f[20])), firstPair);
    if (points == 2) {
        QCOMPARE(int(f[18]), 2);
        QCOMPARE(LoadLe<int16_t>(&f[180]), int16_t(100)); // 0.1 x 1000
        QCOMPARE(LoadLe<int16_t>(&f[22]), int16_t(1700)); // second pair, first value
        QCOMPARE(LoadLe<int16_t>(&f[182]), int16_t(-200));
        QCOMPARE(LoadLe<int16_t>(&f[4]), int16_t(6000));
        QCOMPARE(LoadLe<int16_t>(&f[40]), int16_t(1500)); // row of the second point
    } else {
        QCOMPARE(int(f[18]), 2);
        QCOMPARE(LoadLe<int16_t>(&f[22]), int16_t(1626));
        // The defaults have no second values, so this part of the table stays zero.
        QCOMPARE(LoadLe<int16_t>(&f[180]), int16_t(0));
    }
}

void tst_Calibration::rfTables()
{
    // 400 x 100 does not fit 16 bits: it saturates rather than wrapping.
    const QByteArray text = RfCalText("0.0.4", 2, 3, "400");
    CalibrationTables tables;
    QVERIFY(ParseTxRfText(text.constData(), size_t(text.size()), kTxCalRf, tables));
    const auto &s = tables.strategy;
    // Count of list values, count of segments, then the list bytes from 2. Segments start at 1456
    // and take 48 bytes each, with the start at 0 and the stop at 8, so the stop of the second one
    // is at 1456 + 48 + 8.
    QCOMPARE(int(s[0]), 3);
    QCOMPARE(int(s[1]), 2);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&s[2]), 4), QByteArray("\x01\x02\x03\x00", 4));
    QCOMPARE(LoadLe<float>(&s[12]), 100.0f);
    QCOMPARE(LoadLe<int64_t>(&s[1456]), int64_t(100000000));
    QCOMPARE(LoadLe<int64_t>(&s[1456 + 8]), int64_t(3000000000));
    QCOMPARE(LoadLe<int64_t>(&s[1456 + 24]), int64_t(10000000));
    QCOMPARE(LoadLe<int64_t>(&s[1456 + 48 + 8]), int64_t(6000000000));
    QCOMPARE(tables.rf.keys, (std::vector<int16_t>{10, 20}));
    QCOMPARE(tables.rf.x, 7u);
    QCOMPARE(tables.rf.count, 3u);
    // Two keys with three values each. All of them read 400, which would be 40000 after scaling
    // and is held at 32767.
    QCOMPARE(tables.rf.values, std::vector<int16_t>(6, 32767));
}

// Reads the same form of text as kind 7. Values are scaled by 100 as in the other RF table, so
// 1.25 becomes 125, and one key with two values gives two entries.
void tst_Calibration::port1RfTables()
{
    const QByteArray text = RfCalText("0.0.4", 1, 2);
    CalibrationTables tables;
    QVERIFY(ParseTxRfText(text.constData(), size_t(text.size()), kTxCalRfMp, tables));
    // The port 1 path keeps only the list values and its own RF table.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(tables.port1List.data()), 8),
             QByteArray("\x01\x02\x03\x00\x00\x00\x00\x00", 8));
    QCOMPARE(tables.rfPort1.values, (std::vector<int16_t>{125, 125}));
    QVERIFY(tables.rf.values.empty());
    // The text does contain these blocks, but for this kind they are read past and not stored.
    QCOMPARE(int(tables.freqCal[0]), 0);
    QCOMPARE(int(tables.strategy[0]), 0);
}

void tst_Calibration::iqTables_data()
{
    QTest::addColumn<bool>("refClock");
    QTest::newRow("reference clock entry") << true;
    QTest::newRow("no reference clock entry") << false;
}

void tst_Calibration::iqTables()
{
    QFETCH(bool, refClock);
    const QByteArray text = IqCalText(refClock, 3, 2);
    IqCalTable table;
    // Starts as the opposite of the expected answer, so the comparison shows that the parser sets
    // it in both cases.
    bool hasRefClock = !refClock;
    double clock = 0;
    QVERIFY(ParseTxIqText(text.constData(), size_t(text.size()), table, &hasRefClock, &clock));
    QCOMPARE(hasRefClock, refClock);
    if (refClock)
        QCOMPARE(clock, 10000000.5);
    QCOMPARE(table.keys, (std::vector<int16_t>{-10, -5}));
    QCOMPARE(table.frequencies, (std::vector<double>{1e9, 2e9, 3e9}));
    // Two keys times three frequencies, at 8 bytes per entry, makes 48 bytes.
    QCOMPARE(table.entries.size(), size_t(2 * 3 * 8));
    // An entry holds four 16-bit numbers in the order C, D, A, B. C and D are stored as they are,
    // and A and B times 1000, so 0.5 becomes 500 and -0.25 becomes -250.
    for (size_t e = 0; e < 6; ++e) {
        const uint8_t *entry = &table.entries[8 * e];
        QCOMPARE(LoadLe<int16_t>(entry), int16_t(7));       // C
        QCOMPARE(LoadLe<int16_t>(entry + 2), int16_t(-3));  // D
        QCOMPARE(LoadLe<int16_t>(entry + 4), int16_t(500)); // A x 1000
        QCOMPARE(LoadLe<int16_t>(entry + 6), int16_t(-250)); // B x 1000
    }
}

// Each text with the values read from it, "name=value" as Probe names them.
void tst_Calibration::numbersReadAsAStream_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("values");
    // Both base texts are valid. The rows change one place in a copy, and most also name a value
    // read after it, to show that the reader kept its position.
    const QByteArray rf = RfCalText("0.0.4", 2, 5);
    const QByteArray iq = IqCalText(true, 3, 2);
    QTest::newRow("plus on values") << RfCalText("0.0.4", 2, 5, "+1.25") << 4
                                    << QStringList{"value0=125", "value9=125"};
    QTest::newRow("plus on a key and a count")
        << QByteArray(rf).replace("*Key\t10", "*Key\t+10").replace("Count\t5", "Count\t+5") << 4
        << QStringList{"key0=10", "count=5", "value9=125"};
    // 1e400 does not fit a float, yet it ends neither the number nor the text. It saturates, and
    // value1 is still read as 125.
    QTest::newRow("value beyond a float saturates, the next one reads")
        << QByteArray(rf).replace("#Values\n1.25", "#Values\n1e400") << 4
        << QStringList{"value0=32767", "value1=125", "value5=32767"};
    QTest::newRow("negative value beyond a float")
        << QByteArray(rf).replace("#Values\n1.25", "#Values\n-1e400") << 4
        << QStringList{"value0=-32768", "value1=125"};
    // Too small a value is not treated like too large a one: it becomes 0, and reading goes on.
    QTest::newRow("value below a float reads 0")
        << QByteArray(rf).replace("#Values\n1.25", "#Values\n1e-400") << 4 << QStringList{"value0=0", "value1=125"};
    QTest::newRow("segment start beyond 64 bits")
        << QByteArray(rf).replace("0 100000000 ", "0 99999999999999999999 ") << 4
        << QStringList{"start0=9223372036854775807", "stop0=3000000000"};
    // The list stores bytes. 70000 is 0x11170, and cutting it directly would leave 0x70 = 112; the
    // 255 shows that it is saturated as a 16-bit number first and cut to a byte afterwards.
    QTest::newRow("list value beyond 16 bits") << QByteArray(rf).replace("\n1 2 3\n", "\n1 70000 3\n") << 4
                                               << QStringList{"list1=255", "list2=3"};
    // -1 is accepted for an unsigned field and becomes 2^32 - 1 = 4294967295.
    QTest::newRow("negative unsigned wraps") << QByteArray(rf).replace("*RfCal\t7", "*RfCal\t-1") << 4
                                             << QStringList{"x=4294967295", "count=5"};
    QTest::newRow("reference clock with a plus") << QByteArray(iq).replace("10000000.5", "+2e7") << 5
                                                 << QStringList{"clock=20000000", "freq2=3000000000"};
    // The reference clock is the one number that may be unreadable. It falls back to 10 MHz, and
    // the frequencies after it are still found.
    QTest::newRow("unreadable reference clock takes 10 MHz") << QByteArray(iq).replace("10000000.5", "abc") << 5
                                                             << QStringList{"clock=10000000", "freq2=3000000000"};
    QTest::newRow("reference clock beyond a double takes 10 MHz")
        << QByteArray(iq).replace("10000000.5", "1e400") << 5 << QStringList{"clock=10000000", "iqkey1=-5"};
    // Unlike the reference clock, a frequency beyond the range takes the largest double and not a
    // default.
    QTest::newRow("frequency beyond a double saturates")
        << QByteArray(iq).replace("#Frequencies\n1000000000", "#Frequencies\n1e400") << 5
        << QStringList{"freq0=1.7976931348623157e+308", "freq1=2000000000"};
    QTest::newRow("plus on an IQ key") << QByteArray(iq).replace("K\t-5", "K\t+5") << 5 << QStringList{"iqkey1=5"};
}

void tst_Calibration::numbersReadAsAStream()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    QFETCH(QStringList, values);
    CalibrationTables tables;
    bool hasRefClock = false;
    double clock = 0;
    // Receives the parser's reason, which becomes the message if a text is refused here
    // unexpectedly.
    const char *why = nullptr;
    const bool parsed = ParseText(text, kind, tables, &hasRefClock, &clock, &why);
    QVERIFY2(parsed, why);
    const auto &s = tables.strategy;
    // Maps the names used in the rows to places in the tables. The RF and IQ vectors are read with
    // at(), so a row that asks for an entry that was not parsed throws and does not compare
    // garbage.
    const std::map<QString, std::function<QString(int)>> probes = {
        {"value", [&](int i) { return QString::number(tables.rf.values.at(size_t(i))); }},
        {"key", [&](int i) { return QString::number(tables.rf.keys.at(size_t(i))); }},
        {"count", [&](int) { return QString::number(tables.rf.count); }},
        {"x", [&](int) { return QString::number(tables.rf.x); }},
        {"list", [&](int i) { return QString::number(s[2 + size_t(i)]); }},
        {"start", [&](int i) { return QString::number(LoadLe<int64_t>(&s[1456 + 48 * size_t(i)])); }},
        {"stop", [&](int i) { return QString::number(LoadLe<int64_t>(&s[1456 + 48 * size_t(i) + 8])); }},
        {"clock", [&](int) { return hasRefClock ? QString::number(clock, 'g', 17) : QString("none"); }},
        {"freq", [&](int i) { return QString::number(tables.iq.frequencies.at(size_t(i)), 'g', 17); }},
        {"iqkey", [&](int i) { return QString::number(tables.iq.keys.at(size_t(i))); }},
    };
    // Splits a name into field and index at the first digit: value9 becomes field value with index
    // 9, while a name without digits, such as count, uses index 0.
    for (const QString &expected : values) {
        const QString name = expected.section('=', 0, 0);
        const int digits = name.indexOf(QRegularExpression("\\d"));
        const QString field = digits < 0 ? name : name.left(digits);
        // The name is part of both sides, so a failure message shows which value was wrong.
        QCOMPARE(name + "=" + probes.at(field)(digits < 0 ? 0 : name.mid(digits).toInt()), expected);
    }
}

void tst_Calibration::refusedTexts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("reason");
    // Each row damages one place of a valid text, so that the reason can come from this place
    // alone. Count limits are tested with the first number beyond them: 9 keys for a limit of 8,
    // 35 segments for 34.
    const QByteArray rf = RfCalText("0.0.4", 2, 5);
    const QByteArray iq = IqCalText(true, 3, 2);
    const QByteArray truncated = "the text ends or breaks off before its tables are complete";
    QTest::newRow("rf truncated") << rf.left(rf.size() - 12) << 4 << truncated;
    QTest::newRow("rf cut in the header") << rf.left(40) << 4 << truncated;
    QTest::newRow("rf empty") << QByteArray() << 4 << truncated;
    QTest::newRow("rf value that is no number") << QByteArray(rf).replace("#Values\n1.25", "#Values\nabc") << 4
                                                << truncated;
    QTest::newRow("rf nine keys") << RfCalText("0.0.4", 9, 1) << 4 << QByteArray("more than 8 keys");
    QTest::newRow("rf nine points") << QByteArray(rf).replace("#Points\t2", "#Points\t9") << 4
                                    << QByteArray("more than 8 frequency-calibration points");
    QTest::newRow("rf eleven pairs") << QByteArray(rf).replace("#Pairs\t2", "#Pairs\t11") << 4
                                     << QByteArray("more than 10 pairs per frequency-calibration point");
    QTest::newRow("rf eleven list values") << QByteArray(rf).replace("*Strategy\t3", "*Strategy\t11") << 4
                                           << QByteArray("more than 10 list values");
    // The port 1 list has 8 places, while the other RF kind takes up to 10, so 9 values are
    // refused for kind 7 only.
    QTest::newRow("port 1 nine list values") << QByteArray(rf).replace("*Strategy\t3", "*Strategy\t9") << 7
                                             << QByteArray("more than 8 list values");
    QTest::newRow("rf 35 segments") << QByteArray(rf).replace("Segments\t2", "Segments\t35") << 4
                                    << QByteArray("more than 34 segments");
    // Tables travel in slices whose number has 16 bits. Two keys with 4000000000 values of 2 bytes
    // are 16 GB, far more than 65535 slices of a 256-byte record can hold.
    const QByteArray slices = "more values than the table's slices can carry";
    QTest::newRow("rf count beyond 16-bit slices") << QByteArray(rf).replace("Count\t5", "Count\t4000000000") << 4
                                                   << slices;
    // This count does not even fit 32 bits. It has to end in the same refusal and not wrap to a
    // small number that would pass.
    QTest::newRow("rf count beyond 32 bits") << QByteArray(rf).replace("Count\t5", "Count\t99999999999") << 4
                                             << slices;
    QTest::newRow("iq truncated") << iq.left(iq.size() - 5) << 5 << truncated;
    // The text is cut right after the tab, so the entry's name is there but its value is not. A
    // missing value is a truncated text and does not take the 10 MHz default.
    QTest::newRow("iq ends after the reference clock entry") << iq.left(iq.indexOf("\t10000000.5") + 1) << 5
                                                             << truncated;
    QTest::newRow("iq 108 keys") << IqCalText(false, 2, 108) << 5 << QByteArray("more than 107 keys");
    QTest::newRow("iq one frequency") << IqCalText(false, 1, 2) << 5 << QByteArray("fewer than two frequencies");
    // Two keys with 2000000 frequencies and 8 bytes per entry are 32 MB, which again needs more
    // than 65535 slices.
    QTest::newRow("iq count beyond 16-bit slices") << QByteArray(iq).replace("Freqs\t3", "Freqs\t2000000") << 5
                                                   << QByteArray("more entries than the table's slices can carry");
}

void tst_Calibration::refusedTexts()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    QFETCH(QByteArray, reason);
    CalibrationTables tables;
    // Marks both tables with values no text here would give, so that a partly stored result would
    // show. The parser has to check the whole text before it changes anything the caller holds.
    tables.rf.x = 99;
    tables.iq.keys = {1};
    bool hasRefClock = false;
    double clock = 0;
    const char *why = nullptr;
    const bool parsed = ParseText(text, kind, tables, &hasRefClock, &clock, &why);
    QVERIFY(!parsed);
    QCOMPARE(QByteArray(why), reason);
    // A refused text leaves the tables as they were.
    QCOMPARE(tables.rf.x, 99u);
    QCOMPARE(tables.iq.keys, std::vector<int16_t>{1});
    QCOMPARE(int(tables.strategy[0]), 0);
}

// The status and the source move together: -2 and 3 when no file exists, -1 and 2 for the default
// file, 0 and 1 for the instrument's own. A negative status can therefore still come with usable
// data.
void tst_Calibration::readsOwnFileElseDefault()
{
    CalFileFixture files(kType, kLimits);
    std::vector<uint8_t> bytes;
    uint8_t source = 0;
    QCOMPARE(CalReadFile(kType, kUid, kTxCalRf, bytes, &source), -2);
    QCOMPARE(int(source), 3);
    QVERIFY(bytes.empty());

    WriteFile(CalName(kDefaultCalUid, kTxCalRf), "default");
    QVERIFY(CalName(kDefaultCalUid, kTxCalRf).endsWith("CalFile/132_ff00aa00_txcal_rf.txt"));
    QCOMPARE(CalReadFile(kType, kUid, kTxCalRf, bytes, &source), -1);
    QCOMPARE(int(source), 2);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())), QByteArray("default"));

    // The default file is still there, so this shows that the own file takes precedence. The new
    // content also replaces the bytes of the previous read.
    WriteFile(CalName(kUid, kTxCalRf), "own");
    QCOMPARE(CalReadFile(kType, kUid, kTxCalRf, bytes, &source), 0);
    QCOMPARE(int(source), 1);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())), QByteArray("own"));
}

// Sends a complete set of tables from the default files and compares both the log and the stored
// tables. Direction 0 is logged as FLASH.
void tst_Calibration::downloadWithDefaultFiles()
{
    CalDevice d;
    d.writeDefaults();
    QCOMPARE(d.open(), 0);
    d.emu.core.clearLog();

    QCOMPARE(device_download_caldata(&d.handle, 0), 0);
    const QByteArray log = d.log.text();
    QCOMPARE(log,
             QByteArray("[CAL] Start download caldata, direction = FLASH\n"
                        "[CAL] Direction set done\n"
                        "[CAL] RF cal file loaded (default used)\n"
                        "[CAL] IQ cal file loaded (default used)\n"
                        "[CAL] Strategy download ok\n"
                        "[CAL] Freq cal download ok\n"
                        "[CAL] RF cal download ok\n"
                        "[CAL] IQ cal download ok\n"
                        "[CAL] Download caldata DONE\n"));

    const emulator::CalibrationStore &got = d.emu.core.calibration();
    const CalibrationTables &sent = d.handle->calibration;
    QCOMPARE(int(got.direction()), 0);
    QCOMPARE(got.sliceCount(84), size_t(14));
    QCOMPARE(got.sliceCount(94), size_t(2));
    const auto strategy = got.table(84);
    // The range ends with the sent table, because the received one is made of full slices and may
    // have padding behind it.
    QVERIFY(std::equal(sent.strategy.begin(), sent.strategy.end(), strategy.begin()));
    const auto freqCal = got.table(94);
    QVERIFY(std::equal(sent.freqCal.begin(), sent.freqCal.end(), freqCal.begin()));

    // The RF header starts its content at byte 8: key count, keys from 10, number of slices at 26,
    // x at 28 and the values per key at 32.
    const auto rfHeader = got.header(85);
    QCOMPARE(int(rfHeader[8]), 2);
    QCOMPARE(LoadLe<int16_t>(&rfHeader[10]), int16_t(10));
    QCOMPARE(LoadLe<int16_t>(&rfHeader[12]), int16_t(20));
    QCOMPARE(LoadLe<uint16_t>(&rfHeader[26]), uint16_t(1));
    QCOMPARE(LoadLe<uint32_t>(&rfHeader[28]), 7u);
    QCOMPARE(LoadLe<uint32_t>(&rfHeader[32]), 5u);
    const auto rfValues = got.table(86);
    QCOMPARE(LoadLe<int16_t>(&rfValues[0]), int16_t(125));
    QCOMPARE(LoadLe<int16_t>(&rfValues[18]), int16_t(125));
    QCOMPARE(LoadLe<int16_t>(&rfValues[20]), int16_t(0)); // zero padding after 2 x 5 values

    // Byte 24 is the number of slices, 28 the number of frequencies and 32 the number of entries,
    // 3 x 2 = 6. The key count follows at 36 and the keys from 38.
    const auto iqHeader = got.header(87);
    QCOMPARE(LoadLe<double>(&iqHeader[8]), 1e9);
    QCOMPARE(LoadLe<double>(&iqHeader[16]), 1e9);
    QCOMPARE(LoadLe<uint16_t>(&iqHeader[24]), uint16_t(1));
    QCOMPARE(LoadLe<uint32_t>(&iqHeader[28]), 3u);
    QCOMPARE(LoadLe<uint32_t>(&iqHeader[32]), 6u);
    QCOMPARE(int(iqHeader[36]), 2);
    QCOMPARE(LoadLe<int16_t>(&iqHeader[38]), int16_t(-10));
    QCOMPARE(LoadLe<int16_t>(&iqHeader[40]), int16_t(-5));
    const auto iqEntries = got.table(88);
    QVERIFY(std::equal(sent.iq.entries.begin(), sent.iq.entries.end(), iqEntries.begin()));
    // The IQ file's reference clock became the stored clock frequency.
    QCOMPARE(LoadLe<double>(&d.handle->clock[8]), 10000000.5);

    // Tables go out in this order, after the direction.
    std::vector<int> ids = d.commandIds();
    // std::unique removes neighbouring repeats only. The 14 slices of table 84 shrink to one id,
    // but a table whose slices were mixed with another's would still appear twice.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    QCOMPARE(ids, (std::vector<int>{19, 84, 94, 85, 86, 87, 88}));
}

// Two keys with 250 values of 2 bytes are 1000 bytes. A slice carries 238, so five are needed, and
// the header has to announce the same number.
void tst_Calibration::rfValuesGoOutInSlices()
{
    CalDevice d;
    WriteFile(CalName(kUid, kTxCalRf), RfCalText("0.0.4", 2, 250));
    QCOMPARE(d.open(), 0);
    QCOMPARE(device_download_caldata_rf(&d.handle, 1), 0);
    // The file was written under the instrument's own uid, so the log must not mention the default
    // one.
    QVERIFY(!d.log.text().contains("default used"));
    const emulator::CalibrationStore &got = d.emu.core.calibration();
    QCOMPARE(int(got.direction()), 1);
    QVERIFY(d.log.text().startsWith("[CAL] Start download caldata, direction = RAM\n"));
    QCOMPARE(got.sliceCount(86), size_t(5));
    QCOMPARE(LoadLe<uint16_t>(&got.header(85)[26]), uint16_t(5));
    // The last slice carries 1000 - 4 x 238 = 48 value bytes, then zeros.
    const auto values = got.table(86);
    QCOMPARE(LoadLe<int16_t>(&values[998]), int16_t(125));
    QVERIFY(std::all_of(values.begin() + 1000, values.end(), [](uint8_t b) { return b == 0; }));
    // The RF call leaves the IQ table alone, so no IQ header arrived.
    QVERIFY(got.header(87).empty());

    // The port 1 path: its own file, header 96 with the list bytes, data 97.
    WriteFile(CalName(kUid, kTxCalRfMp), RfCalText("0.0.4", 1, 4));
    // The file was written after the device was opened, so a download reads from disk when it is
    // called and not at the open. One key with four values is 8 bytes and fits a single slice.
    QCOMPARE(device_download_caldata_rf_mp(&d.handle, 1), 0);
    const auto header = got.header(96);
    QCOMPARE(int(header[8]), 1);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&header[36]), 4), QByteArray("\x01\x02\x03\x00", 4));
    QCOMPARE(got.sliceCount(97), size_t(1));
}

// The status tells which file stopped the download, -29 for RF and -43 for IQ. The log gives the
// exact cause in one line and the status in the next.
void tst_Calibration::missingFilesStopTheDownload_data()
{
    QTest::addColumn<bool>("rfFile");
    QTest::addColumn<QByteArray>("iqFile");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("lastLines"); // {own} and {default} stand for the file paths
    const QByteArray missing = " cal file missing: neither {own} nor {default} can be opened\n";
    QTest::newRow("no RF file") << false << IqCalText(true, 3, 2) << -29
                                << "[CAL][ERR] RF" + missing + "[CAL][ERR] load RF cal file failed, status = -29\n";
    QTest::newRow("no IQ file") << true << QByteArray() << -43
                                << "[CAL][ERR] IQ" + missing + "[CAL][ERR] load IQ cal file failed, status = -43\n";
    QTest::newRow("malformed IQ file")
        << true << IqCalText(true, 3, 2).left(100) << -43
        << QByteArray("[CAL][ERR] IQ cal file refused: {own}: "
                      "the text ends or breaks off before its tables are complete\n"
                      "[CAL][ERR] load IQ cal file failed, status = -43\n");
    // Sized, not written: the file is refused before anything of it is read.
    QTest::newRow("IQ file beyond 64 MiB") << true << QByteArray("huge") << -43
                                           << QByteArray("[CAL][ERR] IQ cal file refused: {own}: larger than 64 MiB\n"
                                                         "[CAL][ERR] load IQ cal file failed, status = -43\n");
}

void tst_Calibration::missingFilesStopTheDownload()
{
    QFETCH(bool, rfFile);
    QFETCH(QByteArray, iqFile);
    QFETCH(int, status);
    QFETCH(QByteArray, lastLines);
    CalDevice d;
    if (rfFile)
        WriteFile(CalName(kUid, kTxCalRf), RfCalText("0.0.4", 2, 5));
    // Opened in the oversized case only; in the other rows the object does nothing. Resizing to
    // one byte above the limit avoids writing 64 MiB of data.
    QFile huge(CalName(kUid, kTxCalIq));
    if (iqFile == "huge")
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(kMaxCalFileSize) + 1));
    else if (!iqFile.isEmpty())
        WriteFile(CalName(kUid, kTxCalIq), iqFile);
    QCOMPARE(d.open(), 0);
    d.emu.core.clearLog();
    QCOMPARE(device_download_caldata(&d.handle, 1), status);
    // The expected status also tells which kind of file the message names, so the table needs no
    // column for it.
    const uint8_t kind = status == -29 ? kTxCalRf : kTxCalIq;
    lastLines.replace("{own}", CalName(kUid, kind).toLocal8Bit())
        .replace("{default}", CalName(kDefaultCalUid, kind).toLocal8Bit());
    QVERIFY2(d.log.text().endsWith(lastLines), d.log.text().constData());
    // Record 19 sets the direction. Nothing follows it, even when the RF file was fine and the IQ
    // file was not: both files are loaded before the first table is sent, so the instrument is not
    // left with half a set.
    QCOMPARE(d.commandIds(), std::vector<int>{19});
}

// A record is sent again when the instrument has not become ready after about a second of polling.
// With 1500 busy polls the first send uses up about 1000 and the second gets through.
void tst_Calibration::busyInstrumentGetsTheRecordAgain()
{
    CalDevice d;
    QCOMPARE(d.open(), 0);
    d.emu.core.clearLog();
    // Not ready for the first 1.5 s of polls (1 ms apart): one more send.
    d.emu.core.calibration().setBusyPolls(1500);
    command_record record(94);
    QCOMPARE(CalSendTable(d.handle, record), 0);
    QCOMPARE(d.commandIds(), (std::vector<int>{94, 94}));
    // One line is logged for the one repeat. It is compared byte by byte, as it is not plain
    // ASCII, so its encoding must not change either.
    QCOMPARE(d.log.text(), QByteArray("MCU\xce\xb4\xcf\xec\xd3\xa6\xa3\xac\xb5\xc8\xb4\xfd\xd6\xd0\n"));
}

// Shows both ways a send can fail. A busy instrument gets the record 11 times, about a second
// apart, before the call gives up; a broken link ends it after a single try.
void tst_Calibration::instrumentNeverReady()
{
    CalDevice d;
    d.writeDefaults();
    QCOMPARE(d.open(), 0);
    d.emu.core.clearLog();
    // Far more polls than the library makes before it gives up, so the instrument stays busy for
    // the whole call.
    d.emu.core.calibration().setBusyPolls(1 << 30);
    const auto before = d.clock.elapsed;
    QCOMPARE(device_download_caldata_iq(&d.handle, 1), -8);
    QVERIFY(d.log.text().endsWith("[CAL][ERR] download IQ cal failed, status = -8\n"));
    QCOMPARE(d.commandIds(), (std::vector<int>{19, 87, 87, 87, 87, 87, 87, 87, 87, 87, 87, 87}));
    QVERIFY(d.clock.elapsed - before >= std::chrono::seconds(11));

    // A link that fails while sending gives -8 at once.
    d.emu.core.calibration().setBusyPolls(0);
    // The fault lets one command pass. The direction record 19 gets through and the header 87 is
    // the one that fails, as the ids below show.
    d.emu.core.injectFault({Fault::FailStatus, emulator::kOpWriteCommand, 1, -1, 3});
    d.emu.core.clearLog();
    QCOMPARE(device_download_caldata_iq(&d.handle, 1), -8);
    QCOMPARE(d.commandIds(), (std::vector<int>{19, 87}));
}

void tst_Calibration::ampCompDownload()
{
    CalDevice d;
    QCOMPARE(d.open(), 0);
    d.emu.core.clearLog();
    // Two floats per point for the pairs and one for the values, enough for the larger of the two
    // calls below.
    std::vector<float> pairs(2 * 1200, 1.5f);
    std::vector<float> values(1200, -2.5f);
    // 1200 points are more than the table holds. The call has already sent the direction by then
    // but sends no part of the table.
    QCOMPARE(device_download_ampcomp(&d.handle, 3, pairs.data(), values.data(), 1200, 1), 98);
    QVERIFY(d.log.text().endsWith("[CAL][ERR] load ampcomp data failed, status = 98\n"));
    QCOMPARE(d.commandIds(), std::vector<int>{19});

    QCOMPARE(device_download_ampcomp(&d.handle, 3, pairs.data(), values.data(), 10, 0), 0);
    QVERIFY(d.log.text().endsWith("[CAL] ampcomp data download ok\n[CAL] Download ampcomp DONE\n"));
    const emulator::CalibrationStore &got = d.emu.core.calibration();
    // The pairs start at byte 8 and the values at 8008, which leaves 8000 bytes or 1000 points of
    // two floats. With 1000 values of 2 bytes the table has 10008 bytes, and at 238 per slice that
    // makes 43.
    QCOMPARE(got.sliceCount(90), size_t(43));
    const auto table = got.table(90);
    QCOMPARE(int(table[0]), 3);
    QCOMPARE(LoadLe<uint32_t>(&table[4]), 10u);
    QCOMPARE(LoadLe<float>(&table[8]), 1.5f);
    // Values are stored as 16-bit numbers times 100, so -2.5 becomes -250. Ten of them take 20
    // bytes, and the place behind them is zero.
    QCOMPARE(LoadLe<int16_t>(&table[8008]), int16_t(-250));
    QCOMPARE(LoadLe<int16_t>(&table[8008 + 20]), int16_t(0));
    // The channel's own table is a different one.
    QVERIFY(d.handle->ampCompTable.empty());
}

// The calibration open does three things in one call: it opens the device, switches it to
// calibration mode 4 and downloads the data with direction 1, which is RAM.
void tst_Calibration::calibrationOpen()
{
    CalDevice d;
    d.writeDefaults();
    version_record versions{};
    int api = 0;
    QCOMPARE(d.calOpen(&versions, &api), 0);
    QVERIFY(d.handle);
    QCOMPARE(api, 0x020028);
    QCOMPARE(versions.device_type, kType);
    QCOMPARE(versions.uid, kUid);
    QCOMPARE(versions.mcu, 0x010203u);
    QCOMPARE(versions.link_speed, 1000u);
    QCOMPARE(d.handle->calibrationMode, uint16_t(4));
    QCOMPARE(int(d.emu.core.calibration().direction()), 1);
    QVERIFY(d.log.text().endsWith("[CAL] Download caldata DONE\n"));
    // Calibration mode 4 comes after the plain open's mode 0, before the download.
    std::vector<int> ids = d.commandIds();
    // Searches from the end for the last mode record. base() of a reverse iterator points to the
    // element after the one found, so the last check reads the command that followed it, the
    // direction record of the download.
    const auto calmode = std::find(ids.rbegin(), ids.rend(), 89);
    QCOMPARE(LoadLe<uint16_t>(&d.lastRecord(89)[8]), uint16_t(4));
    QCOMPARE(*(calmode.base()), 19);
}

void tst_Calibration::calibrationOpenKeepsDeviceWithoutCalibration()
{
    // The instrument reports its RF calibration missing: the plain open frees
    // the device, the calibration open keeps it and loads the data.
    CalDevice d;
    d.writeDefaults();
    // Makes the plain open fail with the same -29 that a missing RF file gives the download.
    d.emu.core.setQueryReply(22, {0x01, 0x01, 0x00, 0x10});
    QCOMPARE(d.open(), -29);
    QCOMPARE(d.handle, device_handle(nullptr));
    int api = 0;
    QCOMPARE(d.calOpen(nullptr, &api), 0);
    QVERIFY(d.handle);
    // All 14 slices of the strategy table arrived, so the data was loaded despite the instrument's
    // report.
    QCOMPARE(d.emu.core.calibration().sliceCount(84), size_t(14));

    // Without the files the download's status is returned and the device stays open.
    d.emu.core.clearLog();
    QVERIFY(QFile::remove(CalName(kDefaultCalUid, kTxCalRf)));
    device_close(&d.handle);
    d.handle = nullptr;
    QCOMPARE(d.calOpen(), -29);
    // An error status alone does not mean that there is no device here. The caller has to look at
    // the handle and close it if it is set.
    QVERIFY(d.handle);
}

// The API number is filled in even if the open fails, and the handle is cleared. The handle starts
// as a bogus value to prove this; left in place, it would also be closed by the destructor of
// CalDevice.
void tst_Calibration::failedCalibrationOpen()
{
    CalDevice d;
    d.emu.server.setRefusing(true);
    int api = 0;
    d.handle = reinterpret_cast<device_handle>(0x1);
    QCOMPARE(d.calOpen(nullptr, &api), -1);
    QCOMPARE(api, 0x020028);
    QCOMPARE(d.handle, device_handle(nullptr));
    // USB: no instrument on this bus.
    api = 0;
    QVERIFY(cal_device_open(&d.handle, nullptr, &api) != 0);
    QCOMPARE(api, 0x020028);
    QCOMPARE(d.handle, device_handle(nullptr));
}

// These calls take no address and go to the factory one, which is redirected to the local emulator
// for this test.
void tst_Calibration::openAtFactoryAddressAndPowerHandling()
{
    CalDevice d;
    d.writeDefaults();
    const uint8_t loopback[4] = {127, 0, 0, 1};
    SetFactoryAddressForTesting(loopback);
    // Runs on every way out, including the early return of a failed comparison, so the redirection
    // does not reach the tests after this one.
    const auto restore = qScopeGuard([] { SetFactoryAddressForTesting(nullptr); });

    const auto before = d.clock.elapsed;
    QCOMPARE(cal_device_power_by_usb(1, d.emu.port), 0);
    QCOMPARE(d.commandIds(), std::vector<int>{40});
    // The call waits at least two seconds in virtual time after or around its single record 40.
    QVERIFY(d.clock.elapsed - before >= std::chrono::seconds(2));

    int api = 0;
    QCOMPARE(cal_device_open_v3(&d.handle, 1, d.emu.port, nullptr, &api), 0);
    QVERIFY(d.handle);
    device_close(&d.handle);
    d.handle = nullptr;

    // A refused command has to show up as -1, since the call gives the caller no handle to ask.
    d.emu.core.injectFault({Fault::FailStatus, emulator::kOpWriteCommand, 0, 1, 3});
    QCOMPARE(cal_device_power_by_usb(1, d.emu.port), -1);
}

void tst_Calibration::calibrationSetups()
{
    CalDevice d;
    QCOMPARE(d.open(), 0);
    channel_handle *channel = &d.channels[0];

    // Above the level tables (15 dBm) but within the model's limits.
    QCOMPARE(tx_config_ffm(channel, 1e9, 18.0f), 99);
    d.emu.core.clearLog();
    QCOMPARE(cal_config_tx(&d.handle, 2.5e9, 3, 4), 0);
    // The mode record 89 goes out first. It also switches the level check off, which is why 18 dBm
    // is accepted at the end of this block.
    QCOMPARE(d.commandIds(), (std::vector<int>{89, 83, 79, 73, 18, 25}));
    const auto tx = d.lastRecord(83);
    QCOMPARE(LoadLe<double>(&tx[8]), 2.5e9);
    QCOMPARE(int(tx[16]), 3);
    QCOMPARE(int(tx[17]), 4);
    QCOMPARE(LoadLe<int32_t>(&d.lastRecord(73)[16]), -1);
    QCOMPARE(tx_config_ffm(channel, 1e9, 18.0f), 0);

    // A clamped level ends the playback set-up before the channel starts.
    d.emu.core.clearLog();
    // 30 lies above the maximum of 20 in the limits file. The level is set to the limit and 98
    // returned; the set-up treats this as a reason to stop, so 74 is the last record.
    QCOMPARE(cal_config_playback(&d.handle, 1e9, 30.0f), 98);
    QCOMPARE(d.commandIds(), std::vector<int>{74});
    d.emu.core.clearLog();
    QCOMPARE(cal_config_playback(&d.handle, 1e9, 10.0f), 0);
    QCOMPARE(d.commandIds(), (std::vector<int>{74, 78, 18, 25}));
    // Playback sets byte 43 of the output record, whereas cal_config_ffm below sets byte 42 and
    // leaves 43 at 0.
    QCOMPARE(int(d.lastRecord(78)[43]), 1);

    d.emu.core.clearLog();
    QCOMPARE(cal_config_ffm(&d.handle, 1e9, 10.0f), 0);
    QCOMPARE(d.commandIds(), (std::vector<int>{17, 26, 27, 74, 79, 73, 78, 18, 25}));
    QCOMPARE(int(d.lastRecord(78)[42]), 1);
    QCOMPARE(int(d.lastRecord(78)[43]), 0);

    d.emu.core.clearLog();
    QCOMPARE(cal_config_output(&d.handle, 0, 1), 0);
    QCOMPARE(cal_set_xtal_voltage(&d.handle, 1.65), 0);
    QCOMPARE(cal_config_rfout_port(&d.handle, 1), 0);
    // The records of three calls in one list. 17, 26 and 27 come first for the output and for the
    // port, as they do for cal_config_ffm above, while the voltage needs just record 93.
    QCOMPARE(d.commandIds(), (std::vector<int>{17, 26, 27, 78, 18, 93, 17, 26, 27, 62}));
    QCOMPARE(LoadLe<double>(&d.lastRecord(93)[8]), 1.65);
    QCOMPARE(LoadLe<uint16_t>(&d.lastRecord(62)[42]), uint16_t(1));

    // Mode 0 brings the level check back, so the call that passed in calibration mode gives 99
    // again.
    QCOMPARE(device_config_calmode(&d.handle, 0), 0);
    QCOMPARE(d.handle->calibrationMode, uint16_t(0));
    QCOMPARE(tx_config_ffm(channel, 1e9, 18.0f), 99);
}

// Uploads a short waveform and sets it up to repeat, then uses the same device for the temperature
// and GNSS queries.
void tst_Calibration::iqPlaybackAndQueries()
{
    CalDevice d;
    QCOMPARE(d.open(), 0);
    d.emu.core.clearLog();
    // Eight numbers are four I/Q pairs, and the call takes the number of pairs. The core therefore
    // has to hold 16 bytes.
    const std::vector<int16_t> samples = {1, -1, 2, -2, 3, -3, 4, -4};
    QCOMPARE(cal_config_IQ(&d.handle, samples.data(), 4, 100e6), 0);
    QCOMPARE(d.handle->calibrationMode, uint16_t(7));
    const auto waveform = d.emu.core.waveform(0);
    QCOMPARE(waveform.size(), sizeof(int16_t) * samples.size());
    QVERIFY(std::equal(waveform.begin(), waveform.end(), reinterpret_cast<const uint8_t *>(samples.data())));
    const auto &state = d.handle->channels[0];
    QCOMPARE(int(state.streamMode), 2);
    QCOMPARE(state.playlistCount, 1);
    QCOMPARE(state.playlist[0].playCount, -1);
    QCOMPARE(LoadLe<int32_t>(&d.lastRecord(73)[16]), 1);
    // Calibration mode 7 switches the level check off.
    QCOMPARE(tx_config_ffm(&d.channels[0], 1e9, 18.0f), 0);

    d.emu.core.setTemperature(31.5);
    float degrees = 0;
    QCOMPARE(cal_query_temperature(&d.handle, &degrees), 0);
    QCOMPARE(degrees, 31.5f);

    std::vector<uint8_t> gnss(128);
    // Byte 34 with the value 0x02 is read as locked and reported as 1.
    gnss[34] = 0x02;
    d.emu.core.setQueryReply(156, gnss);
    uint8_t lock = 0;
    QCOMPARE(cal_query_gnss_info(&d.handle, &lock), 0);
    QCOMPARE(int(lock), 1);
    d.emu.core.injectFault({Fault::FailStatus, emulator::kOpTransact, 0, -1, 3});
    QCOMPARE(cal_query_gnss_info(&d.handle, &lock), 248);
    // lock was 1 from the previous query, so the 0 shows that a failed query clears it and does
    // not leave the old answer standing.
    QCOMPARE(int(lock), 0);
}

// Creates a core application without a GUI, so the tests also run on a machine without a display.
QTEST_GUILESS_MAIN(tst_Calibration)
#include "tst_calibration.moc"
