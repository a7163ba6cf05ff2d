/*
 * Exercises the device API against an emulated instrument: the tests call the API functions and
 * then read the emulator's log to see which command records went out and how their bytes are laid
 * out. A test that needs a device builds its own OpenDevice, and faults, replies and tables are
 * set before the open because the open is what runs into them. Status 98 covers both input refused
 * with nothing sent and input that was limited and then sent, so several tests check the records
 * beside the status. Status 99 comes from the output level limits.
 */
#include "emulatorfixture.h"

#include <deviceapi/bytes.h>
#include <deviceapi/command_record.h>

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

using namespace dorvik;
using emulator::Fault;

namespace {

// Reduces the log to the first byte of each command record, in sending order, so a whole exchange
// can be compared as one list. Id 91 is dropped unless withTableReads is set, which keeps the
// expected lists independent of how many of those commands were sent. Each record must hold at
// least one byte.
std::vector<int> CommandIds(const emulator::InstrumentCore &core, bool withTableReads = false)
{
    std::vector<int> ids;
    for (const auto &record : core.commands())
        if (withTableReads || record[0] != 91)
            ids.push_back(record[0]);
    return ids;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot named before the suffix. A failed QVERIFY or QCOMPARE returns from the function it
// stands in, so later checks in that row do not run.
class tst_Device : public QObject
{
    Q_OBJECT
private slots:
    void openConfigureStartClose();
    void failedOpenLeavesHandleNull_data();
    void failedOpenLeavesHandleNull();
    void deviceTypeZeroSkipsIdentityWrite();
    void powerSourceType_data();
    void powerSourceType();
    void powerSourceOneIgnoresPowerDelivery();
    void badChannelIndexSendsNothing();
    void triggerSourceMapping_data();
    void triggerSourceMapping();
    void listSweepRecords_data();
    void listSweepRecords();
    void nonPositiveSweepStepIsRefused();
    void fineSweepsAreCheckedInBoundedTime_data();
    void fineSweepsAreCheckedInBoundedTime();
    void streamRates_data();
    void streamRates();
    void playlistOfSeventeen();
    void triggerCountIsLimited_data();
    void triggerCountIsLimited();
    void clampingWinsOverLevelLimit();
    void levelLimits_data();
    void levelLimits();
    void interpolatesBetweenTemperatures();
    void calibrationModeSkipsTheCheck();
    void malformedLevelTablesFailTheOpen_data();
    void malformedLevelTablesFailTheOpen();
    void amplitudeCompensationTable();
    void capabilitiesFromLimits();
    void apiVersion();
};

// Walks one device through open, configuration, start, query and close, clearing the log between
// phases so that each expected list covers one phase alone.
void tst_Device::openConfigureStartClose()
{
    OpenDevice d;
    QCOMPARE(d.open(), 0);
    QVERIFY(d.handle);
    QCOMPARE(d.info.device_type, uint16_t(132));
    QCOMPARE(QString(d.info.model), QString("K37_R1"));
    QCOMPARE(d.info.uid, 0x0123456789ABCDEFull);
    QCOMPARE(d.info.uid2, 0xCAFEu);
    QCOMPARE(QString(d.info.hw_version), QString("hw-0.1.2"));
    QCOMPARE(QString(d.info.mcu_version), QString("mcu-1.2.3"));
    QCOMPARE(QString(d.info.bus_version), QString("bus-1.2.3"));
    QCOMPARE(QString(d.info.link), QString("eth-1000MB/s"));
    QCOMPARE(d.channels[0].device, &d.handle);
    QCOMPARE(d.channels[0].transmit, uint8_t(1));
    QCOMPARE(d.channels[0].transmit_capability, uint16_t(1));

    // The plain auto takes a copy of the log, so the iterators found below stay valid whatever the
    // emulator records or clears later.
    const auto openLog = d.emu.core.log();
    const auto kernelInfo = std::find_if(openLog.begin(), openLog.end(),
                                         [](const auto &e) { return e.opcode == emulator::kOpRunCommand; });
    QVERIFY(kernelInfo != openLog.end());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(kernelInfo->data.data()), int(kernelInfo->data.size())),
             QByteArray("qdt --device-kernel-info-all"));
    const auto identity = std::find_if(openLog.begin(), openLog.end(),
                                       [](const auto &e) { return e.opcode == emulator::kOpWriteIdentity; });
    QVERIFY(identity != openLog.end());
    QCOMPARE(identity->data.size(), size_t(100));
    // The identity text sits at offset 38 of the 100-byte block: the decimal device type, an
    // underscore, then uid2 padded to 8 hex digits and uid to 16, in lower case. That makes 4 + 8
    // + 16 = 28 characters for type 132.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(identity->data.data()) + 38, 28),
             QByteArray("132_0000cafe0123456789abcdef"));

    // The same ten commands are expected at open and at close; what differs is the last one, 89
    // after opening and 52 after closing. A change to the preset sequence therefore has to hold
    // for both phases.
    const std::vector<int> preset = {17, 26, 27, 58, 79, 78, 17, 26, 27, 56};
    std::vector<int> expected = preset;
    expected.push_back(89);
    QCOMPARE(CommandIds(d.emu.core), expected);

    d.emu.core.clearLog();
    QCOMPARE(tx_config_ffm(&d.channels[0], 1e9, -10.0f), 0);
    QCOMPARE(tx_config_output(&d.channels[0], 1, 0), 0);
    QCOMPARE(channel_start(&d.channels[0]), 0);
    double frequency = 0;
    float level = 0;
    QCOMPARE(tx_query_ffm(&d.channels[0], &frequency, &level), 0);
    QCOMPARE(frequency, 1e9);
    QCOMPARE(level, -10.0f);
    // Modulation starts at 9 so that the 0 checked below must have been written by the query and
    // cannot be a leftover.
    uint8_t rf = 0, modulation = 9;
    QCOMPARE(tx_query_output(&d.channels[0], &rf, &modulation), 0);
    QCOMPARE(rf, uint8_t(1));
    QCOMPARE(modulation, uint8_t(0));
    // Two configurations and a start give exactly three commands. The two queries in between add
    // none, so their answers do not come from a command to the instrument.
    QCOMPARE(CommandIds(d.emu.core), (std::vector<int>{74, 78, 18}));
    const auto ffm = Records(d.emu.core, 74).front();
    QCOMPARE(LoadLe<double>(ffm.data() + 16), 1e9);
    // The level is passed as a float but travels as a double, eight bytes after the frequency.
    QCOMPARE(LoadLe<double>(ffm.data() + 24), -10.0);
    const auto output = Records(d.emu.core, 78).front();
    QCOMPARE(LoadLe<int16_t>(output.data() + 8), int16_t(1));
    QCOMPARE(output[42], uint8_t(1));

    d.emu.core.clearLog();
    QCOMPARE(device_close(&d.handle), 0);
    // The test clears the fixture's handle itself, so nothing that looks at d.handle afterwards
    // sees the closed device.
    d.handle = nullptr;
    expected = preset;
    expected.push_back(52);
    QCOMPARE(CommandIds(d.emu.core), expected);
}

