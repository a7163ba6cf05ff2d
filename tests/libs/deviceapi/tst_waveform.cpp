/*
 * Checks how samples are cut into packets and arrive at an emulated instrument, how a record gate
 * can interrupt or end a call, and how replies about time, clocks, supply and temperature are
 * converted. Most tests open an OpenDevice, set up the emulator's reply, fault or pacing, make API
 * calls, and then compare the status with what the emulator logged or stored. The packet layout
 * and the ring are tested on a WavePacketManager alone, where a segment is allocated, its play
 * list built and its packets read without a transfer. A gate is a callback with a context pointer;
 * returning 1 holds the record back and the call ends with DORVIK_GAVE_WAY.
 */
#include "emulatorfixture.h"

#include <deviceapi/gnsstime.h>
#include <deviceapi/wavepackets.h>

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <cstring>

using namespace dorvik;
using emulator::Fault;

namespace {

// Repeatable noise, two values to a pair: the same seed gives the same samples, so lost, repeated
// or swapped packets show up in a byte comparison. The upper half of x is used because the low
// bits of such a generator repeat after short periods.
std::vector<int16_t> Samples(size_t pairs, int seed)
{
    std::vector<int16_t> samples(2 * pairs);
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (auto &s : samples) {
        x = x * 1664525u + 1013904223u;
        s = int16_t(x >> 16);
    }
    return samples;
}

std::vector<uint8_t> Bytes(const std::vector<int16_t> &samples)
{
    const auto *p = reinterpret_cast<const uint8_t *>(samples.data());
    return {p, p + samples.size() * 2};
}

// Packet i as it goes out: its pieces end to end.
std::vector<uint8_t> Packet(WavePacketManager &manager, uint32_t i, const std::vector<int16_t> &samples)
{
    // A BytePiece holds only a pointer and a size; copying the pieces gives a packet that stands
    // on its own.
    BytePiece pieces[WavePacketManager::kPacketPieces];
    manager.packetPieces(i, samples.data(), pieces);
    std::vector<uint8_t> packet;
    for (const BytePiece &piece : pieces) {
        const auto *bytes = static_cast<const uint8_t *>(piece.data);
        packet.insert(packet.end(), bytes, bytes + piece.size);
    }
    return packet;
}

// The sizes are those of whole packets in log order, framing and padding included, not of the
// samples in them.
std::vector<size_t> StreamWriteSizes(const emulator::InstrumentCore &core)
{
    std::vector<size_t> sizes;
    for (const auto &entry : core.log())
        if (entry.opcode == emulator::kOpWriteStream)
            sizes.push_back(entry.size);
    return sizes;
}

// Bytes not named by a field stay zero, which a test can use to leave a value absent. Each field
// has to end within kQueryReplySize, since std::copy does not check the destination.
std::vector<uint8_t> QueryReply(std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> fields)
{
    std::vector<uint8_t> reply(kQueryReplySize);
    for (const auto &[offset, bytes] : fields)
        std::copy(bytes.begin(), bytes.end(), reply.begin() + long(offset));
    return reply;
}

// The width of the field follows from T, so callers name the type: Le<uint16_t>(2) gives the two
// bytes 2 and 0.
template <typename T>
std::vector<uint8_t> Le(T value)
{
    std::vector<uint8_t> bytes(sizeof value);
    StoreLe(bytes.data(), value);
    return bytes;
}

// A record gate that makes another call on the device at its first stop between two
// packets, and ends the transfer at its stop `endAt` (none below 1).
struct Gate
{
    channel_handle *channel = nullptr;
    int endAt = -1;
    int calls = 0;

    static int stop(void *context, int kind, uint32_t number)
    {
        auto *gate = static_cast<Gate *>(context);
        // Packet 0 is let through uncounted, as nothing lies before it. The test of the kind also
        // covers the switch made below: were the gate told of that record, it would pass without
        // being counted or starting another switch.
        if ((kind != DEVICE_RECORD_DOWNLOAD_PACKET && kind != DEVICE_RECORD_STREAM_PACKET) || number == 0)
            return 0;
        if (++gate->calls == 1)
            tx_switch_output(gate->channel, 0, 0);
        // The count starts at the stop before packet 1, so endAt 3 holds back packet 3 after
        // packets 0, 1 and 2 have gone. The default of -1 never equals a count.
        return gate->calls == gate->endAt ? 1 : 0;
    }
};

// A record gate that notes what it is told and holds back the records of one kind from the
// `from`-th of them on.
struct KindGate
{
    int kind = -1;
    int from = 1;
    int told = 0;
    std::vector<std::pair<int, uint32_t>> seen;

    static int check(void *context, int kind, uint32_t number)
    {
        auto *gate = static_cast<KindGate *>(context);
        gate->seen.emplace_back(kind, number);
        // told grows only for records of the chosen kind, because && stops at the first mismatch.
        // With from at 3, two of them pass and the third and later ones are held back; seen lists
        // them all the same.
        return kind == gate->kind && ++gate->told >= gate->from ? 1 : 0;
    }
};

} // namespace

