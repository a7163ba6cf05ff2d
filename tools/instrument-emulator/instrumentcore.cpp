/*
 * Emulates the instrument behind its call interface: it takes raw records and waveform packets,
 * keeps the state they lead to and answers from stored replies and tables. The entry points take
 * mutex_, log the call through record() and then act; private helpers such as apply, takePacket,
 * runTime and trimLog expect the lock to be held already. writeCommand passes checked records to
 * apply, which changes outputs and stored replies or notes a table request for a later readReply.
 * writeStream passes packets to takePacket, which sorts them into slot downloads and streamed
 * samples. No timer ends a run: its end time is compared with the clock whenever the state is read
 * or a record arrives.
 */
#include "instrumentcore.h"

#include "modelrecord.h"

#include <deviceapi/command_record.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace emulator {

using dorvik::LoadLe;
using dorvik::StoreLe;

namespace {
// A table block starts with five bytes, the block count (2), the block number (2) and the data
// length (1); the rest is table data.
constexpr size_t kTableData = dorvik::kTableBlockSize - 5;
}

InstrumentCore::InstrumentCore()
{
    // Texts as the library writes them for the default identity below.
    auto text = [this](size_t at, const char *value) {
        // Copies the characters without a terminating zero. The offsets 0, 30 and 60 are the ones
        // writeIdentity later overwrites.
        std::copy(value, value + std::strlen(value), openInfo_.identity.begin() + at);
    };
    text(0, "Signal Generator");
    text(30, "132_0000cafe0123456789abcdef");
    text(60, "Manufacturer");

    std::vector<uint8_t> identity(dorvik::kQueryReplySize);
    StoreLe<uint16_t>(identity.data() + 10, 0x0102); // hardware 0.1.2
    StoreLe<uint32_t>(identity.data() + 12, 0x010203);
    StoreLe<uint32_t>(identity.data() + 16, 0x020304);
    StoreLe<uint16_t>(identity.data() + 20, 0x0105);
    queryReplies_[137] = identity;
    // Has to come before setModelRecord, which reads the device type from bytes 8 and 9 of reply
    // 137. The versions stored above survive, because setIdentity overwrites only its own fields.
    setIdentity(132, 0x0123456789ABCDEFull, 0xCAFE);
    setModelRecord(ModelRecordState::Valid);
    // Calibration data present and ready, RF port 1 path included.
    queryReplies_[22] = {0x11, 0x01, 0x01, 0x11};
    setTemperature(25.0);
    // Supplies: RF 12 V 1.5 A, USB 5 V 0.9 A.
    std::vector<uint8_t> supply(dorvik::kQueryReplySize);
    const float readings[] = {12.0f, 1.5f, 5.0f, 0.9f};
    std::memcpy(supply.data(), readings, sizeof readings);
    queryReplies_[194] = supply;
    // GNSS locked on 9 satellites, 2024-06-15 12:30:45 plus 0.5 s of ticks.
    std::vector<uint8_t> gnss(dorvik::kQueryReplySize);
    StoreLe<float>(gnss.data(), 48.1f);
    StoreLe<float>(gnss.data() + 4, 11.6f);
    gnss[34] = 0x02;
    StoreLe<uint16_t>(gnss.data() + 36, 520);
    gnss[42] = 9;
    gnss[43] = 40;
    gnss[44] = 30;
    gnss[45] = 48;
    // Date and time are decimal digits in one 64-bit word: 150624 (day, month, year) in the upper
    // half, 123045 (hours, minutes, seconds) in the lower.
    StoreLe<uint64_t>(gnss.data() + 64, uint64_t(150624) << 32 | 123045);
    // Half a second, at 100 million ticks a second.
    StoreLe<uint32_t>(gnss.data() + 72, 50000000);
    queryReplies_[156] = gnss;
    setLevelTables(100000, 6000000000, 100000000, {2000, 4000}, {1500, 1300}, {-13000, -13000});
}

void InstrumentCore::setIdentity(uint16_t deviceType, uint64_t uid, uint32_t uid2)
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> &reply = queryReplies_[137];
    reply.resize(dorvik::kQueryReplySize);
    StoreLe(reply.data(), uid);
    StoreLe(reply.data() + 8, deviceType);
    StoreLe(reply.data() + 76, uid2);
}

// Fills tables 8 and 7 for the device type in the identity reply. That reply must already hold at
// least 10 bytes.
void InstrumentCore::setModelRecord(ModelRecordState state)
{
    std::lock_guard lock(mutex_);
    const uint16_t type = LoadLe<uint16_t>(queryReplies_[137].data() + 8);
    FillModelRecordTables(state, {tables_[{8, 0}], tables_[{7, 0}], type});
}

// Changes the version word at byte 12, which apply also reads to decide where a received model
// record is kept.
void InstrumentCore::setRootFirmware(uint32_t packed)
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> &reply = queryReplies_[137];
    reply.resize(dorvik::kQueryReplySize);
    StoreLe(reply.data() + 12, packed);
}