void tst_Device::failedOpenLeavesHandleNull_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("status");
    QTest::newRow("refused") << "refused" << -1;
    QTest::newRow("identity query fails") << "identity" << -8;
    QTest::newRow("RF calibration missing") << "rf" << -29;
    QTest::newRow("baseband calibration missing") << "bb" << -43;
    QTest::newRow("port 1 calibration missing") << "port1" << -29;
    QTest::newRow("level tables unreadable") << "tables" << 248;
}

// Each row spoils a different step of the open and expects its own route to a status, but the
// handle must be null in all of them, so a caller can test the handle alone.
void tst_Device::failedOpenLeavesHandleNull()
{
    QFETCH(QString, failure);
    QFETCH(int, status);
    OpenDevice d;
    if (failure == "refused")
        d.emu.server.setRefusing(true);
    else if (failure == "identity")
        d.emu.core.injectFault({Fault::FailStatus, emulator::kOpTransact, 0, -1, 3});
    else if (failure == "rf")
        d.emu.core.setQueryReply(22, {0x01, 0, 0x00, 0x10});
    else if (failure == "bb")
        d.emu.core.setQueryReply(22, {0x00, 0, 0x01, 0x10});
    else if (failure == "port1")
        d.emu.core.setQueryReply(22, {0x01, 0, 0x01, 0x00});
    else
        d.emu.core.injectFault({Fault::FailStatus, emulator::kOpReadReply, 0, -1, 3});
    QCOMPARE(d.open(), status);
    QCOMPARE(d.handle, device_handle(nullptr));
    // A missing RF or baseband calibration is not reported at once: at least five seconds must
    // pass on the fixture's clock before the open gives up.
    if (failure == "rf" || failure == "bb")
        QVERIFY(d.clock.elapsed >= std::chrono::seconds(5));
}