class tst_Waveform : public QObject
{
    Q_OBJECT
private slots:
    void packetLayouts_data();
    void packetLayouts();
    void downloadsArriveBitForBit();
    void numberingRestartsAfterClear();
    void downloadThatDoesNotFitSendsNothing();
    void cutDownloadsKeepTheirSegment_data();
    void cutDownloadsKeepTheirSegment();
    void transfersOfLessThanOnePairAreRefused_data();
    void transfersOfLessThanOnePairAreRefused();
    void streamArrivesInOrder();
    void thePacketGateStandsBetweenPackets_data();
    void thePacketGateStandsBetweenPackets();
    void theRecordGateKnowsWhatTurnsTheOutputOn();
    void aSeriesEndsAtTheRecordTheGateHoldsBack();
    void aQueryTheGateHoldsBackIsNotAsked();
    void aPacedInstrumentTakesAStreamAtItsRate();
    void aSlowStreamsPacketsHoldAbout20ms_data();
    void aSlowStreamsPacketsHoldAbout20ms();
    void longStreamsWrapAsARing();
    void gnssTimeBase_data();
    void gnssTimeBase();
    void epochSplit();
    void gnssDataFromTheInstrument();
    void clockLockState_data();
    void clockLockState();
    void clockMonitorGuards_data();
    void clockMonitorGuards();
    void gnssSettingsAreStoredLimited();
    void powerSupplySelectors();
    void triggerOutLimits();
    void gpioAndTemperature();
};

void tst_Waveform::packetLayouts_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<uint>("pairs");
    QTest::addColumn<uint>("packets");
    QTest::addColumn<uint>("longer");
    QTest::addColumn<uint>("payload");
    // 4000 pairs of 4 bytes are 16000 bytes and fit in one packet.
    QTest::newRow("download of 4000 pairs") << int(kWriteDownload) << 4000u << 1u << 0u << 16000u;
    // 400000 bytes do not divide evenly into 7 packets: 7 times 57136 is 399952, and the 48 bytes
    // left over are spread as 8 more in each of 6 packets. longer counts those six.
    QTest::newRow("stream of 100000 pairs") << int(kWriteStream) << 100000u << 7u << 6u << 57136u;
}

void tst_Waveform::packetLayouts()
{
    QFETCH(int, mode);
    QFETCH(uint, pairs);
    QFETCH(uint, packets);
    QFETCH(uint, longer);
    QFETCH(uint, payload);
    WavePacketManager manager;
    uint16_t segment = 9;
    uint32_t count = 0;
    QCOMPARE(manager.allocSegment(WriteMode(mode), pairs * 4, 5e7, &segment, &count), 0);
    QCOMPARE(count, packets);
    QCOMPARE(segment, uint16_t(0));
    manager.buildPlayList(segment, WriteMode(mode));
    // The order matters: allocSegment yields the segment and the packet count that the next two
    // calls take, and the play list must stand before packet 0 is read, since that packet carries
    // it.
    manager.beginTransfer(pairs * 4, count);
    QCOMPARE(manager.payloadBytes(), payload);
    QCOMPARE(manager.longerPackets(), longer);
    QCOMPARE(manager.segments()[0].divider, 4u);
    QCOMPARE(WavePacketManager::RateDivider(5e7), 4u);

    const auto samples = Samples(pairs, 1);
    const std::vector<uint8_t> first = Packet(manager, 0, samples);
    const uint8_t *packet = first.data();
    const uint32_t block = manager.blockSize();
    QCOMPARE(first.size(), size_t(block));
    QCOMPARE(LoadLe<uint32_t>(packet), kPacketHeadWord);
    QCOMPARE(LoadLe<uint32_t>(packet + block - 8), kPacketTailWord);
    QCOMPARE(LoadLe<uint32_t>(packet + block - 4), 0u);
    // The longer packets come first, so packet 0 of the stream holds 57136 + 8 = 57144 bytes.
    const uint32_t b = payload + (longer > 0 ? 8 : 0);
    // Lengths in the packet are in units of 8 bytes. For the download the word at 8 is 28, so the
    // samples start at (28 + 4) * 8 = 256; the 2000 at 16 is 16000 bytes; the 15 at 24 leaves (15
    // + 1) * 8 = 128 bytes behind them. Together they fill the packet of 16384.
    const uint32_t c = (LoadLe<uint32_t>(packet + 8) + 4) * 8;
    QCOMPARE(LoadLe<uint32_t>(packet + 16), b / 8);
    QCOMPARE((LoadLe<uint32_t>(packet + 24) + 1) * 8, block - b - c);
    QVERIFY(std::memcmp(packet + c, samples.data(), b) == 0);
    QCOMPARE(LoadLe<uint32_t>(packet + 32), 2u);
    if (mode == kWriteDownload) {
        QCOMPARE(LoadLe<uint32_t>(packet + 8), 28u);
        QCOMPARE(LoadLe<uint32_t>(packet + 16), 2000u);
        QCOMPARE(LoadLe<uint32_t>(packet + 24), 15u);
        QCOMPARE(block - b - c, 128u);
        QCOMPARE(manager.segments()[0].first, 0u);
        // The segment takes up the whole packet, not just its samples: 16384 bytes are 4096 words
        // of 4 bytes, 0 to 4095.
        QCOMPARE(manager.segments()[0].last, 4095u);
        QCOMPARE(manager.playWords()[9], 992u);
        QCOMPARE(manager.playWords()[20], 268435456u);
    } else {
        // Later packets carry no playback words.
        const std::vector<uint8_t> next = Packet(manager, 1, samples);
        const uint8_t *second = next.data();
        QCOMPARE(LoadLe<uint32_t>(second + 32), 0u);
        // b counts bytes and the samples have two each, so b / 2 is the first value behind packet
        // 0. Packet 1 is one of the six longer ones and has the same b.
        QVERIFY(std::memcmp(second + (LoadLe<uint32_t>(second + 8) + 4) * 8, samples.data() + b / 2, b) == 0);
    }
}