// The reply holds hundredths of a degree in 16 signed bits: 25.0 is stored as 2500, and values
// beyond about 327 degrees either way do not fit. The lock is taken in setQueryReply, not here.
void InstrumentCore::setTemperature(double degrees)
{
    std::vector<uint8_t> reply(dorvik::kQueryReplySize);
    StoreLe<int16_t>(reply.data(), int16_t(degrees * 100.0));
    setQueryReply(149, std::move(reply));
}

// Writes one grid (table 2) and the same level data for two paths, under ids 0, 1 and 3 and under
// 4, 5 and 6. step must not be zero, and upper and lower need at least one value for each
// temperature. Each setTable call takes the lock by itself.
void InstrumentCore::setLevelTables(int64_t start, int64_t stop, int64_t step, const std::vector<int16_t> &temperatures,
                                    const std::vector<int16_t> &upper, const std::vector<int16_t> &lower)
{
    std::vector<uint8_t> grid(48);
    StoreLe(grid.data(), start);
    StoreLe(grid.data() + 8, stop);
    StoreLe(grid.data() + 24, step);
    // The division drops the remainder: 100000 to 6000000000 in steps of 100000000 gives 59 + 1 =
    // 60 points, the last at 5900100000, below stop.
    const size_t points = size_t((stop - start) / step + 1);
    std::vector<uint8_t> temperatureTable(2 + 2 * temperatures.size());
    temperatureTable[0] = uint8_t(temperatures.size());
    for (size_t i = 0; i < temperatures.size(); ++i)
        StoreLe(temperatureTable.data() + 2 + 2 * i, temperatures[i]);
    // A row is flat: one value repeated for every grid point.
    auto row = [points](int16_t value) {
        std::vector<uint8_t> bytes(points * 2);
        for (size_t g = 0; g < points; ++g)
            StoreLe(bytes.data() + 2 * g, value);
        return bytes;
    };
    setTable(2, 0, grid);
    for (uint8_t path : {0, 4}) {
        setTable(path, 0, temperatureTable);
        for (size_t i = 0; i < temperatures.size(); ++i) {
            // The table's parameter is the index of the temperature the row belongs to.
            setTable(path == 0 ? 1 : 5, uint16_t(i), row(upper[i]));
            setTable(path == 0 ? 3 : 6, uint16_t(i), row(lower[i]));
        }
    }
}

// Expects mutex_ to be held. The sequence number grows with every logged call and is not set back
// when entries are trimmed or cleared.
void InstrumentCore::record(uint32_t opcode, const uint8_t *bytes, size_t size, bool crcValid)
{
    LogEntry entry;
    entry.opcode = opcode;
    entry.size = size;
    entry.crcValid = crcValid;
    entry.seq = ++loggedCalls_;
    // Stream packets are logged by size alone, so their samples do not use up the log's byte
    // limit.
    if (opcode != kOpWriteStream)
        entry.data.assign(bytes, bytes + size);
    logBytes_ += entry.data.size();
    log_.push_back(std::move(entry));
    trimLog();
}

void InstrumentCore::trimLog()
{
    // Drops the oldest entries first but keeps the newest even if it alone exceeds a limit;
    // logRefused depends on that when it marks log_.back(). logBytes_ must stay the sum of the
    // data sizes in the log.
    while (log_.size() > 1 && (log_.size() > logEntryLimit_ || logBytes_ > logByteLimit_)) {
        logBytes_ -= log_.front().data.size();
        log_.pop_front();
    }
}

void InstrumentCore::handshake(const uint8_t *record, size_t size)
{
    std::lock_guard lock(mutex_);
    // The parameter hides the method's name, hence this->.
    this->record(kOpHandshake, record, size);
}

OpenInfo InstrumentCore::busInfo(uint32_t opcode)
{
    std::lock_guard lock(mutex_);
    record(opcode, nullptr, 0);
    return openInfo_;
}

OpenInfo InstrumentCore::openInfo() const
{
    std::lock_guard lock(mutex_);
    return openInfo_;
}

// Works out how long a triggered run lasts: the shorter of the carrier's time and the play list's,
// or none if neither sets an end. A trigger count below 1 means the carrier sets none, and a fixed
// carrier never does.
std::optional<InstrumentCore::Clock::duration> InstrumentCore::runTime(uint16_t channel) const
{
    const Output &output = outputs_[channel];
    const OutputState &s = output.state;
    std::optional<double> seconds;
    const auto earlier = [&seconds](double t) { seconds = seconds ? std::min(*seconds, t) : t; };
    using Carrier = OutputState::Carrier;
    if (output.triggerCount >= 1) {
        double sweep = -1;
        if (s.carrier == Carrier::FrequencySweep || s.carrier == Carrier::LevelSweep) {
            const double span = s.sweep.stop - s.sweep.start;
            // The small addition makes up for rounding: 0.3 / 0.1 is 2.9999999999999996 in doubles
            // and would lose a point, but here gives 3 + 1 = 4. A step or span that is not
            // positive counts as one point.
            const double points = s.sweep.step > 0 && span > 0 ? std::floor(span / s.sweep.step + 1e-9) + 1 : 1;
            sweep = points * double(s.sweep.dwell);
        } else if (s.carrier == Carrier::List) {
            sweep = 0;
            for (const OutputState::ListPoint &point : s.list)
                sweep += double(point.dwell);
        }
        // For example 11 points of 0.01 s triggered 3 times last 0.33 s.
        if (sweep >= 0)
            earlier(sweep * output.triggerCount);
    }
    if (s.baseband == OutputState::Baseband::Playlist && !s.playlist.empty()) {
        double play = 0;
        for (const OutputState::PlayEntry &entry : s.playlist) {
            const auto samples = slotSamples_.find(entry.slot);
            // One entry without a usable count, a rate or a finished download leaves the whole
            // list's length unknown, so the list then sets no end.
            if (entry.count < 1 || entry.rate <= 0 || samples == slotSamples_.end()) {
                play = -1;
                break;
            }
            // 10 repeats of 1000 samples at 1 MHz add 0.01 s.
            play += double(entry.count) * double(samples->second) / entry.rate;
        }
        if (play >= 0)
            earlier(play);
    }
    if (!seconds)
        return std::nullopt;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
}