void tst_Device::deviceTypeZeroSkipsIdentityWrite()
{
    OpenDevice d;
    d.emu.core.setIdentity(0, 7, 8);
    // Marker values that a normal open would overwrite with 1. Finding them unchanged afterwards
    // shows that an open with device type 0 leaves these channel fields alone as well as sending
    // no identity block.
    d.channels[0].transmit = 0xEE;
    d.channels[0].transmit_capability = 0xEEEE;
    QCOMPARE(d.open(), 0);
    for (const auto &entry : d.emu.core.log())
        QVERIFY(entry.opcode != emulator::kOpWriteIdentity);
    QCOMPARE(d.channels[0].transmit, uint8_t(0xEE));
    QCOMPARE(d.channels[0].transmit_capability, uint16_t(0xEEEE));
}

void tst_Device::powerSourceType_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("type");
    QTest::newRow("one") << QByteArray("A: x\nOMX_PowerSourceType: 1\nB: y\n") << 1;
    // Trailing letters spoil the whole number: "1a" gives 0, not 1. A missing key and a lone sign
    // also give 0, so 0 stands for no usable value.
    QTest::newRow("letter after digit") << QByteArray("OMX_PowerSourceType: 1a\n") << 0;
    QTest::newRow("absent") << QByteArray("OMX_Other: 1\n") << 0;
    // The last line has no newline, so this row also checks that the end of the text ends a
    // number.
    QTest::newRow("later line wins") << QByteArray("OMX_PowerSourceType: 1\nOMX_PowerSourceType: -2") << -2;
    QTest::newRow("no space") << QByteArray("OMX_PowerSourceType:3") << 3;
    QTest::newRow("sign only") << QByteArray("OMX_PowerSourceType: -") << 0;
}

void tst_Device::powerSourceType()
{
    QFETCH(QByteArray, text);
    QFETCH(int, type);
    QCOMPARE(ParsePowerSourceType(text.constData(), size_t(text.size())), type);
}

// With power source type 1 in the reply, the first command is 40 rather than the 17 that starts
// the ordinary open, and at least two seconds pass on the fixture's clock.
void tst_Device::powerSourceOneIgnoresPowerDelivery()
{
    OpenDevice d;
    const QByteArray text = "OMX_PowerSourceType: 1\n";
    d.emu.core.setRunCommandReply(std::vector<uint8_t>(text.begin(), text.end()));
    QCOMPARE(d.open(), 0);
    QCOMPARE(CommandIds(d.emu.core).front(), 40);
    QVERIFY(d.clock.elapsed >= std::chrono::seconds(2));
}

void tst_Device::badChannelIndexSendsNothing()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    // The copy keeps a valid device pointer and changes the index alone, so the index is the one
    // thing that can cause the refusals.
    channel_handle bad = d.channels[0];
    bad.index = 1;
    double f = 0, fs[4] = {};
    float l = 0, ls[4] = {};
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    int16_t count = 0;
    stream_config config{};
    trigger_settings trigger{};
    tx_capabilities caps{};
    // The calls run here, in the order written, as the array is filled. The remaining arguments
    // are real buffers, so a call that missed the index check would send something or write to
    // valid memory instead of crashing.
    const int results[] = {
        channel_start(&bad), channel_stop(&bad), channel_preset(&bad), channel_bus_trigger(&bad, 0),
        channel_config_trigger(&bad, 0, 0), channel_query_trigger(&bad, &u16, &u8), channel_config_port(&bad, 1),
        channel_query_port(&bad, &u16), channel_config_lo_mode(&bad, 1), channel_query_lo_mode(&bad, &u8),
        channel_config_amplitude_compensation(&bad, 0, ls, ls, 1), channel_tx_query_capabilities(&bad, &caps),
        tx_config_output(&bad, 1, 1), tx_query_output(&bad, &u8, &u8), tx_config_ffm(&bad, 1e9, 0),
        tx_query_ffm(&bad, &f, &l), tx_config_fscan(&bad, 1e9, 2e9, 1e6, 0, 1), tx_config_lscan(&bad, 1e9, 0, 1, 1, 1),
        tx_config_mscan(&bad, fs, ls, ls, 2), tx_query_mscan(&bad, fs, ls, ls, &count),
        tx_config_stream(&bad, 0, &config, &trigger), tx_query_stream(&bad, 0, &config, &trigger)};
    for (int status : results)
        QCOMPARE(status, 98);
    QVERIFY(d.emu.core.log().empty());
}

void tst_Device::triggerSourceMapping_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("flag");
    QTest::newRow("bus") << 0 << 0 << 0;
    QTest::newRow("rising") << 1 << 1 << 0;
    QTest::newRow("falling") << 2 << 1 << 1;
    QTest::newRow("xpps") << 3 << 2 << 0;
}