void tst_Waveform::downloadsArriveBitForBit()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    const auto small = Samples(4000, 2);
    const auto large = Samples(100001, 3); // an odd last pair is not sent
    uint16_t number = 7;
    QCOMPARE(tx_download_waveform(&d.handle, small.data(), 4000, &number), 0);
    QCOMPARE(number, uint16_t(0));
    QCOMPARE(tx_download_waveform(&d.handle, large.data(), 100001, &number), 0);
    QCOMPARE(number, uint16_t(1));

    QCOMPARE(d.emu.core.waveform(0), Bytes(small));
    auto expected = Bytes(large);
    // Samples go out in units of 8 bytes, two pairs: the 400004 bytes of 100001 pairs are cut to
    // 400000.
    expected.resize(expected.size() / 8 * 8);
    QCOMPARE(d.emu.core.waveform(1), expected);
    QCOMPARE(d.emu.core.badPackets(), size_t(0));
    const auto sizes = StreamWriteSizes(d.emu.core);
    // 400000 / 16096 is about 24.9, so 25 packets; the one before them is the small download. A
    // packet that is not full still goes out at the full block size.
    QCOMPARE(sizes.size(), size_t(1 + 25)); // 400000 bytes in packets of 16096
    for (size_t size : sizes)
        QCOMPARE(size, size_t(kDownloadBlockSize));
    QCOMPARE(Records(d.emu.core, 57).size(), size_t(2));
}

void tst_Waveform::numberingRestartsAfterClear()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    const auto samples = Samples(1000, 4);
    uint16_t number = 0;
    for (uint16_t expected = 0; expected < 3; ++expected) {
        QCOMPARE(tx_download_waveform(&d.handle, samples.data(), 1000, &number), 0);
        QCOMPARE(number, expected);
    }
    QCOMPARE(d.emu.core.waveformSlots(), size_t(3));
    QCOMPARE(tx_clear_waveform(&d.handle), 0);
    QCOMPARE(d.emu.core.waveformSlots(), size_t(0));
    // The clear has to reset both sides. If only the instrument forgot its waveforms, the library
    // would go on numbering at 3 and placing data behind memory that is free again.
    QCOMPARE(d.handle->packets->nextPosition(), 0u);
    QCOMPARE(tx_download_waveform(&d.handle, samples.data(), 1000, &number), 0);
    QCOMPARE(number, uint16_t(0));
    QCOMPARE(d.emu.core.waveform(0), Bytes(samples));
}

void tst_Waveform::downloadThatDoesNotFitSendsNothing()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    // Memory nearly full: a prior download took all but six packets.
    uint16_t segment = 0;
    uint32_t packets = 0;
    // This books memory in the library's manager alone and sends nothing. Six packets of room
    // remain, while the 100000 pairs below need 25.
    QCOMPARE(d.handle->packets->allocSegment(kWriteDownload, 65530u * (kDownloadBlockSize - kPacketOverhead), 5e7, &segment, &packets), 0);
    const uint32_t before = d.handle->packets->nextPosition();
    d.emu.core.clearLog();

    const auto samples = Samples(100000, 5);
    uint16_t number = 0;
    QCOMPARE(tx_download_waveform(&d.handle, samples.data(), 100000, &number), 98);
    QCOMPARE(number, uint16_t(DORVIK_NO_WAVEFORM));
    QVERIFY(StreamWriteSizes(d.emu.core).empty());
    // A refused allocation must leave no trace: neither the write position nor the list of
    // segments has moved, so a smaller download could still use the room.
    QCOMPARE(d.handle->packets->nextPosition(), before);
    QCOMPARE(d.handle->packets->segments().size(), size_t(1));
}

void tst_Waveform::cutDownloadsKeepTheirSegment_data()
{
    QTest::addColumn<Fault::Kind>("kind");
    QTest::addColumn<int>("status");
    QTest::newRow("connection cut") << Fault::Cut << -8;
    QTest::newRow("reply lost") << Fault::Drop << 10;
    QTest::newRow("packet refused") << Fault::FailStatus << -8;
}

void tst_Waveform::cutDownloadsKeepTheirSegment()
{
    QFETCH(Fault::Kind, kind);
    QFETCH(int, status);
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    const auto samples = Samples(50000, 6);
    uint16_t number = 0;
    QCOMPARE(tx_download_waveform(&d.handle, samples.data(), 1000, &number), 0);
    // The fault is set after the first download has finished, so it strikes the second, whose
    // 200000 bytes need 13 packets.
    d.emu.core.injectFault({kind, emulator::kOpWriteStream, 2, 1, 3});
    QCOMPARE(tx_download_waveform(&d.handle, samples.data(), 50000, &number), status);
    // The packets sent stay in the instrument and the segment stays taken.
    QCOMPARE(number, uint16_t(1));
    // The two sides differ here: the library counts two segments, the instrument one complete
    // waveform. The number 1 is handed out although the call failed.
    QCOMPARE(d.handle->packets->segments().size(), size_t(2));
    QCOMPARE(d.emu.core.waveformSlots(), size_t(1));
}

void tst_Waveform::transfersOfLessThanOnePairAreRefused_data()
{
    QTest::addColumn<uint>("count");
    QTest::addColumn<bool>("afterADownload");
    QTest::newRow("nothing") << 0u << false;
    QTest::newRow("one pair") << 1u << false;
    QTest::newRow("nothing after a download") << 0u << true;
    QTest::newRow("one pair after a download") << 1u << true;
}