// Only compares with the clock and changes nothing, so const readers can use it. running_ can
// still be true after the end time until settleRuns stores the result.
bool InstrumentCore::runOut(size_t channel) const
{
    const Output &output = outputs_[channel];
    return running_[channel] && output.endsAt && Clock::now() >= *output.endsAt;
}

// Turns end times that have passed into stored state: stopped, ended and no end time left.
void InstrumentCore::settleRuns()
{
    for (size_t channel = 0; channel < outputs_.size(); ++channel) {
        if (runOut(channel)) {
            running_[channel] = false;
            outputs_[channel].state.ended = true;
            outputs_[channel].endsAt.reset();
        }
    }
}

// Carries out one record by its first byte. writeCommand has checked size and CRC before, which is
// why the fixed offsets are read without further checks. Ids not listed change nothing here and
// are still answered as taken.
void InstrumentCore::apply(const uint8_t *r)
{
    calibration_.accept(r);
    // Has to come before the switch: otherwise a trigger (25) arriving after a run's end would
    // find the output still running and give it a new end time.
    settleRuns();
    switch (r[0]) {
    case 91:
        // Only notes the request; the next readReply builds the block. A second request before
        // that read replaces the first.
        pendingTable_ = TableRequest{r[8], LoadLe<uint16_t>(r + 10), LoadLe<uint16_t>(r + 12)};
        break;
    case 55: {
        // The clock query reports what was configured.
        std::vector<uint8_t> &clock = queryReplies_[202];
        clock.assign(dorvik::kQueryReplySize, 0);
        clock[0] = r[8];
        std::copy_n(r + 16, 8, clock.begin() + 2);
        clock[10] = r[24];
        break;
    }
    case 56:
        // Ends a download under way as well. downloadsCompleted_ goes on counting, so a slot
        // filled again gets a new number and is seen as changed.
        slots_.clear();
        downloads_.clear();
        slotSamples_.clear();
        transfer_ = {};
        downloadArmed_ = false;
        break;
    case 57:
        // Takes effect at the next packet that begins a transfer, which uses the flag up.
        downloadArmed_ = true;
        break;
    case 17:
    case 18:
        // 18 starts and 17 stops the listed outputs. A started output has no end time until record
        // 25 triggers it.
        dorvik::ForListedIndices(r, int(running_.size()), [&](int channel, int) {
            Output &output = outputs_[size_t(channel)];
            running_[size_t(channel)] = r[0] == 18;
            output.endsAt.reset();
            output.state.ended = false; // stopped, or started again: no longer played out
        });
        break;
    case 25:
        dorvik::ForListedIndices(r, int(running_.size()), [&](int channel, int) {
            Output &output = outputs_[size_t(channel)];
            // The return leaves only this channel's turn; the other listed channels are still
            // handled.
            if (!running_[size_t(channel)] || !output.busTriggered)
                return;
            if (const auto time = runTime(uint16_t(channel)))
                output.endsAt = Clock::now() + *time;
        });
        break;
    case 73:
        if (const uint16_t channel = LoadLe<uint16_t>(r + 8); channel < outputs_.size()) {
            outputs_[channel].busTriggered = r[12] == 0;
            outputs_[channel].triggerCount = LoadLe<int32_t>(r + 16);
        }
        break;
    case 50: case 74: case 75: case 76: case 77: case 78: case 79: case 80:
        applyOutput(r);
        break;
    case 100: {
        std::vector<uint8_t> &identity = queryReplies_[137];
        identity.resize(dorvik::kQueryReplySize);
        // The root firmware version in the identity reply decides where the record is kept. The
        // device type that results goes back into the same reply, so later identity queries and
        // runCommand show it.
        const bool inIdentity = KeepsRecordInIdentity(LoadLe<uint32_t>(identity.data() + 12));
        const uint16_t type = ApplyModelRecord(
            r + 10, inIdentity, {tables_[{8, 0}], tables_[{7, 0}], LoadLe<uint16_t>(identity.data() + 8)});
        StoreLe(identity.data() + 8, type);
        break;
    }
    default:
        break;
    }
}