void tst_Device::triggerSourceMapping()
{
    QFETCH(int, source);
    QFETCH(int, mode);
    QFETCH(int, flag);
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    QCOMPARE(channel_config_trigger(&d.channels[0], 0, 1), 0); // presets stored all-zero settings

    trigger_settings trigger{};
    trigger.source = uint8_t(source);
    trigger.count = 12;
    const stream_config plain{};
    // This call stores the source and count. The later channel_config_trigger takes neither and
    // must build record 73 from what is stored, so the log is cleared between the two to leave
    // that one record to inspect.
    QCOMPARE(tx_config_stream(&d.channels[0], 0, &plain, &trigger), 0);
    d.emu.core.clearLog();
    QCOMPARE(channel_config_trigger(&d.channels[0], 0, 1), 0);
    const auto sent = Records(d.emu.core, 73);
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(int(sent[0][12]), mode);
    // The flag tells the edges apart: rising and falling share mode 1 and differ in this byte
    // alone.
    QCOMPARE(int(sent[0][13]), flag);
    QCOMPARE(sent[0][14], uint8_t(1));
    QCOMPARE(LoadLe<int32_t>(sent[0].data() + 16), 12);
    uint8_t action = 0;
    uint16_t reserved = 9;
    QCOMPARE(channel_query_trigger(&d.channels[0], &reserved, &action), 0);
    QCOMPARE(action, uint8_t(1));
    QCOMPARE(reserved, uint16_t(0));

    // Source 3 is the highest accepted, so 4 checks the first value past the range.
    trigger.source = 4;
    QCOMPARE(tx_config_stream(&d.channels[0], 0, &plain, &trigger), 98);
}

void tst_Device::listSweepRecords_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("lastRecordPoints");
    QTest::addColumn<int>("status");
    // A record carries at most 8 points and a sweep at most 4000. 4001 points are cut to 4000,
    // giving 500 full records with status 98 because a point was lost; 10 points give records of 8
    // and 2.
    QTest::newRow("4001 points") << 4001 << 500 << 8 << 98;
    QTest::newRow("10 points") << 10 << 2 << 2 << 0;
    QTest::newRow("none") << 0 << 0 << 0 << 98;
}

void tst_Device::listSweepRecords()
{
    QFETCH(int, points);
    QFETCH(int, records);
    QFETCH(int, lastRecordPoints);
    QFETCH(int, status);
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    // At least one element is allocated even for zero points, so the arrays passed are real and
    // the refusal is due to the count.
    std::vector<double> frequencies(size_t(std::max(points, 1)));
    std::vector<float> levels(frequencies.size(), -20.0f), dwells(frequencies.size(), 0.01f);
    for (size_t i = 0; i < frequencies.size(); ++i)
        frequencies[i] = 1e8 + double(i) * 1e5;
    QCOMPARE(tx_config_mscan(&d.channels[0], frequencies.data(), levels.data(), dwells.data(), points), status);
    const auto sent = Records(d.emu.core, 77);
    QCOMPARE(int(sent.size()), records);
    if (records == 0)
        return;
    QCOMPARE(int(sent.back()[14]), lastRecordPoints);
    // Each record also states the total number of records, here read from the last one.
    QCOMPARE(int(LoadLe<uint16_t>(sent.back().data() + 10)), records);

    // The query is given no buffer size; count is output only. The arrays must therefore have room
    // for the largest sweep, 4000 points.
    std::vector<double> f(4000);
    std::vector<float> l(4000), w(4000);
    int16_t count = 0;
    QCOMPARE(tx_query_mscan(&d.channels[0], f.data(), l.data(), w.data(), &count), 0);
    QCOMPARE(int(count), std::min(points, 4000));
    QCOMPARE(f[size_t(count) - 1], frequencies[size_t(count) - 1]);
}

void tst_Device::nonPositiveSweepStepIsRefused()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    QCOMPARE(tx_config_fscan(&d.channels[0], 1e9, 2e9, 0, -10, 0.01f), 98);
    QCOMPARE(tx_config_fscan(&d.channels[0], 1e9, 2e9, -1e6, -10, 0.01f), 98);
    QCOMPARE(tx_config_lscan(&d.channels[0], 1e9, -20, -10, 0, 0.01f), 98);
    // NaN compares false with everything, so a check written as step <= 0 would let it through;
    // this case holds the check to a form that refuses it.
    QCOMPARE(tx_config_lscan(&d.channels[0], 1e9, -20, -10, std::nanf(""), 0.01f), 98);
    QVERIFY(d.emu.core.log().empty());

    // The same sweeps with a positive step succeed, which shows that the step caused the refusals
    // above. The frequency sweep has three points: 1, 1.5 and 2 GHz.
    QCOMPARE(tx_config_fscan(&d.channels[0], 1e9, 2e9, 5e8, -10, 0.01f), 0);
    QCOMPARE(tx_config_lscan(&d.channels[0], 1e9, -20, -10, 0.5f, 0.01f), 0);
}