void tst_Waveform::transfersOfLessThanOnePairAreRefused()
{
    QFETCH(uint, count);
    QFETCH(bool, afterADownload);
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    const auto samples = Samples(1000, 9);
    uint16_t number = 0;
    if (afterADownload)
        QCOMPARE(tx_download_waveform(&d.handle, samples.data(), 1000, &number), 0);
    const uint32_t before = d.handle->packets->nextPosition();
    d.emu.core.clearLog();

    // One pair is 4 bytes, less than the 8-byte unit, so it would round down to an empty transfer.
    // It is refused like a count of 0, and the number from an earlier download is overwritten with
    // DORVIK_NO_WAVEFORM.
    QCOMPARE(tx_download_waveform(&d.handle, samples.data(), count, &number), 98);
    QCOMPARE(number, uint16_t(DORVIK_NO_WAVEFORM));
    QCOMPARE(tx_send_stream(&d.channels[0], 0, samples.data(), count), 98);
    // Both calls have to refuse before any traffic, so the log is empty and not merely free of
    // packets.
    QVERIFY(d.emu.core.log().empty());
    QCOMPARE(d.handle->packets->nextPosition(), before);
    QCOMPARE(d.handle->packets->segments().size(), size_t(afterADownload ? 1 : 0));
}

void tst_Waveform::streamArrivesInOrder()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    d.emu.core.setCaptureStream(true);
    const auto first = Samples(100000, 7);
    const auto second = Samples(3000, 8);
    QCOMPARE(tx_send_stream(&d.channels[0], 0, first.data(), 100000), 0);
    QCOMPARE(tx_send_stream(&d.channels[0], 0, second.data(), 3000), 0);
    auto expected = Bytes(first);
    const auto tail = Bytes(second);
    expected.insert(expected.end(), tail.begin(), tail.end());
    QCOMPARE(d.emu.core.capturedStream(), expected);
    const auto sizes = StreamWriteSizes(d.emu.core);
    // Seven packets for the 400000 bytes and one for the 12000 of the second call. The streams
    // join without a gap, and no record 57 follows as it does after a download.
    QCOMPARE(sizes.size(), size_t(8));
    QCOMPARE(sizes.front(), size_t(kStreamBlockSize));
    QVERIFY(Records(d.emu.core, 57).empty());
}

void tst_Waveform::thePacketGateStandsBetweenPackets_data()
{
    QTest::addColumn<bool>("download");
    QTest::addColumn<int>("endAt");
    QTest::newRow("download, passed") << true << -1;
    QTest::newRow("download, ended before its fourth packet") << true << 3;
    QTest::newRow("stream, passed") << false << -1;
    QTest::newRow("stream, ended before its fourth packet") << false << 3;
}

void tst_Waveform::thePacketGateStandsBetweenPackets()
{
    QFETCH(bool, download);
    QFETCH(int, endAt);
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    d.emu.core.setCaptureStream(true);
    const auto samples = Samples(100000, 11);
    Gate gate{&d.channels[0], endAt};
    QCOMPARE(device_set_record_gate(&d.handle, &Gate::stop, &gate), 0);
    d.emu.core.clearLog();
    uint16_t number = 0;
    const int status = download ? tx_download_waveform(&d.handle, samples.data(), 100000, &number)
                                : tx_send_stream(&d.channels[0], 0, samples.data(), 100000);
    const size_t packets = StreamWriteSizes(d.emu.core).size();
    // The record went between two packets, never before the first.
    QCOMPARE(Records(d.emu.core, 78).size(), size_t(1));
    if (endAt < 0) {
        QCOMPARE(status, 0);
        // There is one stop fewer than there are packets: 24 for the 25 of the download, 6 for the
        // 7 of the stream.
        QCOMPARE(size_t(gate.calls), packets - 1);
        QCOMPARE(download ? d.emu.core.waveform(0) : d.emu.core.capturedStream(), Bytes(samples));
    } else {
        QCOMPARE(status, int(DORVIK_GAVE_WAY));
        QCOMPARE(packets, size_t(endAt));
        // A download that gave way leaves no finished waveform in the instrument, though three of
        // its packets arrived.
        QCOMPARE(d.emu.core.waveformSlots(), size_t(0));
    }
    QCOMPARE(d.emu.core.badPackets(), size_t(0));
}

