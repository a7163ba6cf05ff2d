/*
 * Keeps a picture of each channel's output by replaying the answers to records onto it. answered
 * and answeredLate feed apply, which decodes a record by its id; downloadPacket tracks which
 * download each waveform slot holds, so that play lists compare by what they play. apply sets
 * carrier and baseband through setCarrier and setBaseband, whose counters let a reader spot a
 * change between two reads. The public methods take the one mutex, and the private ones rely on it
 * being held. Once the link is lost, linked_ stays false and later answers change no channel.
 */
#include "outputaccount.h"

#include <algorithm>
#include <utility>

namespace dorvik {
namespace {

constexpr size_t kListPointBytes = 24;
constexpr size_t kPlayEntryBytes = 16;

uint8_t Switch(uint8_t byte) { return byte ? TX_PART_ON : TX_PART_OFF; }

std::vector<uint8_t> Bytes(const command_record &r, size_t from, size_t count)
{
    return {r.bytes + from, r.bytes + from + count};
}

} // namespace

OutputAccount::Channel *OutputAccount::single(const command_record &r)
{
    const uint16_t index = r.get<uint16_t>(8);
    return index < kChannels ? &channels_[index] : nullptr;
}

template <typename Apply>
void OutputAccount::forListed(const command_record &r, Apply apply)
{
    ForListedIndices(r.bytes, kChannels, [&](int index, int) { apply(channels_[size_t(index)]); });
}

void OutputAccount::setCarrier(Channel &channel, Part part)
{
    // A record repeating the present part leaves the counter alone, so sending the same fixed
    // frequency and level twice counts once.
    if (!(part == channel.carrier))
        ++channel.carrierChanges;
    channel.carrier = std::move(part);
}

void OutputAccount::setBaseband(Channel &channel, Part part)
{
    if (!(part == channel.baseband))
        ++channel.basebandChanges;
    channel.baseband = std::move(part);
}

// A sweep counted by its trigger ends after its count of sweeps (one whose count is not
// known may), and a play list whose entries are all counted after their plays.
bool OutputAccount::endsByItself(const Channel &channel)
{
    const uint8_t carrier = channel.carrier.kind;
    const bool sweep = carrier == TX_CARRIER_FREQUENCY_SWEEP || carrier == TX_CARRIER_LEVEL_SWEEP
                       || carrier == TX_CARRIER_LIST_SWEEP;
    // A count of 0, the starting value, means the sweep does not end by itself; the play list
    // below then decides.
    if (sweep && (!channel.triggerCount || *channel.triggerCount >= 1))
        return true;
    const std::vector<uint8_t> &entries = channel.baseband.content;
    if (channel.baseband.kind != TX_BASEBAND_PLAYLIST || entries.empty())
        return false;
    // The count sits 4 bytes into each 16-byte entry, and one below 1 keeps the list going: counts
    // 3 and 2 give true, 3 and 0 give false.
    for (size_t at = 0; at + kPlayEntryBytes <= entries.size(); at += kPlayEntryBytes)
        if (LoadLe<int32_t>(entries.data() + at + 4) < 1)
            return false;
    return true;
}

// Adds one record to a list and tells whether it is now whole. Index 0 starts afresh, even over an
// unfinished list; a later index must be the expected one. With 3 records, indices 0, 1, 2 give
// Underway, Underway, Complete, while 0 then 2 gives Garbled. After Complete or Garbled, only an
// index 0 can begin again.
OutputAccount::Progress OutputAccount::append(Pending &pending, int records, int index, const uint8_t *bytes,
                                              size_t size)
{
    if (index == 0)
        pending = {{}, 0};
    if (index != pending.next || index >= records) {
        pending.next = -1;
        return Progress::Garbled;
    }
    pending.content.insert(pending.content.end(), bytes, bytes + size);
    pending.next = index + 1 < records ? index + 1 : -1;
    return pending.next < 0 ? Progress::Complete : Progress::Underway;
}

// What the slots each play list names hold now: a play list whose downloads changed plays another.
void OutputAccount::refreshPlaylists()
{
    for (Channel &channel : channels_) {
        if (channel.baseband.kind != TX_BASEBAND_PLAYLIST)
            continue;
        // Works on a copy, because setBaseband has to compare the new part with the one still in
        // place. If slot 5 went from download 2 to 3, its pair becomes (5, 3) and a change is
        // counted although the play list record is the same. 0 marks a slot with no known
        // download, as the first number given out is 1.
        Part part = channel.baseband;
        for (auto &slot : part.played) {
            const auto found = downloads_.find(slot.first);
            slot.second = found != downloads_.end() ? found->second : 0;
        }
        setBaseband(channel, std::move(part));
    }
}

void OutputAccount::playsUnknown(uint16_t slot)
{
    for (Channel &channel : channels_) {
        const auto &played = channel.baseband.played;
        if (channel.baseband.kind == TX_BASEBAND_PLAYLIST
            && std::any_of(played.begin(), played.end(), [slot](const auto &s) { return s.first == slot; }))
            setBaseband(channel, Part{TX_BASEBAND_UNKNOWN, {}, {}});
    }
}

void OutputAccount::loseLink()
{
    // Counted on the first loss alone; a repeated call finds linked_ already false and keeps
    // rfAtLoss from that first time.
    if (linked_)
        ++memoryChanges_;
    for (Channel &channel : channels_) {
        // Must be read before rf is overwritten below; an unknown switch counts as possibly on.
        if (linked_)
            channel.rfAtLoss = channel.rf != TX_PART_OFF;
        channel.rf = channel.modulation = channel.running = TX_PART_UNKNOWN;
        channel.finite = false;
        channel.triggerCount.reset();
        setCarrier(channel, Part{TX_CARRIER_UNKNOWN, {}, {}});
        setBaseband(channel, Part{TX_BASEBAND_UNKNOWN, {}, {}});
        channel.list.next = channel.playlist.next = -1;
    }
    linked_ = false;
}

void OutputAccount::answered(const command_record &r, int answer, bool owed)
{
    std::lock_guard lock(mutex_);
    // An answer read means the link is in step: no late one comes for an earlier record.
    // A record that changes the waveform memory is not put right late: stays unknown.
    if (answer != DORVIK_BUS_NO_ANSWER || (owed && (r.id() == 56 || r.id() == 23)))
        owed_.reset();
    else if (owed)
        owed_ = Owed{r, channels_};
    apply(r, answer);
}

void OutputAccount::answeredLate(std::optional<int> answer)
{
    std::lock_guard lock(mutex_);
    std::optional<Owed> owed = std::exchange(owed_, std::nullopt);
    if (!owed || !answer || !linked_ || (*answer != 0 && *answer != DORVIK_BUS_REFUSED))
        return;
    // As before the record, its change counts kept moving forward; then the record as answered.
    for (size_t i = 0; i < channels_.size(); ++i) {
        Channel &now = channels_[i];
        Channel &was = owed->before[i];
        // Restoring must not bring back an older count. Say the carrier count was 4 and the
        // missing answer made the carrier unknown at 5: the old carrier returns at 6, and the
        // record, if taken with a new value, makes it 7.
        was.carrierChanges = now.carrierChanges + (was.carrier == now.carrier ? 0 : 1);
        was.basebandChanges = now.basebandChanges + (was.baseband == now.baseband ? 0 : 1);
        now = std::move(was);
    }
    apply(owed->record, *answer);
}

void OutputAccount::apply(const command_record &r, int answer)
{
    if (answer == DORVIK_BUS_DISCONNECTED) {
        // The record may have reached the instrument: what the loss leaves behind counts
        // it as not answered.
        if (linked_)
            apply(r, DORVIK_BUS_NO_ANSWER);
        // For a record 78 that switches RF off, the call above first makes rf unknown, so rfAtLoss
        // comes out true even if the switch was known off before.
        loseLink();
        return;
    }
    if (!linked_ || (answer != 0 && answer != DORVIK_BUS_NO_ANSWER && answer != DORVIK_BUS_REFUSED))
        return;
    const bool refused = answer == DORVIK_BUS_REFUSED;
    const bool unknown = answer == DORVIK_BUS_NO_ANSWER;
    Channel *channel = nullptr;
    // These ids address one channel and share its lookup; the second switch relies on channel
    // being non-null for them. An index out of range drops the record here.
    switch (r.id()) {
    case 50: case 73: case 74: case 75: case 76: case 77: case 79: case 80:
        channel = single(r);
        if (!channel)
            return;
        break;
    default:
        break;
    }
    // A list refused after some of its records were taken leaves the instrument between two.
    const auto listFailed = [&](Pending &pending, int index) {
        // Refused at index 0 leaves the old part standing, as nothing of the new list was taken;
        // refused later, or unanswered at any index, makes it unknown.
        pending.next = -1;
        return unknown || index > 0;
    };

    switch (r.id()) {
    case 17:
    case 18: {
        const uint8_t runs = unknown ? TX_PART_UNKNOWN : r.id() == 18 ? TX_PART_ON : TX_PART_OFF;
        if (!refused)
            forListed(r, [runs](Channel &c) {
                c.running = runs;
                // Judged at the start, with the carrier, count and play list of that moment; later
                // carrier or baseband records do not revise it.
                c.finite = runs == TX_PART_ON && endsByItself(c);
            });
        break;
    }
    case 73:
        if (!refused)
            channel->triggerCount = unknown ? std::nullopt : std::optional<int32_t>(r.get<int32_t>(16));
        break;
    case 78:
        if (!refused)
            forListed(r, [&](Channel &c) {
                c.rf = unknown ? TX_PART_UNKNOWN : Switch(r.bytes[42]);
                c.modulation = unknown ? TX_PART_UNKNOWN : Switch(r.bytes[43]);
            });
        break;
    case 74:
    case 75:
    case 76: {
        // Fixed: frequency and level; sweeps: start, stop, step, the other value, dwell.
        const uint8_t kind = r.id() == 74   ? TX_CARRIER_FIXED
                             : r.id() == 75 ? TX_CARRIER_FREQUENCY_SWEEP
                                            : TX_CARRIER_LEVEL_SWEEP;
        // The raw bytes serve as the value: 16 from byte 16 for a fixed carrier, 36 for a sweep.
        // read decodes frequency and level from the fixed form, so it needs those 16.
        if (!refused)
            setCarrier(*channel, unknown ? Part{TX_CARRIER_UNKNOWN, {}, {}}
                                         : Part{kind, Bytes(r, 16, r.id() == 74 ? 16 : 36), {}});
        break;
    }
    case 77: {
        const int index = r.get<uint16_t>(12);
        // Capped at 8, so that the record's count byte makes append read at most 8 times 24 = 192
        // bytes.
        const size_t points = std::min<size_t>(r.bytes[14], 8);
        if (refused || unknown) {
            if (listFailed(channel->list, index))
                setCarrier(*channel, Part{TX_CARRIER_UNKNOWN, {}, {}});
            break;
        }
        const Progress progress = append(channel->list, r.get<uint16_t>(10), index, r.bytes + 16,
                                         points * kListPointBytes);
        // While the list is Underway the carrier keeps its former value. The content can be moved
        // out because the next index 0 replaces it.
        if (progress == Progress::Complete)
            setCarrier(*channel, Part{TX_CARRIER_LIST_SWEEP, std::move(channel->list.content), {}});
        else if (progress == Progress::Garbled)
            setCarrier(*channel, Part{TX_CARRIER_UNKNOWN, {}, {}});
        break;
    }
    case 79:
    case 80:
        if (!refused)
            setBaseband(*channel, unknown       ? Part{TX_BASEBAND_UNKNOWN, {}, {}}
                                  : r.id() == 79 ? Part{TX_BASEBAND_PLAIN, {}, {}}
                                                 : Part{TX_BASEBAND_STREAM, Bytes(r, 16, 8), {}});
        break;
    case 50: {
        const int index = r.bytes[11];
        const size_t entries = std::min<size_t>(r.bytes[12], 10);
        if (refused || unknown) {
            if (listFailed(channel->playlist, index))
                setBaseband(*channel, Part{TX_BASEBAND_UNKNOWN, {}, {}});
            break;
        }
        const Progress progress = append(channel->playlist, r.bytes[10], index, r.bytes + 16,
                                         entries * kPlayEntryBytes);
        if (progress == Progress::Garbled) {
            setBaseband(*channel, Part{TX_BASEBAND_UNKNOWN, {}, {}});
        } else if (progress == Progress::Complete) {
            Part part{TX_BASEBAND_PLAYLIST, std::move(channel->playlist.content), {}};
            // Notes which download each named slot holds right now, so that the same play list
            // over newer waveforms compares as different.
            for (size_t at = 0; at + kPlayEntryBytes <= part.content.size(); at += kPlayEntryBytes) {
                const uint16_t slot = LoadLe<uint16_t>(part.content.data() + at);
                const auto found = downloads_.find(slot);
                part.played.emplace_back(slot, found != downloads_.end() ? found->second : 0);
            }
            setBaseband(*channel, std::move(part));
        }
        break;
    }
    case 58:
        // The channel reset sets the channel's own defaults, which the host does not know.
        if (!refused)
            forListed(r, [this](Channel &c) { setCarrier(c, Part{TX_CARRIER_UNKNOWN, {}, {}}); });
        break;
    case 56:
        if (refused)
            break;
        // Has to run before the clear, because the slots are taken from downloads_.
        if (unknown) {
            for (const auto &slot : downloads_)
                playsUnknown(slot.first);
        }
        downloads_.clear();
        ++memoryChanges_;
        refreshPlaylists();
        break;
    case 23:
        // Powered off, the instrument keeps no waveforms.
        if (!refused && r.bytes[8] != 0)
            ++memoryChanges_;
        break;
    default:
        break;
    }
}

void OutputAccount::downloadPacket(uint16_t slot, uint32_t index, int answer)
{
    std::lock_guard lock(mutex_);
    if (answer == DORVIK_BUS_DISCONNECTED)
        loseLink();
    if (!linked_)
        return;
    // The first packet taken replaces what the slot held; one unanswered leaves it unknown.
    if ((answer == 0 && index == 0) || answer == DORVIK_BUS_NO_ANSWER) {
        // An unanswered packet gets a new number too, so that a play list taken later over this
        // slot differs from one taken before.
        downloads_[slot] = ++lastDownload_;
        ++memoryChanges_;
        refreshPlaylists();
    }
    if (answer == DORVIK_BUS_NO_ANSWER)
        playsUnknown(slot);
}

void OutputAccount::callAnswered(int answer)
{
    if (answer != DORVIK_BUS_DISCONNECTED)
        return;
    std::lock_guard lock(mutex_);
    loseLink();
}

void OutputAccount::linkLost()
{
    std::lock_guard lock(mutex_);
    loseLink();
}

void OutputAccount::outputUnanswered(uint16_t channel)
{
    std::lock_guard lock(mutex_);
    // The record itself is not at hand here, so both switches become unknown whatever it asked.
    if (linked_ && channel < kChannels)
        channels_[channel].rf = channels_[channel].modulation = TX_PART_UNKNOWN;
}

tx_output_account OutputAccount::read(uint16_t index) const
{
    std::lock_guard lock(mutex_);
    tx_output_account out{};
    out.linked = linked_ ? 1 : 0;
    if (index >= kChannels)
        return out;
    const Channel &channel = channels_[index];
    out.rf = channel.rf;
    out.modulation = channel.modulation;
    out.running = channel.running;
    out.finite = channel.finite ? 1 : 0;
    out.rf_at_loss = !linked_ && channel.rfAtLoss ? 1 : 0;
    out.carrier = channel.carrier.kind;
    out.baseband = channel.baseband.kind;
    // Decoded only for this kind, which apply stores with 16 bytes; the content of other kinds may
    // be empty.
    if (out.carrier == TX_CARRIER_FIXED) {
        out.frequency = LoadLe<double>(channel.carrier.content.data());
        out.level = LoadLe<double>(channel.carrier.content.data() + 8);
    }
    if (out.baseband == TX_BASEBAND_STREAM)
        out.sample_rate = LoadLe<double>(channel.baseband.content.data());
    out.carrier_changes = channel.carrierChanges;
    out.baseband_changes = channel.basebandChanges;
    out.memory_changes = memoryChanges_;
    return out;
}

} // namespace dorvik