void tst_Device::fineSweepsAreCheckedInBoundedTime_data()
{
    QTest::addColumn<bool>("frequencySweep");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("stop");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("fixed"); // level of a frequency sweep, frequency of a level sweep
    QTest::addColumn<int>("status");
    // Billions of points, decided by the span.
    QTest::newRow("1 Hz steps over the band") << true << 1e8 << 6e9 << 1.0 << -10.0 << 0;
    // The limit at 1 GHz is 15 dBm at 20 degrees and 14 dBm at 30, so 14.5 at 25 degrees, and 14.6
    // is just over it.
    QTest::newRow("1 Hz steps, too loud at 25 degrees") << true << 1e8 << 6e9 << 1.0 << 14.6 << 99;
    // 8 dBm is fine at 1 GHz but too much at 500 kHz. The sweep must be refused for its low end,
    // so checking the stop frequency alone would not do.
    QTest::newRow("1 Hz steps from below 1 MHz") << true << 1e5 << 6e9 << 1.0 << 8.0 << 99;
    QTest::newRow("micro-dB steps") << false << -20.0 << 14.0 << 1e-6 << 1e9 << 0;
    QTest::newRow("micro-dB steps, too loud") << false << -20.0 << 14.6 << 1e-6 << 1e9 << 99;
    // Steps below the resolution of the start value never move the sum.
    QTest::newRow("frequency step below resolution") << true << 5e9 << 5e9 + 1e-3 << 1e-7 << -10.0 << 0;
    // Floats near 20 lie about 1.9e-6 apart, so adding 1e-9 to -20 in float gives -20 again. A
    // loop that waits for such a sum to reach the stop value would never end.
    QTest::newRow("level step below resolution") << false << -20.0 << -19.99999 << 1e-9 << 1e9 << 0;
}

void tst_Device::fineSweepsAreCheckedInBoundedTime()
{
    QFETCH(bool, frequencySweep);
    QFETCH(double, start);
    QFETCH(double, stop);
    QFETCH(double, step);
    QFETCH(double, fixed);
    QFETCH(int, status);
    // No step limits, so the steps are sent as given.
    OpenDevice d("[TX_FREQ_FIXED]\nmin=100000\nmax=6000000000\n[TX_LEVEL_FIXED]\nmin=-120\nmax=20\n"
                 "[TX_DWELLTIME]\nmin=0.001\nmax=10\n");
    QCOMPARE(d.openClean(), 0);
    // This measures real time, unlike the fixture's clock, because the cost of the check itself is
    // what is being limited. Visiting 5.9 billion points one by one would not fit in the five
    // seconds.
    QElapsedTimer clock;
    clock.start();
    if (frequencySweep)
        QCOMPARE(tx_config_fscan(&d.channels[0], start, stop, step, float(fixed), 0.01f), status);
    else
        QCOMPARE(tx_config_lscan(&d.channels[0], fixed, float(start), float(stop), float(step), 0.01f), status);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void tst_Device::streamRates_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("sent");
    QTest::addColumn<int>("status");
    // 3e8 lies exactly midway between the neighbouring rates 2e8 and 4e8, and the tie goes to the
    // lower one; 3.5e8 is nearer to 4e8. A changed rate is still sent, with status 98 to tell the
    // caller.
    QTest::newRow("3e8 snaps down") << 3e8 << 2e8 << 98;
    QTest::newRow("2e8 kept") << 2e8 << 2e8 << 0;
    QTest::newRow("3.5e8 snaps up") << 3.5e8 << 4e8 << 98;
    QTest::newRow("below minimum") << 1e5 << 195312.5 << 98;
    // NaN is nearest to nothing, so its result has to be pinned down: it becomes 4e8 and is
    // reported as changed.
    QTest::newRow("not a number") << double(std::nan("")) << 4e8 << 98;
}