// Output on, start and bus trigger are told as what turns the output on, the output off and
// a stop's records as what takes it down; one held back is not written, nor entered in the
// account, and an off still goes.
void tst_Waveform::theRecordGateKnowsWhatTurnsTheOutputOn()
{
    KindGate gate; // outlives the device, whose close it is told of
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    channel_handle *channel = &d.channels[0];
    QCOMPARE(device_set_record_gate(&d.handle, &KindGate::check, &gate), 0);
    QCOMPARE(tx_config_ffm(channel, 1e9, -10), 0);
    QCOMPARE(tx_switch_output(channel, 1, 0), 0);
    QCOMPARE(channel_start(channel), 0);
    QCOMPARE(channel_bus_trigger(channel, 0), 0);
    QCOMPARE(channel_stop(channel), 0);
    QCOMPARE(tx_switch_output(channel, 0, 1), 0);
    QCOMPARE(tx_switch_output(channel, 0, 0), 0);
    // One setting call can be told as several records: the carrier's 74 is followed by the query
    // 149 of its level check, and a stop goes as 17, 26 and 27. Record 78 counts as turning on
    // when either argument of the switch is set; only 0, 0 is told as taking down.
    const std::vector<std::pair<int, uint32_t>> expected = {
        {DEVICE_RECORD_SETTING, 74},     {DEVICE_RECORD_QUERY, 149},      {DEVICE_RECORD_OUTPUT_ON, 78},
        {DEVICE_RECORD_OUTPUT_ON, 18},   {DEVICE_RECORD_OUTPUT_ON, 25},   {DEVICE_RECORD_OUTPUT_DOWN, 17},
        {DEVICE_RECORD_OUTPUT_DOWN, 26}, {DEVICE_RECORD_OUTPUT_DOWN, 27}, {DEVICE_RECORD_OUTPUT_ON, 78},
        {DEVICE_RECORD_OUTPUT_DOWN, 78}};
    QCOMPARE(gate.seen, expected);

    // The device keeps a pointer to the gate, so changing its kind takes effect at the next record
    // without setting the gate again.
    gate.kind = DEVICE_RECORD_OUTPUT_ON;
    d.emu.core.clearLog();
    tx_output_account before{};
    QCOMPARE(tx_query_output_account(channel, &before), 0);
    QCOMPARE(tx_switch_output(channel, 1, 1), int(DORVIK_GAVE_WAY));
    QCOMPARE(channel_start(channel), int(DORVIK_GAVE_WAY));
    QCOMPARE(channel_bus_trigger(channel, 0), int(DORVIK_GAVE_WAY));
    // The account query came after the log was cleared, so this also shows that it is answered
    // without a command to the instrument.
    QVERIFY(d.emu.core.commands().empty());
    tx_output_account after{};
    QCOMPARE(tx_query_output_account(channel, &after), 0);
    QCOMPARE(after.rf, before.rf);
    QCOMPARE(after.modulation, before.modulation);
    QCOMPARE(after.running, before.running);
    QCOMPARE(tx_switch_output(channel, 0, 0), 0);
    QCOMPARE(Records(d.emu.core, 78).size(), size_t(1));
}

// A list of 100 points goes in 13 records: held back at its third, only two reach the
// instrument and the call ends there.
void tst_Waveform::aSeriesEndsAtTheRecordTheGateHoldsBack()
{
    KindGate gate{DEVICE_RECORD_SETTING, 3};
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    std::vector<double> frequencies(100, 1e9);
    std::vector<float> levels(100, -10);
    std::vector<float> dwells(100, 0.01f);
    QCOMPARE(device_set_record_gate(&d.handle, &KindGate::check, &gate), 0);
    // Eight points fit in a record, so 100 points need 12 full ones and a thirteenth with 4.
    QCOMPARE(tx_config_mscan(&d.channels[0], frequencies.data(), levels.data(), dwells.data(), 100),
             int(DORVIK_GAVE_WAY));
    QCOMPARE(Records(d.emu.core, 77).size(), size_t(2));
    // Without this the gate would go on refusing settings, as told has already reached from and is
    // not reset.
    device_set_record_gate(&d.handle, nullptr, nullptr); // the close goes whole
}

// A query is told to the gate with its id; held back, it is not asked and the call ends
// there: the carrier record went, its level check's temperature query did not.
void tst_Waveform::aQueryTheGateHoldsBackIsNotAsked()
{
    KindGate gate{DEVICE_RECORD_QUERY};
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    d.emu.core.clearLog();
    QCOMPARE(device_set_record_gate(&d.handle, &KindGate::check, &gate), 0);
    // DORVIK_GAVE_WAY means that the call did not finish, not that nothing was sent: the carrier
    // record 74 is in the instrument by then.
    QCOMPARE(tx_config_ffm(&d.channels[0], 2e9, -10), int(DORVIK_GAVE_WAY));
    float degrees = 0;
    QCOMPARE(device_query_temperature(&d.handle, 0, &degrees), int(DORVIK_GAVE_WAY));
    const std::vector<std::pair<int, uint32_t>> expected = {
        {DEVICE_RECORD_SETTING, 74}, {DEVICE_RECORD_QUERY, 149}, {DEVICE_RECORD_QUERY, 149}};
    QCOMPARE(gate.seen, expected);
    QCOMPARE(Records(d.emu.core, 74).size(), size_t(1));
    for (const auto &entry : d.emu.core.log())
        QVERIFY(entry.opcode != emulator::kOpTransact);
    device_set_record_gate(&d.handle, nullptr, nullptr); // the close goes whole
}

// Past its buffer, a paced instrument answers a stream's packets as it plays their samples.
void tst_Waveform::aPacedInstrumentTakesAStreamAtItsRate()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    constexpr size_t kBuffer = 64 << 10;
    // The rate is configured before the stream is sent, since the emulator paces by it.
    d.emu.core.setPacedStream(true, kBuffer);
    stream_config config{};
    config.valid = 1;
    config.mode = STREAM_SAMPLE_RATE;
    config.sample_rate = 1e6; // 4 MB/s
    trigger_settings trigger{};
    QCOMPARE(tx_config_stream(&d.channels[0], 0, &config, &trigger), 0);
    const auto samples = Samples(250000, 12);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(tx_send_stream(&d.channels[0], 0, samples.data(), 250000), 0);
    // The first 65536 bytes go into the buffer without waiting; the other 934464 at 4 MB/s take
    // about 234 ms. Only a lower bound is tested, less 1 ms for rounding, because a busy machine
    // may take longer.
    const double playedMs = (1e6 - double(kBuffer)) / 4e6 * 1000;
    QVERIFY2(clock.elapsed() >= qint64(playedMs) - 1, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(d.emu.core.streamedSampleBytes(), uint64_t(1000000));
}