// Joins a list sent in several records and returns true only with its last part; the caller then
// finds the whole in pending.bytes. pending.next is the index expected, or -1 when nothing is
// being collected. With three parts it goes 1, 2, -1; a single part completes at once.
bool InstrumentCore::takePart(Pending &pending, int records, int index, const uint8_t *bytes, size_t size)
{
    if (index == 0)
        pending = {{}, 0};
    // A part out of order drops the collection, and the parts after it fail too until one with
    // index 0 starts over. Parts 0, 1, 1, 2 therefore never complete.
    if (index != pending.next || index >= records) {
        pending.next = -1;
        return false;
    }
    pending.bytes.insert(pending.bytes.end(), bytes, bytes + size);
    pending.next = index + 1 < records ? index + 1 : -1;
    return pending.next < 0;
}

// Takes the settings of outputs. Record 78 names its channels in a list, the others carry one
// channel number at byte 8, and a number out of range is ignored. Values of a carrier or baseband
// kind no longer selected stay stored, which is why the comparisons look only at the selected
// kind.
void InstrumentCore::applyOutput(const uint8_t *r)
{
    if (r[0] == 78) {
        dorvik::ForListedIndices(r, int(outputs_.size()), [&](int channel, int) {
            outputs_[size_t(channel)].state.rf = r[42] != 0;
            outputs_[size_t(channel)].state.modulation = r[43] != 0;
        });
        return;
    }
    const uint16_t channel = LoadLe<uint16_t>(r + 8);
    if (channel >= outputs_.size())
        return;
    Output &output = outputs_[channel];
    OutputState &s = output.state;
    using Carrier = OutputState::Carrier;
    switch (r[0]) {
    case 74:
        s.carrier = Carrier::Fixed;
        s.frequency = LoadLe<double>(r + 16);
        s.level = LoadLe<double>(r + 24);
        break;
    case 75:
    case 76:
        // Both sweeps have the same layout; only the record id tells which quantity is swept.
        s.carrier = r[0] == 75 ? Carrier::FrequencySweep : Carrier::LevelSweep;
        s.sweep = {LoadLe<double>(r + 16), LoadLe<double>(r + 24), LoadLe<double>(r + 32), LoadLe<double>(r + 40),
                   LoadLe<float>(r + 48)};
        break;
    case 77: {
        constexpr size_t kPoint = 24;
        // Whatever the count byte says, at most 8 points of 24 bytes (192 bytes) are read from the
        // record.
        const size_t points = std::min<size_t>(r[14], 8);
        // Until the last part has arrived the output keeps its previous carrier and list.
        if (!takePart(output.list, LoadLe<uint16_t>(r + 10), LoadLe<uint16_t>(r + 12), r + 16, points * kPoint))
            break;
        s.carrier = Carrier::List;
        s.list.clear();
        for (size_t at = 0; at + kPoint <= output.list.bytes.size(); at += kPoint) {
            const uint8_t *p = output.list.bytes.data() + at;
            s.list.push_back({LoadLe<double>(p), LoadLe<double>(p + 8), LoadLe<float>(p + 16)});
        }
        break;
    }
    case 79:
        s.baseband = OutputState::Baseband::Plain;
        break;
    case 80:
        s.baseband = OutputState::Baseband::Stream;
        // pace uses this rate to work out how fast the stream buffer drains.
        s.streamRate = LoadLe<double>(r + 16);
        break;
    case 50: {
        constexpr size_t kEntry = 16;
        const size_t entries = std::min<size_t>(r[12], 10);
        // Part index and count are single bytes here, not 16-bit values as in the list record.
        if (!takePart(output.playlist, r[10], r[11], r + 16, entries * kEntry))
            break;
        s.baseband = OutputState::Baseband::Playlist;
        s.playlist.clear();
        for (size_t at = 0; at + kEntry <= output.playlist.bytes.size(); at += kEntry) {
            const uint8_t *p = output.playlist.bytes.data() + at;
            // The download number stays 0 in the stored entry; outputState looks it up at each
            // read, so a slot filled later shows up.
            s.playlist.push_back({LoadLe<uint16_t>(p), LoadLe<int32_t>(p + 4), LoadLe<double>(p + 8), 0});
        }
        break;
    }
    default:
        break;
    }
}

// Returns a copy with the parts that depend on the clock and on the downloads worked out now; the
// stored state is left alone. A channel out of range gives a default state.
OutputState InstrumentCore::outputState(uint16_t channel) const
{
    std::lock_guard lock(mutex_);
    if (channel >= outputs_.size())
        return {};
    OutputState s = outputs_[channel].state;
    const bool ranOut = runOut(channel);
    s.running = running_[channel] && !ranOut;
    s.ended = s.ended || ranOut;
    s.playlistLoaded = s.baseband == OutputState::Baseband::Playlist;
    for (OutputState::PlayEntry &entry : s.playlist) {
        const auto found = downloads_.find(entry.slot);
        entry.download = found != downloads_.end() ? found->second : 0;
        // The list counts as loaded only when every slot it names has a finished download.
        s.playlistLoaded = s.playlistLoaded && entry.download != 0;
    }
    return s;
}