void tst_Device::streamRates()
{
    QFETCH(double, rate);
    QFETCH(double, sent);
    QFETCH(int, status);
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    stream_config config{};
    config.mode = STREAM_SAMPLE_RATE;
    config.sample_rate = rate;
    const trigger_settings trigger{};
    QCOMPARE(tx_config_stream(&d.channels[0], 0, &config, &trigger), status);
    const auto records = Records(d.emu.core, 80);
    QCOMPARE(records.size(), size_t(1));
    QCOMPARE(LoadLe<double>(records[0].data() + 16), sent);
    stream_config back{};
    trigger_settings backTrigger{};
    QCOMPARE(tx_query_stream(&d.channels[0], 0, &back, &backTrigger), 0);
    QCOMPARE(back.mode, uint8_t(STREAM_SAMPLE_RATE));
    // The query returns the rate that was sent, not the one asked for, so a caller can learn what
    // is in force after a 98.
    QCOMPARE(back.sample_rate, sent);
}

void tst_Device::playlistOfSeventeen()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    uint16_t waveforms[17];
    int32_t counts[17];
    double rates[17];
    for (int i = 0; i < 17; ++i) {
        waveforms[i] = uint16_t(i);
        counts[i] = i + 1;
        rates[i] = 5e7;
    }
    stream_config config{};
    config.mode = STREAM_PLAYBACK_LIST;
    config.entry_count = 17;
    config.waveforms = waveforms;
    config.play_counts = counts;
    config.sample_rates = rates;
    const trigger_settings trigger{};
    // Only 16 of the 17 entries are kept, hence the 98. They go out as one record of 10 entries
    // and one of 6.
    QCOMPARE(tx_config_stream(&d.channels[0], 0, &config, &trigger), 98);
    const auto records = Records(d.emu.core, 50);
    QCOMPARE(records.size(), size_t(2));
    QCOMPARE(records[0][12], uint8_t(10));
    QCOMPARE(records[1][12], uint8_t(6));
    // Entries are 16 bytes each and start at offset 16. Entry 5 of the second record is number 10
    // + 5 = 15 overall, the last one kept.
    QCOMPARE(LoadLe<uint16_t>(records[1].data() + 16 + 16 * 5), uint16_t(15));

    uint16_t outWaveforms[16] = {};
    int32_t outCounts[16] = {};
    double outRates[16] = {};
    stream_config back{};
    // The caller supplies the arrays that the query fills, so they need room for all 16 entries
    // that can be stored.
    back.waveforms = outWaveforms;
    back.play_counts = outCounts;
    back.sample_rates = outRates;
    trigger_settings backTrigger{};
    QCOMPARE(tx_query_stream(&d.channels[0], 0, &back, &backTrigger), 0);
    QCOMPARE(back.entry_count, uint16_t(16));
    QCOMPARE(outCounts[15], 16);
    QCOMPARE(outRates[3], 5e7);
}

void tst_Device::triggerCountIsLimited_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("stored");
    // The count is limited to what a signed 32-bit field can hold, and -1 is the lowest value
    // kept. Unlike a limited stream rate, a limited count still returns status 0.
    QTest::newRow("above 32 bits") << qint64(5000000000) << qint64(2147483647);
    QTest::newRow("below -1") << qint64(-7) << qint64(-1);
    QTest::newRow("kept") << qint64(1000) << qint64(1000);
}

void tst_Device::triggerCountIsLimited()
{
    QFETCH(qint64, count);
    QFETCH(qint64, stored);
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    const uint32_t values[] = {7, 8, 9};
    trigger_settings trigger{};
    trigger.source = TRIGGER_EXTERNAL_RISING;
    trigger.count = count;
    trigger.values = values;
    trigger.value_count = 3;
    std::memset(trigger.opaque0, 0x5C, sizeof trigger.opaque0);
    const stream_config plain{};
    QCOMPARE(tx_config_stream(&d.channels[0], 0, &plain, &trigger), 0);
    stream_config back{};
    trigger_settings out{};
    QCOMPARE(tx_query_stream(&d.channels[0], 0, &back, &out), 0);
    QCOMPARE(qint64(out.count), stored);
    QCOMPARE(out.value_count, uint64_t(3));
    // The returned pointer must differ from the caller's array: the values are held in separate
    // storage, so the stored settings do not depend on the caller's array living on.
    QVERIFY(out.values && out.values != values);
    QCOMPARE(out.values[2], 9u);
    QCOMPARE(out.opaque0[47], uint8_t(0x5C));
    QCOMPARE(back.valid, uint8_t(1));
}