// At a low rate a packet is small enough that what waits for the link waits no more than
// about 20 ms of samples; at a high rate, or none known, it is the stream block.
void tst_Waveform::aSlowStreamsPacketsHoldAbout20ms_data()
{
    QTest::addColumn<double>("rate"); // 0: a plain stream, no rate
    QTest::addColumn<uint>("block");
    QTest::newRow("no rate") << 0.0 << kStreamBlockSize;
    QTest::newRow("highest") << 62.5e6 << kStreamBlockSize;
    QTest::newRow("816 kS/s") << 816000.0 << kStreamBlockSize;
    // With 4 bytes to a pair, 20 ms are 40000 bytes at 500 kS/s and 16000 at 200 kS/s, so the
    // block shrinks with the rate. It does not go below the download block, not even at the lowest
    // rate.
    QTest::newRow("500 kS/s") << 500000.0 << kStreamBlockSize / 2;
    QTest::newRow("200 kS/s") << 200000.0 << kDownloadBlockSize;
    QTest::newRow("lowest") << 195312.5 << kDownloadBlockSize;
}

void tst_Waveform::aSlowStreamsPacketsHoldAbout20ms()
{
    QFETCH(double, rate);
    QFETCH(uint, block);
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    stream_config config{};
    config.valid = 1;
    config.mode = rate > 0 ? STREAM_SAMPLE_RATE : STREAM_PLAIN;
    config.sample_rate = rate;
    trigger_settings trigger{};
    QCOMPARE(tx_config_stream(&d.channels[0], 0, &config, &trigger), 0);
    d.emu.core.setCaptureStream(true);
    d.emu.core.clearLog();
    const auto samples = Samples(100000, 13);
    QCOMPARE(tx_send_stream(&d.channels[0], 0, samples.data(), 100000), 0);
    const auto sizes = StreamWriteSizes(d.emu.core);
    QVERIFY(!sizes.empty());
    for (const auto size : sizes)
        QCOMPARE(uint(size), block);
    QCOMPARE(d.emu.core.capturedStream(), Bytes(samples));
    QCOMPARE(d.emu.core.badPackets(), size_t(0));
}

void tst_Waveform::longStreamsWrapAsARing()
{
    WavePacketManager manager;
    const uint32_t size = 400000;
    uint64_t words = 0;
    uint32_t previousNext = 0;
    bool wrapped = false;
    while (words < 3 * uint64_t(kMemoryLimitWords)) { // three passes round 1 GiB
        uint16_t segment = 0;
        uint32_t packets = 0;
        QCOMPARE(manager.allocSegment(kWriteStream, size, 5e7, &segment, &packets), 0);
        manager.buildPlayList(segment, kWriteStream);
        const SegmentEntry &e = manager.segments()[0];
        QVERIFY(e.first < kMemoryLimitWords && e.last < kMemoryLimitWords);
        // Each segment begins where the one before it ended, past the end of memory too. The
        // stream reuses entry 0 for every allocation, so the entry is read afresh on each pass.
        QCOMPARE(e.first, previousNext);
        // For a wrapped segment last - first runs below zero and wraps as unsigned; the remainder
        // is still right because the limit is a power of two. With first 10 words before the end
        // and last at 9 the remainder is 19, and 1 more gives the 20 words used.
        QCOMPARE((e.last - e.first) % kMemoryLimitWords + 1, packets * kStreamBlockSize / 4);
        QCOMPARE(manager.playWords()[8], e.first / 4);
        QCOMPARE(manager.playWords()[9], 28640u); // the same span on every pass, wrapped or not
        wrapped |= e.last < e.first;
        previousNext = manager.nextPosition();
        words += uint64_t(packets) * kStreamBlockSize / 4;
    }
    // Makes sure that at least one segment really lay across the end; otherwise the checks in the
    // loop would have seen straight spans only.
    QVERIFY(wrapped);
}

void tst_Waveform::gnssTimeBase_data()
{
    QTest::addColumn<uint>("ddmmyy");
    QTest::addColumn<uint>("hhmmss");
    QTest::addColumn<uint>("ticks");
    QTest::addColumn<QString>("utc");
    // The base is one second after the time given, 23:59:59 to 00:00:00, so the carry has to run
    // through minute, hour, day, month and year.
    QTest::newRow("year end") << 311223u << 235959u << 0u << "2024-01-01 00:00:00";
    QTest::newRow("leap day") << 280224u << 235959u << 0u << "2024-02-29 00:00:00";
    QTest::newRow("no leap day") << 280223u << 235959u << 0u << "2023-03-01 00:00:00";
    // 2000 is divisible by 400 and therefore a leap year, so 29 February exists and the next day
    // is 1 March.
    QTest::newRow("century leap rule") << 290200u << 235959u << 0u << "2000-03-01 00:00:00";
    QTest::newRow("minute carry") << 150624u << 123059u << 5u << "2024-06-15 12:31:00";
    QTest::newRow("plain second") << 150624u << 123045u << 0u << "2024-06-15 12:30:46";
}