// Compares the selected kind of carrier and its values only. Numbers must match exactly, and lists
// of different length are unequal.
bool OutputState::sameCarrier(const OutputState &o) const
{
    const auto sameSweep = [](const Sweep &a, const Sweep &b) {
        return a.start == b.start && a.stop == b.stop && a.step == b.step && a.other == b.other && a.dwell == b.dwell;
    };
    const auto samePoint = [](const ListPoint &a, const ListPoint &b) {
        return a.frequency == b.frequency && a.level == b.level && a.dwell == b.dwell;
    };
    if (carrier != o.carrier)
        return false;
    switch (carrier) {
    case Carrier::Fixed: return frequency == o.frequency && level == o.level;
    case Carrier::FrequencySweep:
    case Carrier::LevelSweep: return sameSweep(sweep, o.sweep);
    case Carrier::List: return std::equal(list.begin(), list.end(), o.list.begin(), o.list.end(), samePoint);
    default: return true;
    }
}

// The download number is compared too, so the same play list over a refilled slot counts as
// different. Both states should come from outputState, which fills that number in.
bool OutputState::sameBaseband(const OutputState &o) const
{
    const auto sameEntry = [](const PlayEntry &a, const PlayEntry &b) {
        return a.slot == b.slot && a.count == b.count && a.rate == b.rate && a.download == b.download;
    };
    if (baseband != o.baseband)
        return false;
    switch (baseband) {
    case Baseband::Stream: return streamRate == o.streamRate;
    case Baseband::Playlist:
        return std::equal(playlist.begin(), playlist.end(), o.playlist.begin(), o.playlist.end(), sameEntry);
    default: return true;
    }
}

// One packet: head word, sizes in words 2/4/6, samples after the header,
// tail word. The first packet of a transfer carries its playback words.
PacketHeader ReadPacketHeader(const uint8_t *p, size_t size)
{
    PacketHeader h;
    // The size is tested first, so the tail word and the fixed header words read below lie inside
    // the packet.
    if (size < 264 || size % 8 != 0 || LoadLe<uint32_t>(p) != dorvik::kPacketHeadWord
        || LoadLe<uint32_t>(p + size - 8) != dorvik::kPacketTailWord)
        return h;
    h.headerBytes = (size_t(LoadLe<uint32_t>(p + 8)) + 4) * 8;
    h.payloadBytes = size_t(LoadLe<uint32_t>(p + 16)) * 8;
    const size_t padding = (size_t(LoadLe<uint32_t>(p + 24)) + 1) * 8;
    // The three parts must add up to the packet exactly, which keeps the samples takePacket reads
    // inside the buffer. Counts of 28, 100 and 0 give 256 + 800 + 8 = 1064 bytes.
    if (h.headerBytes + h.payloadBytes + padding != size)
        return h;
    h.valid = true;
    h.first = LoadLe<uint32_t>(p + 32) == 2;
    if (h.first) {
        h.slot = uint16_t(LoadLe<uint32_t>(p + 32 + 6 * 4));
        // The length counts sample pairs of four bytes: 1000 means 4000 bytes.
        h.expected = size_t(LoadLe<uint32_t>(p + 32 + 7 * 4)) * 4;
    }
    return h;
}

// Returns false only for a malformed packet. The first packet decides whether a transfer is a
// download or a stream; later ones carry no slot, so transfer_ holds that decision for them.
bool InstrumentCore::takePacket(const uint8_t *p, size_t size)
{
    const PacketHeader h = ReadPacketHeader(p, size);
    if (!h.valid)
        return false;
    const size_t payload = h.payloadBytes;
    const uint8_t *samples = p + h.headerBytes;

    if (h.first) {
        transfer_ = {};
        // A download needs both the arming record and a first packet of exactly the download block
        // size; otherwise the transfer is treated as streamed.
        transfer_.download = downloadArmed_ && size == dorvik::kDownloadBlockSize;
        downloadArmed_ = false;
        transfer_.slot = h.slot;
        transfer_.expected = h.expected;
        if (transfer_.download) {
            // The old content goes when the download begins, not when it ends, so a play list
            // using the slot reads as not loaded in between.
            slots_.erase(transfer_.slot);
            downloads_.erase(transfer_.slot);
            slotSamples_.erase(transfer_.slot);
            partial_.clear();
            if (keepDownloads_)
                partial_.reserve(transfer_.expected);
        }
    }
    if (transfer_.download) {
        // Takes no more than is still expected, so received never passes expected: with 3900 of
        // 4000 bytes in, a payload of 800 adds 100.
        const size_t take = std::min(payload, transfer_.expected - transfer_.received);
        if (keepDownloads_)
            partial_.insert(partial_.end(), samples, samples + take);
        transfer_.received += take;
        if (transfer_.received == transfer_.expected) {
            // The slot is entered even when samples are not kept; its data is then empty, but
            // waveformSlots and the run time still take it into account.
            slots_[transfer_.slot] = std::move(partial_);
            downloads_[transfer_.slot] = ++downloadsCompleted_;
            slotSamples_[transfer_.slot] = transfer_.expected / 4;
            partial_.clear();
            transfer_ = {};
        }
    } else {
        pace(payload);
        streamedSampleBytes_ += payload;
        if (captureStream_) {
            capturedStream_.insert(capturedStream_.end(), samples, samples + payload);
            // A first packet opens a new block. If capture starts in the middle of a transfer, a
            // block with expected length 0 takes the rest of it.
            if (h.first || capturedStreamBlocks_.empty())
                capturedStreamBlocks_.push_back({h.first ? h.expected : 0, 0});
            capturedStreamBlocks_.back().received += payload;
        }
    }
    return true;
}