void tst_Device::clampingWinsOverLevelLimit()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    // 30 dBm is above the model's 20 dBm and above what the tables allow at 25 degrees.
    QCOMPARE(tx_config_ffm(&d.channels[0], 1e9, 30.0f), 98);
    double f = 0;
    float l = 0;
    tx_query_ffm(&d.channels[0], &f, &l);
    QCOMPARE(l, 20.0f);
    QCOMPARE(LoadLe<double>(Records(d.emu.core, 74).front().data() + 24), 20.0);
    // Within the model's range but above the tables: the level check speaks.
    QCOMPARE(tx_config_ffm(&d.channels[0], 1e9, 15.0f), 99);
}

void tst_Device::levelLimits_data()
{
    QTest::addColumn<double>("frequency");
    // The column is a float, so the rows need the f suffix: Qt Test checks the streamed type
    // against the column type, and a plain 8.0 would be a double.
    QTest::addColumn<float>("level");
    QTest::addColumn<int>("status");
    QTest::newRow("8 dBm at 500 kHz") << 5e5 << 8.0f << 99;
    QTest::newRow("7 dBm at 500 kHz") << 5e5 << 7.0f << 0;
    QTest::newRow("9 dBm at 5 MHz") << 5e6 << 9.0f << 0;
    QTest::newRow("11 dBm at 5 MHz") << 5e6 << 11.0f << 99;
    QTest::newRow("14.5 dBm at 1 GHz") << 1e9 << 14.5f << 0;
    QTest::newRow("14.6 dBm at 1 GHz") << 1e9 << 14.6f << 99;
    QTest::newRow("below the lower limit") << 1e9 << -131.0f << 99;
    // The two ends of the grid are treated differently: above it 14 dBm is still accepted, while
    // below it even 0 dBm is refused.
    QTest::newRow("above the grid") << 7e9 << 14.0f << 0;
    QTest::newRow("below the grid") << 5e4 << 0.0f << 99;
}

void tst_Device::levelLimits()
{
    QFETCH(double, frequency);
    QFETCH(float, level);
    QFETCH(int, status);
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    QCOMPARE(CheckOutputPowerLimit(&d.handle, &frequency, &level, 1), status);
}

// Reads the limits at chosen temperatures. The maximum falls by 1 dB for every 10 degrees in these
// checks, which is where the 14.5 dBm expected elsewhere at 25 degrees comes from; 150 degrees
// yields 99 instead of a limit.
void tst_Device::interpolatesBetweenTemperatures()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    float maxLevel = 0, minLevel = 0;
    QCOMPARE(TxLevelLimits(d.handle, false, 1e9, 1e9, 30.0f, &maxLevel, &minLevel), 0);
    QCOMPARE(maxLevel, 14.0f);
    QCOMPARE(minLevel, -130.0f);
    QCOMPARE(TxLevelLimits(d.handle, false, 1e9, 1e9, 20.0f, &maxLevel, &minLevel), 0);
    QCOMPARE(maxLevel, 15.0f);
    QCOMPARE(TxLevelLimits(d.handle, true, 1e9, 1e9, 40.0f, &maxLevel, &minLevel), 0);
    QCOMPARE(maxLevel, 13.0f);
    QCOMPARE(TxLevelLimits(d.handle, false, 1e9, 1e9, 150.0f, &maxLevel, &minLevel), 99);
}

void tst_Device::calibrationModeSkipsTheCheck()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    d.handle->calibrationMode = 4;
    // 19 dBm at 500 kHz is far over the limit, where 8 dBm is already refused, so status 0 can
    // only mean that the check was skipped. The empty log shows that nothing was asked of the
    // instrument either.
    const double f = 5e5;
    const float l = 19.0f;
    QCOMPARE(CheckOutputPowerLimit(&d.handle, &f, &l, 1), 0);
    QVERIFY(d.emu.core.log().empty());
}

void tst_Device::malformedLevelTablesFailTheOpen_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<QByteArray>("bytes");
    // A grid entry is 48 bytes, little-endian, with the start at offset 0, the stop at 8 and the
    // step at 24. This one runs from 0 to 100 with a step of zero, which must be caught before
    // anything divides by it.
    QByteArray zeroStep(48, 0);
    zeroStep[8] = 100;
    QByteArray huge(48, 0);
    // Bytes 8 and 15 are the lowest and highest of the stop value, making it about 9.15e18. With a
    // step of 1 that many points could never be stored.
    huge[8] = 0x7F;
    huge[15] = 0x7F;
    huge[24] = 1;
    // From far below zero to far above it: a span that no signed 64-bit number holds.
    uint8_t entry[48] = {};
    // From the minimum plus 1 to the maximum is a span of 2^64 - 2, about twice what a signed
    // 64-bit number holds. Subtracting the two directly would overflow before any size check could
    // work.
    dorvik::StoreLe<int64_t>(entry, std::numeric_limits<int64_t>::min() + 1);
    dorvik::StoreLe<int64_t>(entry + 8, std::numeric_limits<int64_t>::max());
    dorvik::StoreLe<int64_t>(entry + 24, 1);
    const QByteArray beyondInt64(reinterpret_cast<const char *>(entry), sizeof entry);
    QTest::newRow("zero step") << 2 << zeroStep;
    QTest::newRow("grid beyond reason") << 2 << huge;
    QTest::newRow("span beyond 64 bits") << 2 << beyondInt64;
    QTest::newRow("row shorter than the grid") << 1 << QByteArray(10, 0);
    // The explicit length is needed because the second byte is zero, and a QByteArray built from
    // the pointer alone would stop there.
    QTest::newRow("temperatures cut short") << 0 << QByteArray("\x03\x00\x10", 3);
}