void tst_Waveform::gnssTimeBase()
{
    QFETCH(uint, ddmmyy);
    QFETCH(uint, hhmmss);
    QFETCH(uint, ticks);
    QFETCH(QString, utc);
    GnssTimeBase base;
    // The date goes in the upper 32 bits and the time in the lower; the cast comes before the
    // shift, as a 32-bit value cannot be shifted by 32.
    base.update(uint64_t(ddmmyy) << 32 | hhmmss, ticks);
    const QDateTime expected = QDateTime::fromString(utc, "yyyy-MM-dd HH:mm:ss");
    // fromString reads the text as local time, so date and time are put together again as UTC;
    // otherwise the result would depend on the machine's time zone.
    QCOMPARE(base.gnssSecond, QDateTime(expected.date(), expected.time(), Qt::UTC).toSecsSinceEpoch());
    // A tick is 10 ns: the 5 ticks of the minute carry add 50 ns and do not change the second.
    QCOMPARE(base.timestamp, uint64_t(base.gnssSecond) * 1000000000ull + ticks * 10ull);
    const QString packed = QString(utc).remove('-').remove(' ').remove(':');
    QCOMPARE(QString::number(qint64(base.packedDateTime)), packed);
}

void tst_Waveform::epochSplit()
{
    int16_t f[9] = {};
    device_epoch_to_utc(1700000000123456789ull, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8]);
    const int16_t expected[9] = {2023, 11, 14, 22, 13, 20, 123, 456, 789};
    for (int i = 0; i < 9; ++i)
        QCOMPARE(f[i], expected[i]);
    // Fields that the caller does not want may be null.
    device_epoch_to_utc(0, &f[0], &f[1], &f[2], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    QCOMPARE(f[0], int16_t(1970));
    QCOMPARE(f[2], int16_t(1));
}

void tst_Waveform::gnssDataFromTheInstrument()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    gnss_data data{};
    QCOMPARE(device_query_gnss_data(&d.handle, &data), 0);
    QCOMPARE(data.locked, uint8_t(1));
    QCOMPARE(data.satellites, uint8_t(9));
    QCOMPARE(data.snr_max, uint8_t(48));
    QCOMPARE(data.snr_min, uint8_t(30));
    QCOMPARE(data.latitude, 48.1f);
    QCOMPARE(data.altitude, 520.0f);
    // 2024-06-15 12:30:46 UTC plus 50,000,000 ticks of 10 ns.
    QCOMPARE(data.timestamp_ns, 1718454646ull * 1000000000ull + 500000000ull);
}

void tst_Waveform::clockLockState_data()
{
    QTest::addColumn<QByteArray>("lock");
    QTest::addColumn<int>("status");
    // A byte other than 0 means not locked, and only one fault is reported: byte 0 gives 17 before
    // byte 1 gives 15, byte 2 gives 16 and byte 3 gives 18. The length is passed because a literal
    // starting with a zero byte would otherwise be read as empty.
    QTest::newRow("system and AD/DA unlocked") << QByteArray("\x00\x01\x01\x00", 4) << 15;
    QTest::newRow("all locked") << QByteArray(4, 0) << 0;
    QTest::newRow("reference first") << QByteArray("\x01\x01\x01\x01", 4) << 17;
    QTest::newRow("AD/DA") << QByteArray("\x00\x00\x01\x01", 4) << 16;
    QTest::newRow("LO") << QByteArray("\x00\x00\x00\x01", 4) << 18;
}

void tst_Waveform::clockLockState()
{
    QFETCH(QByteArray, lock);
    QFETCH(int, status);
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    d.emu.core.setQueryReply(135, std::vector<uint8_t>(lock.begin(), lock.end()));
    // +2 ppm on the 200 MHz monitor clock of this model.
    d.emu.core.setQueryReply(161, QueryReply({{0, Le<uint64_t>((1ull << 63) | 200000400ull)},
                                                       {8, Le<uint16_t>(2)}}));
    QCOMPARE(device_config_clock(&d.handle, 0, 10e6, 0), 0);
    uint8_t source = 9, third = 9, locked = 9;
    double frequency = 0;
    QCOMPARE(device_query_clock(&d.handle, &source, &frequency, &third, &locked), status);
    QCOMPARE(locked, uint8_t(status == 0 ? 1 : 0));
    QCOMPARE(source, uint8_t(0));
    // The reading is 400 Hz above 200 MHz, which is 2 ppm, and 2 ppm of 100 MHz are 200 Hz. The
    // frequency is filled in for the unlocked rows as well.
    QCOMPARE(frequency, 100000200.0);
}

void tst_Waveform::clockMonitorGuards_data()
{
    QTest::addColumn<quint64>("count");
    QTest::addColumn<int>("samples");
    QTest::addColumn<quint64>("nominal");
    QTest::addColumn<double>("ppm");
    const quint64 valid = 1ull << 63;
    // Bit 63 marks the count as valid and is not part of it: 99999500 against 100000000 is -5 ppm.
    // The rows below each take away one condition and must give 0 instead of an error.
    QTest::newRow("-5 ppm") << (valid | 99999500ull) << 2 << 100000000ull << -5.0;
    QTest::newRow("one sample") << (valid | 99999500ull) << 1 << 100000000ull << 0.0;
    QTest::newRow("no samples") << (valid | 99999500ull) << 0 << 100000000ull << 0.0;
    QTest::newRow("no nominal frequency") << (valid | 99999500ull) << 2 << 0ull << 0.0;
    QTest::newRow("not valid") << 99999500ull << 2 << 100000000ull << 0.0;
}