int32_t InstrumentCore::writeCommand(const uint8_t *bytes, size_t size)
{
    std::lock_guard lock(mutex_);
    // FPGA records are recognised before the CRC check and are never put through it.
    if (BootCode::isFpgaRecord(bytes, size)) {
        record(kOpWriteCommand, bytes, size);
        bootCode_.fpgaRecord(bytes);
        return 0;
    }
    const bool valid = size == dorvik::kRecordSize && dorvik::RecordCrcValid(bytes);
    // A record with a bad CRC is logged all the same, marked so that commands() leaves it out.
    record(kOpWriteCommand, bytes, size, valid);
    if (!valid)
        return kStatusBadCrc;
    apply(bytes);
    return 0;
}

int32_t InstrumentCore::transact(const uint8_t *request, size_t size, uint32_t capacity, std::vector<uint8_t> &reply)
{
    std::lock_guard lock(mutex_);
    if (BootCode::isMcuRecord(request, size)) {
        record(kOpTransact, request, size);
        reply = bootCode_.mcuRecord(request);
        reply.resize(std::min<size_t>(reply.size(), capacity));
        return 0;
    }
    const bool valid = size == dorvik::kRecordSize && dorvik::RecordCrcValid(request);
    record(kOpTransact, request, size, valid);
    reply.clear();
    if (!valid)
        return kStatusBadCrc;
    // A query without a stored reply is answered with zeros. Shorter replies are padded and longer
    // ones cut to the reply size, then to the caller's capacity.
    reply.assign(dorvik::kQueryReplySize, 0);
    const auto found = queryReplies_.find(request[0]);
    if (found != queryReplies_.end())
        std::copy_n(found->second.begin(), std::min(found->second.size(), reply.size()), reply.begin());
    // takeReadyPoll is called for query 22 only. The bit is cleared in this answer, not in the
    // stored reply.
    if (request[0] == 22 && !calibration_.takeReadyPoll())
        reply[1] &= ~1;
    reply.resize(std::min<size_t>(reply.size(), capacity));
    return 0;
}

int32_t InstrumentCore::readReply(uint32_t capacity, std::vector<uint8_t> &reply)
{
    std::lock_guard lock(mutex_);
    record(kOpReadReply, nullptr, 0);
    reply.clear();
    // The boot code is asked first; a table request noted earlier stays pending while it has
    // answers.
    if (bootCode_.read(reply)) {
        reply.resize(std::min<size_t>(reply.size(), capacity));
        return 0;
    }
    if (!pendingTable_)
        return kStatusNothingToRead;
    const TableRequest request = *pendingTable_;
    // One request gives one block. Another read without a new request gets kStatusNothingToRead.
    pendingTable_.reset();
    static const std::vector<uint8_t> empty;
    const auto found = tables_.find({request.id, request.parameter});
    const std::vector<uint8_t> &data = found != tables_.end() ? found->second : empty;
    // Rounds up, so one byte more than kTableData makes two blocks. An empty or unknown table
    // still reports one block, of length 0.
    const size_t blocks = std::max<size_t>(1, (data.size() + kTableData - 1) / kTableData);
    // A block number past the end gives length 0 instead of reading beyond the table.
    const size_t begin = std::min(data.size(), size_t(request.block) * kTableData);
    const size_t length = std::min(kTableData, data.size() - begin);
    reply.assign(dorvik::kTableBlockSize, 0);
    StoreLe<uint16_t>(reply.data(), uint16_t(blocks));
    StoreLe<uint16_t>(reply.data() + 2, request.block);
    reply[4] = uint8_t(length);
    std::copy_n(data.begin() + begin, length, reply.begin() + 5);
    reply.resize(std::min<size_t>(reply.size(), capacity));
    return 0;
}

int32_t InstrumentCore::writeStream(const uint8_t *bytes, size_t size)
{
    std::lock_guard lock(mutex_);
    record(kOpWriteStream, bytes, size);
    // Counts whole packets, malformed ones included, whereas streamedSampleBytes_ counts only the
    // samples of accepted stream packets.
    streamBytes_ += size;
    if (takePacket(bytes, size))
        return 0;
    ++badPackets_;
    return kStatusBadPacket;
}

// The result is empty for an unknown slot and also for one whose samples were not kept.
std::vector<uint8_t> InstrumentCore::waveform(uint16_t slot) const
{
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(slot);
    return found != slots_.end() ? found->second : std::vector<uint8_t>{};
}

size_t InstrumentCore::waveformSlots() const
{
    std::lock_guard lock(mutex_);
    return slots_.size();
}

void InstrumentCore::setKeepDownloads(bool keep)
{
    std::lock_guard lock(mutex_);
    keepDownloads_ = keep;
}

// Starts over with an empty buffer that drains from now on.
void InstrumentCore::setPacedStream(bool paced, size_t bufferBytes)
{
    std::lock_guard lock(mutex_);
    paced_ = paced;
    pacedBuffer_ = bufferBytes;
    pacedLevel_ = 0;
    pacedAt_ = Clock::now();
    streamAnswerAt_ = pacedAt_;
}