void tst_Device::malformedLevelTablesFailTheOpen()
{
    QFETCH(int, table);
    QFETCH(QByteArray, bytes);
    OpenDevice d;
    d.emu.core.setTable(uint8_t(table), 0, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // Status 248 is the same one an unreadable table gives, so callers see one code for level
    // tables that cannot be used.
    QCOMPARE(d.open(), 248);
    QCOMPARE(d.handle, device_handle(nullptr));
}

void tst_Device::amplitudeCompensationTable()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    std::vector<float> pairs(2400), values(1200);
    for (size_t i = 0; i < values.size(); ++i) {
        pairs[2 * i] = float(i);
        // The values are stored as 16-bit hundredths: 400 becomes 40000 and is limited to 32767,
        // -400 is limited to -32768, and 1.239 becomes 123 because the fraction is cut off, not
        // rounded.
        values[i] = i == 0 ? 400.0f : i == 1 ? -400.0f : 1.239f;
    }
    QCOMPARE(channel_config_amplitude_compensation(&d.channels[0], 3, pairs.data(), values.data(), 1200), 98);
    const auto slices = Records(d.emu.core, 92);
    // 1200 entries are limited to 1000. The table is then 8 header bytes, 1000 pairs of 8 bytes
    // and 1000 values of 2 bytes, 10008 in all, and slices of 238 bytes need 43 records since 42
    // hold only 9996.
    QCOMPARE(slices.size(), size_t(43));
    std::vector<uint8_t> table;
    // Each record has 10 bytes before its slice, with the slice index in bytes 8 and 9. Joining
    // the slices in sending order rebuilds the table.
    for (const auto &slice : slices)
        table.insert(table.end(), slice.begin() + 10, slice.begin() + 10 + 238);
    QCOMPARE(table[0], uint8_t(3));
    QCOMPARE(LoadLe<uint32_t>(table.data() + 4), 1000u);
    QCOMPARE(LoadLe<float>(table.data() + 8 + 8 * 999), 999.0f);
    QCOMPARE(LoadLe<int16_t>(table.data() + 8008), int16_t(32767));
    QCOMPARE(LoadLe<int16_t>(table.data() + 8010), int16_t(-32768));
    QCOMPARE(LoadLe<int16_t>(table.data() + 8012), int16_t(123));
    QCOMPARE(LoadLe<uint16_t>(slices.back().data() + 8), uint16_t(42));
}

void tst_Device::capabilitiesFromLimits()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    tx_capabilities caps{};
    QCOMPARE(channel_tx_query_capabilities(&d.channels[0], &caps), 0);
    QCOMPARE(caps.freq_max, 6e9);
    QCOMPARE(caps.level_min, -120.0);
    QCOMPARE(caps.dwell_max, 10.0);
    QCOMPARE(caps.bandwidth_max, 3.2e8);
    QCOMPARE(caps.memory_bytes, 1048576000ull);

    // The limits are replaced while the device stays open, and the next query already shows them,
    // so they are looked up at query time rather than kept from the open. With no dwell section
    // both dwell limits read 0, overwriting the earlier 10.
    CalFileFixture noDwell(132, "[TX_FREQ_FIXED]\nmin=1\nmax=2\n");
    QCOMPARE(channel_tx_query_capabilities(&d.channels[0], &caps), 0);
    QCOMPARE(caps.dwell_min, 0.0);
    QCOMPARE(caps.dwell_max, 0.0);
    QCOMPARE(caps.freq_max, 2.0);
}

void tst_Device::apiVersion()
{
    char text[16];
    QCOMPARE(device_query_apiversion(text), 0);
    QCOMPARE(QString(text), QString("2.0.40"));
}

// The tests need no display, so a main without a GUI application is enough. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Device)
#include "tst_device.moc"