void tst_Waveform::clockMonitorGuards()
{
    QFETCH(quint64, count);
    QFETCH(int, samples);
    QFETCH(quint64, nominal);
    QFETCH(double, ppm);
    OpenDevice d;
    // The identity is set before opening, so that the device is opened as this model.
    d.emu.core.setIdentity(123, 1, 2); // a model whose nominal frequency comes from the reading
    QCOMPARE(d.openClean(), 0);
    d.emu.core.setQueryReply(161, QueryReply({{0, Le<uint64_t>(count)},
                                                       {8, Le<uint16_t>(uint16_t(samples))},
                                                       {16, Le<uint64_t>(nominal)}}));
    double measured = 1;
    QCOMPARE(device_query_clock_monitor(&d.handle, &measured), 0);
    // With a nominal frequency of 0 an unguarded division would give infinity or NaN. The
    // tolerance below replaces QCOMPARE, whose relative comparison is of no use around 0.
    QVERIFY(std::isfinite(measured));
    QVERIFY(std::abs(measured - ppm) < 1e-6);
}

void tst_Waveform::gnssSettingsAreStoredLimited()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    gnss_settings settings{};
    settings.antenna = 1;
    settings.xpps_enabled = 7;
    settings.xpps_frequency = 20000;
    settings.pps_delay = 0.5f;
    QCOMPARE(device_config_gnss(&d.handle, &settings), 0);
    const auto sent = Records(d.emu.core, 54);
    // The limits act on the library's copy and not on the record: the instrument gets 20000 while
    // the query below returns 10000.
    QCOMPARE(LoadLe<float>(sent.front().data() + 12), 20000.0f); // sent as given
    gnss_settings stored{};
    QCOMPARE(device_query_gnss(&d.handle, &stored), 0);
    QCOMPARE(stored.antenna, uint8_t(1));
    QCOMPARE(stored.constellations, uint8_t(15));
    // An unknown value falls back to 0 here and is not cut to the nearest allowed one, and the
    // constellations left at 0 are stored as 15.
    QCOMPARE(stored.xpps_enabled, uint8_t(0));
    QCOMPARE(stored.xpps_frequency, 10000.0f);
    QCOMPARE(stored.pps_delay, 0.0001f);
}

void tst_Waveform::powerSupplySelectors()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    float voltage = 0, current = 0;
    QCOMPARE(device_query_power_supply(&d.handle, 1, &voltage, &current), 0);
    QCOMPARE(voltage, 12.0f);
    QCOMPARE(current, 1.5f);
    QCOMPARE(device_query_power_supply(&d.handle, 0, &voltage, &current), 0);
    QCOMPARE(voltage, 5.0f);
    QCOMPARE(current, 0.9f);
    QCOMPARE(device_query_power_supply(&d.handle, 2, &voltage, &current), 98);
    QCOMPARE(d.emu.core.log().size(), size_t(3));
}

void tst_Waveform::triggerOutLimits()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    trigger_out_settings settings{};
    settings.enabled = 5;
    settings.source = 5;
    settings.falling_edge = 3;
    QCOMPARE(device_config_trigger_out(&d.handle, &settings), 0);
    // Clearing the struct keeps the earlier flags out of the next two records, which differ only
    // in action.
    settings = {};
    settings.source = 0;
    settings.action = 0; // counts as 1
    QCOMPARE(device_config_trigger_out(&d.handle, &settings), 0);
    settings.action = 4;
    QCOMPARE(device_config_trigger_out(&d.handle, &settings), 0);
    const auto sent = Records(d.emu.core, 61);
    QCOMPARE(sent.size(), size_t(3));
    QCOMPARE(LoadLe<uint16_t>(sent[0].data() + 8), uint16_t(1));
    QCOMPARE(LoadLe<uint16_t>(sent[0].data() + 10), uint16_t(0));
    QCOMPARE(sent[0][42], uint8_t(1));
    QCOMPARE(sent[0][43], uint8_t(2));
    QCOMPARE(sent[0][44], uint8_t(1));
    // Byte 43 follows the action while the source is 0: action 0 gives 0 and action 4 gives 1.
    // With source 5 above it was 2.
    QCOMPARE(sent[1][43], uint8_t(0));
    QCOMPARE(sent[2][43], uint8_t(1));
}

void tst_Waveform::gpioAndTemperature()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    QCOMPARE(device_gpio_setbits(&d.handle, 0x12345), 0);
    QCOMPARE(device_gpio_resetbits(&d.handle, 0x0F), 0);
    const auto gpio = Records(d.emu.core, 28);
    QCOMPARE(gpio[0][8], uint8_t(1));
    QCOMPARE(LoadLe<uint16_t>(gpio[0].data() + 10), uint16_t(0x2345));
    QCOMPARE(gpio[1][8], uint8_t(0));
    // The mask kept is that of the last call, not the state of the pins: combining both calls
    // would give 0x2340. Setting and resetting differ in byte 8, and a mask is cut to 16 bits,
    // 0x12345 to 0x2345.
    QCOMPARE(d.handle->gpioMask, uint16_t(0x0F));

    QCOMPARE(device_config_power_state(&d.handle, 1), 0);
    QCOMPARE(device_config_func(&d.handle, 1, 0), 0);
    uint8_t state = 9;
    QCOMPARE(device_query_power_state(&d.handle, &state), 0);
    // state starts at 9, so the 0 must have been written by the query.
    QCOMPARE(state, uint8_t(0));

    d.emu.core.setTemperature(-12.5);
    float degrees = 0;
    QCOMPARE(device_query_temperature(&d.handle, 0, &degrees), 0);
    QCOMPARE(degrees, -12.5f);
    // A null result pointer is accepted and the call still returns 0.
    QCOMPARE(device_query_temperature(&d.handle, 0, nullptr), 0);
}

QTEST_GUILESS_MAIN(tst_Waveform)
#include "tst_waveform.moc"