// Models a buffer that the output empties at its sample rate, and sets when the packet may be
// answered. At 1 million pairs a second it drains 4000000 bytes a second; if 800000 bytes are left
// in a buffer of 1000000, a payload of 400000 is 200000 over and the answer waits 0.05 s. The
// first output with a stream rate sets the pace.
void InstrumentCore::pace(size_t payload)
{
    const Clock::time_point now = Clock::now();
    double rate = 0; // bytes a second: four for each sample pair
    for (const Output &output : outputs_)
        if (output.state.baseband == OutputState::Baseband::Stream && output.state.streamRate > 0) {
            rate = 4 * output.state.streamRate;
            break;
        }
    if (!paced_ || rate <= 0) {
        streamAnswerAt_ = now;
        return;
    }
    const double drained = std::chrono::duration<double>(now - pacedAt_).count() * rate;
    // The level stops at zero, so idle time earns no credit for later packets.
    pacedLevel_ = std::max(0.0, pacedLevel_ - drained) + double(payload);
    pacedAt_ = now;
    const double over = pacedLevel_ - double(pacedBuffer_);
    streamAnswerAt_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                std::max(0.0, over) / rate));
}

// Returns the wait instead of sleeping, so the lock is not held meanwhile. Rounding up keeps a
// caller who waits this long from answering early; a time already past gives 0.
std::chrono::milliseconds InstrumentCore::streamAnswerDelay() const
{
    std::lock_guard lock(mutex_);
    const Clock::duration left = streamAnswerAt_ - Clock::now();
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

// Switching either way discards what was captured, so it has to be read before capture is turned
// off.
void InstrumentCore::setCaptureStream(bool capture)
{
    std::lock_guard lock(mutex_);
    captureStream_ = capture;
    capturedStream_.clear();
    capturedStreamBlocks_.clear();
}

std::vector<uint8_t> InstrumentCore::capturedStream() const
{
    std::lock_guard lock(mutex_);
    return capturedStream_;
}

std::vector<InstrumentCore::StreamBlock> InstrumentCore::capturedStreamBlocks() const
{
    std::lock_guard lock(mutex_);
    return capturedStreamBlocks_;
}

uint64_t InstrumentCore::streamedSampleBytes() const
{
    std::lock_guard lock(mutex_);
    return streamedSampleBytes_;
}

size_t InstrumentCore::badPackets() const
{
    std::lock_guard lock(mutex_);
    return badPackets_;
}

int32_t InstrumentCore::writeIdentity(const uint8_t *bytes, size_t size)
{
    std::lock_guard lock(mutex_);
    record(kOpWriteIdentity, bytes, size);
    // One call carries both over the network: an identity record's length
    // travels in a byte, so anything longer can only be a bus firmware image.
    if (size > kMaxIdentityRecord) {
        busFirmwareImage_.assign(bytes, bytes + size);
        return 0;
    }
    // The record goes into the controller's storage over the one that was
    // there: only the bytes that arrived change. The controller reports its
    // texts from then on: product at 6, serial at 38, manufacturer at 66.
    struct Text
    {
        size_t inRecord, reported, length;
    };
    constexpr Text kTexts[] = {{6, 0, 30}, {38, 30, 28}, {66, 60, 30}};
    for (const Text &text : kTexts)
        for (size_t i = 0; i < text.length && text.inRecord + i < size; ++i)
            openInfo_.identity[text.reported + i] = bytes[text.inRecord + i];
    return 0;
}

int32_t InstrumentCore::runCommand(const uint8_t *request, size_t size, std::vector<uint8_t> &reply)
{
    std::lock_guard lock(mutex_);
    record(kOpRunCommand, request, size);
    // A reply that was set answers every command, whatever the request says.
    if (runCommandReply_) {
        reply = *runCommandReply_;
        return 0;
    }
    // The instrument's host names its model and a supply other than its network port.
    const std::string text = "OMX_PowerSourceType: 0\nModel: "
                             + std::to_string(LoadLe<uint16_t>(queryReplies_[137].data() + 8)) + "\n";
    // The text is sent without a terminating zero; with the default identity it ends in "Model:
    // 132" and a line break.
    reply.assign(text.begin(), text.end());
    return 0;
}

int32_t InstrumentCore::setTimeout(int32_t ms)
{
    std::lock_guard lock(mutex_);
    uint8_t bytes[4];
    StoreLe(bytes, ms);
    record(kOpSetTimeout, bytes, sizeof bytes);
    timeout_ = ms;
    return timeout_;
}

std::vector<device_info> InstrumentCore::listDevices() const
{
    return {};
}

std::vector<uint8_t> InstrumentCore::readBytes(uint32_t count) const
{
    return std::vector<uint8_t>(count, 0);
}

int32_t InstrumentCore::request(uint32_t opcode)
{
    std::lock_guard lock(mutex_);
    record(opcode, nullptr, 0);
    return 0;
}

void InstrumentCore::logRefused(uint32_t opcode, const uint8_t *bytes, size_t size)
{
    std::lock_guard lock(mutex_);
    record(opcode, bytes, size);
    // record() always leaves the new entry at the back, even with a log limit of zero.
    log_.back().refused = true;
    if (opcode == kOpWriteCommand && size > 0)
        ++refusedCounts_[bytes[0]];
}

uint64_t InstrumentCore::refusedCount(uint8_t id) const
{
    std::lock_guard lock(mutex_);
    const auto found = refusedCounts_.find(id);
    return found != refusedCounts_.end() ? found->second : 0;
}

// Replaces the whole reply. One for id 137 needs at least 10 bytes, because setModelRecord and
// runCommand read the device type there without resizing it.
void InstrumentCore::setQueryReply(uint8_t id, std::vector<uint8_t> reply)
{
    std::lock_guard lock(mutex_);
    queryReplies_[id] = std::move(reply);
}

void InstrumentCore::setTable(uint8_t id, uint16_t parameter, std::vector<uint8_t> data)
{
    std::lock_guard lock(mutex_);
    tables_[{id, parameter}] = std::move(data);
}

void InstrumentCore::setOpenInfo(const OpenInfo &info)
{
    std::lock_guard lock(mutex_);
    openInfo_ = info;
}

std::vector<uint8_t> InstrumentCore::busFirmwareImage() const
{
    std::lock_guard lock(mutex_);
    return busFirmwareImage_;
}

void InstrumentCore::setRunCommandReply(std::vector<uint8_t> reply)
{
    std::lock_guard lock(mutex_);
    runCommandReply_ = std::move(reply);
}

void InstrumentCore::injectFault(const Fault &fault)
{
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

void InstrumentCore::clearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

size_t InstrumentCore::faultsPending() const
{
    std::lock_guard lock(mutex_);
    return faults_.size();
}

// Looks for a fault that applies to this call, in the order they were injected; the first match
// decides. With skip 2 and times 1 the first two matching calls pass, the third gets the fault and
// the fault is then removed. If times starts at 0 or below, the fault stays until clearFaults.
std::optional<Fault> InstrumentCore::takeFault(uint32_t opcode, const uint8_t *command, size_t size)
{
    std::lock_guard lock(mutex_);
    const auto matches = [command, size](const Fault &f) {
        // A fault that names a record id or a byte to match never applies to a call without data.
        if (f.record >= 0 && !(command && size > 0 && command[0] == f.record))
            return false;
        return f.matchOffset < 0 || (command && size_t(f.matchOffset) < size && command[f.matchOffset] == f.matchValue);
    };
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if ((it->opcode != 0 && it->opcode != opcode) || !matches(*it))
            continue;
        if (it->skip > 0) {
            --it->skip;
            // A skipped call ends the search, so later faults are not tried for it.
            return std::nullopt;
        }
        // Copied first, because erasing the entry would leave the iterator invalid.
        const Fault hit = *it;
        if (it->times > 0 && --it->times == 0)
            faults_.erase(it);
        return hit;
    }
    return std::nullopt;
}

std::vector<LogEntry> InstrumentCore::log() const
{
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

bool InstrumentCore::channelRunning(uint16_t channel) const
{
    std::lock_guard lock(mutex_);
    // A run past its end time reads as stopped here even before the next record settles it.
    return channel < running_.size() && running_[channel] && !runOut(channel);
}

// Lists the command records with a valid CRC that are still in the log, refused ones included;
// trimmed entries are missing.
std::vector<std::vector<uint8_t>> InstrumentCore::commands() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::vector<uint8_t>> out;
    for (const LogEntry &entry : log_)
        if (entry.opcode == kOpWriteCommand && entry.crcValid)
            out.push_back(entry.data);
    return out;
}

std::vector<std::vector<uint8_t>> InstrumentCore::takenCommands() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::vector<uint8_t>> out;
    for (const LogEntry &entry : log_)
        if (entry.opcode == kOpWriteCommand && entry.crcValid && !entry.refused)
            out.push_back(entry.data);
    return out;
}

size_t InstrumentCore::streamBytes() const
{
    std::lock_guard lock(mutex_);
    return streamBytes_;
}

// Also resets the stream byte count and the refusal counts. Sequence numbers go on, so a value
// taken earlier from nextLogSeq still separates old calls from new ones.
void InstrumentCore::clearLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
    logBytes_ = 0;
    streamBytes_ = 0;
    refusedCounts_.clear();
}

uint64_t InstrumentCore::nextLogSeq() const
{
    std::lock_guard lock(mutex_);
    return loggedCalls_ + 1;
}

void InstrumentCore::setLogLimit(size_t entries, size_t bytes)
{
    std::lock_guard lock(mutex_);
    logEntryLimit_ = entries;
    logByteLimit_ = bytes;
    trimLog();
}

// FPGA answers already queued and an erase countdown already running keep the values of the old
// script.
void InstrumentCore::setBootScript(const BootScript &script)
{
    std::lock_guard lock(mutex_);
    bootCode_.script = script;
}

FpgaState InstrumentCore::fpgaState() const
{
    std::lock_guard lock(mutex_);
    return bootCode_.fpga;
}

McuState InstrumentCore::mcuState(uint8_t target) const
{
    std::lock_guard lock(mutex_);
    // Looked up with find, so that asking about a target does not create a state for it.
    const auto found = bootCode_.mcu.find(target);
    return found != bootCode_.mcu.end() ? found->second : McuState{};
}

} // namespace emulator
