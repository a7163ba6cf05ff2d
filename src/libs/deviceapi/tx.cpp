/*
 * Configures a channel's transmit side and reads the settings back: outputs, a fixed frequency,
 * frequency, level and list sweeps, and streaming. A configuring call packs its values into
 * command records and sends them; a query answers from the state kept in the device object and
 * sends nothing. The frequency and level calls send first, then check the output power of what the
 * channel state now holds, not of the caller's arguments. For them DORVIK_PARAM_OUT_OF_RANGE from
 * the send means a value was clamped and the work goes on, while another non-zero status ends the
 * call.
 */
#include "device.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace dorvik {
namespace {

// At 24 bytes a point from byte 16, eight points fill a record up to byte 208.
constexpr int kListRecordPoints = 8;
// At 16 bytes an entry from byte 16, ten entries fill a record up to byte 176.
constexpr int kPlaylistRecordEntries = 10;
// Bounds the copy made of the caller's trigger values.
constexpr uint64_t kMaxTriggerValues = 65536;

// Clamping wins over an output-level complaint; other failures win over both.
int CombineWithLevelCheck(int check, bool clamped)
{
    if (check != 0 && check != DORVIK_OUTPUT_POWER_OUT_OF_LIMIT)
        return check;
    // With a level over its limit and a value clamped, the caller gets DORVIK_PARAM_OUT_OF_RANGE;
    // with nothing clamped, the level complaint itself, or 0.
    return clamped ? DORVIK_PARAM_OUT_OF_RANGE : check;
}

// Starts a record with the channel's index at byte 8, the place shared by the records built here.
// The channel is dereferenced, so it must have been checked before.
command_record SingleChannelRecord(uint8_t id, const channel_handle *channel)
{
    command_record record(id);
    record.put<uint16_t>(8, channel->index);
    return record;
}

// Points start, start + step, ... while not above stop. A step that is not
// positive, or too small to move the sum, gives no further point.
template <typename T>
class SweepPoints
{
public:
    SweepPoints(T start, T stop, T step) : next_(start), stop_(stop), step_(step) {}

    bool next(T &value)
    {
        // Written as a negated <= so that a NaN in start or stop ends the sweep at once.
        if (done_ || !(next_ <= stop_))
            return false;
        value = next_;
        // The current point is handed out before the step is judged. From 1 to 2 by 0.4 the points
        // are 1, 1.4 and 1.8; stop is a point only if a step lands on it. Adding 1 to the float
        // 16777216 gives the same number back, and without the advanced > next_ test such a sweep
        // would not end.
        const T advanced = next_ + step_;
        if (step_ > 0 && advanced > next_)
            next_ = advanced;
        else
            done_ = true;
        return true;
    }

    // More points than are worth checking one by one. The limits change only
    // from one grid point to the next, so a sweep this fine is checked as its
    // span: the check stays bounded by the grid, not by the step.
    bool dense() const
    {
        constexpr double kMaxCheckedPoints = 65536;
        // Measured from next_, so ask before taking points. A span of 6000000 with step 100 makes
        // 60000 points and is checked one by one; with step 10 it makes 600000 and is dense.
        return step_ > 0 && double(stop_) - double(next_) > double(step_) * kMaxCheckedPoints;
    }

private:
    T next_;
    T stop_;
    T step_;
    bool done_ = false;
};

// A frequency (75) or level (76) sweep record: start, stop and step of the
// swept quantity, the fixed other one, and the dwell.
int SendSweep(channel_handle *channel, uint8_t id, double start, double stop, double step, double other, float dwell)
{
    // Both sweeps share this layout in doubles, so a level sweep's float values are widened on the
    // way in.
    command_record record = SingleChannelRecord(id, channel);
    record.put<double>(16, start);
    record.put<double>(24, stop);
    record.put<double>(32, step);
    record.put<double>(40, other);
    record.put<float>(48, dwell);
    return StopAndSend(channel, record);
}

// Sends the playlist in records of up to ten entries, each stating how many records there are,
// which one it is and how many entries it holds. Here any non-zero status from a send ends the
// call, with the earlier records already gone out.
int SendPlaylist(channel_handle *channel, const stream_config &config)
{
    // The stop comes before the check of the lists, so a playlist refused below has still stopped
    // the channel.
    if (const int stopped = StopIfRunning(channel))
        return stopped;
    if (config.entry_count == 0 || !config.waveforms || !config.play_counts || !config.sample_rates)
        return DORVIK_PARAM_OUT_OF_RANGE;
    device_object *device = ChannelDevice(channel);
    const int n = std::min<int>(config.entry_count, kPlaylistCapacity);
    // Entries beyond the capacity are dropped, and the result says so once the rest is sent.
    bool changed = config.entry_count > kPlaylistCapacity;
    // Rounds up: 23 entries give (23 + 9) / 10 = 3 records, holding 10, 10 and 3.
    const int records = (n + kPlaylistRecordEntries - 1) / kPlaylistRecordEntries;
    for (int r = 0; r < records; ++r) {
        command_record record = SingleChannelRecord(50, channel);
        const int first = r * kPlaylistRecordEntries;
        const int entries = std::min(kPlaylistRecordEntries, n - first);
        record.bytes[10] = uint8_t(records);
        record.bytes[11] = uint8_t(r);
        record.bytes[12] = uint8_t(entries);
        for (int e = 0; e < entries; ++e) {
            // Entry 9, the last one possible, starts at 160: waveform there, play count at 164,
            // rate at 168.
            const size_t at = 16 + size_t(e) * 16;
            const double rate = SnapSampleRate(config.sample_rates[first + e]);
            // A NaN rate differs from everything, so it counts as changed too.
            changed |= rate != config.sample_rates[first + e];
            record.put<uint16_t>(at, config.waveforms[first + e]);
            record.put<int32_t>(at + 4, config.play_counts[first + e]);
            record.put<double>(at + 8, rate);
        }
        if (const int status = DeviceSendCommand(device, record))
            return status;
    }
    return changed ? DORVIK_PARAM_OUT_OF_RANGE : 0;
}

} // namespace

// Maps a rate to one the channel settings allow: anything from kRateMin to kRateMax, or exactly
// kRateExtra above them. Callers compare the result with what they passed to learn whether it was
// changed.
double SnapSampleRate(double rate)
{
    // NaN goes the way of a rate that is too high and becomes kRateExtra.
    if (std::isnan(rate) || rate >= kRateExtra)
        return kRateExtra;
    if (rate < kRateMin)
        return kRateMin;
    if (rate <= kRateMax)
        return rate;
    // Inside the gap the nearer end wins and a tie goes down: were the ends 100 and 120, 110 would
    // give 100 and 111 would give 120.
    return rate - kRateMax <= kRateExtra - rate ? kRateMax : kRateExtra;
}

} // namespace dorvik

using namespace dorvik;

extern "C" {

// Stops a running channel and then switches; tx_switch_output alone switches without asking for a
// stop.
int tx_config_output(channel_handle *channel, uint8_t rf, uint8_t modulation)
{
    if (const int stopped = StopIfRunning(channel))
        return stopped;
    return tx_switch_output(channel, rf, modulation);
}

int tx_switch_output(channel_handle *channel, uint8_t rf, uint8_t modulation)
{
    device_object *device = ChannelDevice(channel);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record record = OutputRecord(device, channel, rf, modulation);
    return DeviceSendCommand(device, record);
}

int tx_query_output_account(channel_handle *channel, tx_output_account *account)
{
    const device_object *device = ChannelDevice(channel);
    if (!device || !account)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *account = device->account.read(channel->index);
    return 0;
}

int tx_query_output(channel_handle *channel, uint8_t *rf, uint8_t *modulation)
{
    const device_object *device = ChannelDevice(channel);
    if (!device || !rf || !modulation)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *rf = device->channels[channel->index].output[0];
    *modulation = device->channels[channel->index].output[1];
    return 0;
}

int tx_config_ffm(channel_handle *channel, double frequency, float level)
{
    device_object *device = ChannelDevice(channel);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record record = SingleChannelRecord(74, channel);
    record.put<double>(16, frequency);
    record.put<double>(24, level);
    const int sent = StopAndSend(channel, record);
    // A clamped value lets the call go on, since the record was taken with the value changed.
    if (sent != 0 && sent != DORVIK_PARAM_OUT_OF_RANGE)
        return sent;
    // Read only after the send, so that the check sees the clamped values. A level over the limit
    // is therefore reported, not held back.
    const ChannelState &state = device->channels[channel->index];
    const double f = state.fixedFrequency;
    const float l = float(state.fixedLevel);
    const double frequencies[] = {f};
    const float levels[] = {l};
    return CombineWithLevelCheck(CheckOutputPowerLimit(channel->device, frequencies, levels, 1), sent != 0);
}

int tx_query_ffm(channel_handle *channel, double *frequency, float *level)
{
    const device_object *device = ChannelDevice(channel);
    if (!device || !frequency || !level)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *frequency = device->channels[channel->index].fixedFrequency;
    *level = float(device->channels[channel->index].fixedLevel);
    return 0;
}

int tx_config_fscan(channel_handle *channel, double start, double stop, double step, float level, float dwell)
{
    device_object *device = ChannelDevice(channel);
    // The negated test refuses a NaN step along with 0 and negative ones, before the channel is
    // stopped.
    if (!device || !(step > 0))
        return DORVIK_PARAM_OUT_OF_RANGE;
    const int sent = SendSweep(channel, 75, start, stop, step, level, dwell);
    if (sent != 0 && sent != DORVIK_PARAM_OUT_OF_RANGE)
        return sent;
    const SweepBlock &sweep = device->channels[channel->index].frequencySweep;
    // Built from the stored sweep, whose start, stop or step may differ from the arguments after
    // clamping.
    SweepPoints<double> points(sweep.start, sweep.stop, sweep.step);
    const float sweepLevel = float(sweep.other);
    const bool dense = points.dense();
    bool spanDone = false;
    // Each call of this function supplies one frequency span and its level, and false ends the
    // check. A single point is a span with low equal to high.
    const int check = CheckOutputPower(channel->device, [&](double &low, double &high, float &l) {
        l = sweepLevel;
        if (!dense) {
            if (!points.next(low))
                return false;
            high = low;
            return true;
        }
        low = sweep.start;
        high = sweep.stop;
        // exchange returns the old flag: the first call gets false and supplies the whole span,
        // the second gets true and ends the check.
        return !std::exchange(spanDone, true);
    });
    return CombineWithLevelCheck(check, sent != 0);
}

int tx_query_fscan(channel_handle *channel, double *start, double *stop, double *step, float *level, float *dwell)
{
    const device_object *device = ChannelDevice(channel);
    if (!device || !start || !stop || !step || !level || !dwell)
        return DORVIK_PARAM_OUT_OF_RANGE;
    const SweepBlock &sweep = device->channels[channel->index].frequencySweep;
    *start = sweep.start;
    *stop = sweep.stop;
    *step = sweep.step;
    *level = float(sweep.other);
    *dwell = sweep.dwell;
    return 0;
}

int tx_config_lscan(channel_handle *channel, double frequency, float start, float stop, float step, float dwell)
{
    device_object *device = ChannelDevice(channel);
    if (!device || !(step > 0))
        return DORVIK_PARAM_OUT_OF_RANGE;
    // The fixed frequency takes the slot that holds the level in a frequency sweep, and comes back
    // below as sweep.other.
    const int sent = SendSweep(channel, 76, start, stop, step, frequency, dwell);
    if (sent != 0 && sent != DORVIK_PARAM_OUT_OF_RANGE)
        return sent;
    const SweepBlock &sweep = device->channels[channel->index].levelSweep;
    SweepPoints<float> points(float(sweep.start), float(sweep.stop), float(sweep.step));
    const double sweepFrequency = sweep.other;
    // One frequency: a dense sweep is decided by its lowest and highest level.
    const bool dense = points.dense();
    // A sweep is dense only when stop lies above start, so these two are its lowest and highest
    // level.
    const float extremes[] = {float(sweep.start), float(sweep.stop)};
    size_t extreme = 0;
    const int check = CheckOutputPower(channel->device, [&](double &low, double &high, float &l) {
        low = high = sweepFrequency;
        if (!dense)
            return points.next(l);
        // Two levels are supplied, and the third call ends the check.
        if (extreme == 2)
            return false;
        l = extremes[extreme++];
        return true;
    });
    return CombineWithLevelCheck(check, sent != 0);
}

int tx_query_lscan(channel_handle *channel, double *frequency, float *start, float *stop, float *step, float *dwell)
{
    const device_object *device = ChannelDevice(channel);
    if (!device || !frequency || !start || !stop || !step || !dwell)
        return DORVIK_PARAM_OUT_OF_RANGE;
    const SweepBlock &sweep = device->channels[channel->index].levelSweep;
    *frequency = sweep.other;
    *start = float(sweep.start);
    *stop = float(sweep.stop);
    *step = float(sweep.step);
    *dwell = sweep.dwell;
    return 0;
}

int tx_config_mscan(channel_handle *channel, const double *frequencies, const float *levels, const float *dwells,
                    int count)
{
    // Comes before the arguments are looked at, so even a refused list stops a running channel.
    if (const int stopped = StopIfRunning(channel))
        return stopped;
    device_object *device = ChannelDevice(channel);
    if (count <= 0 || !frequencies || !levels || !dwells)
        return DORVIK_PARAM_OUT_OF_RANGE;
    const int n = std::min(count, kMaxListPoints);
    // Points past kMaxListPoints are dropped and reported as clamping.
    bool clamped = count > kMaxListPoints;
    // Rounds up: 20 points give (20 + 7) / 8 = 3 records, holding 8, 8 and 4.
    const int records = (n + kListRecordPoints - 1) / kListRecordPoints;
    for (int r = 0; r < records; ++r) {
        command_record record = SingleChannelRecord(77, channel);
        const int first = r * kListRecordPoints;
        const int points = std::min(kListRecordPoints, n - first);
        record.put<uint16_t>(10, uint16_t(records));
        record.put<uint16_t>(12, uint16_t(r));
        record.bytes[14] = uint8_t(points);
        for (int p = 0; p < points; ++p) {
            // Point 7, the last in a full record, starts at 184: frequency there, level widened to
            // a double at 192, dwell at 200. The four bytes after the dwell are not written.
            const size_t at = 16 + size_t(p) * 24;
            record.put<double>(at, frequencies[first + p]);
            record.put<double>(at + 8, levels[first + p]);
            record.put<float>(at + 16, dwells[first + p]);
        }
        const int status = DeviceSendCommand(device, record);
        // A clamped point must not cut the list short, so the remaining records still go; another
        // failure leaves the list partly sent.
        if (status != 0 && status != DORVIK_PARAM_OUT_OF_RANGE)
            return status;
        clamped |= status != 0;
    }
    const ChannelState &state = device->channels[channel->index];
    // The count and the stored points are kept apart, so the smaller one bounds the walk below.
    const size_t stored = std::min<size_t>(size_t(state.listCount), state.listPoints.size());
    size_t i = 0;
    const int check = CheckOutputPower(channel->device, [&](double &low, double &high, float &l) {
        if (i == stored)
            return false;
        low = high = state.listPoints[i].frequency;
        l = float(state.listPoints[i].level);
        ++i;
        return true;
    });
    return CombineWithLevelCheck(check, clamped);
}

// No capacity is passed in, so each array needs room for the whole stored list, which can reach
// kMaxListPoints.
int tx_query_mscan(channel_handle *channel, double *frequencies, float *levels, float *dwells, int16_t *count)
{
    const device_object *device = ChannelDevice(channel);
    if (!device || !frequencies || !levels || !dwells || !count)
        return DORVIK_PARAM_OUT_OF_RANGE;
    const ChannelState &state = device->channels[channel->index];
    const int n = std::min(state.listCount, kMaxListPoints);
    for (int i = 0; i < n; ++i) {
        // A point that is counted but not held is given out as a default ListPoint, not read past
        // the end.
        const ListPoint point = size_t(i) < state.listPoints.size() ? state.listPoints[size_t(i)] : ListPoint{};
        frequencies[i] = point.frequency;
        levels[i] = float(point.level);
        dwells[i] = point.dwell;
    }
    *count = int16_t(n);
    return 0;
}

int tx_config_stream(channel_handle *channel, int, const stream_config *config, const trigger_settings *trigger)
{
    device_object *device = ChannelDevice(channel);
    // All of this is checked before anything is stored. A null values pointer is accepted only
    // with a count of 0, which keeps the copy below an empty one.
    if (!device || !config || !trigger || trigger->source > TRIGGER_XPPS
        || trigger->value_count > kMaxTriggerValues || (trigger->value_count > 0 && !trigger->values))
        return DORVIK_PARAM_OUT_OF_RANGE;

    ChannelState &state = device->channels[channel->index];
    // Kept before the mode is looked at, so the trigger settings are stored whatever the stream
    // part of the call returns.
    state.triggerSettings = *trigger;
    // A count of -5 is stored as -1, and one above the 32-bit maximum as that maximum.
    state.triggerSettings.count = std::clamp<int64_t>(trigger->count, -1, std::numeric_limits<int32_t>::max());
    // The caller's array may be gone after this call, so its pointer is dropped and the values are
    // copied into triggerValues.
    state.triggerSettings.values = nullptr;
    state.triggerValues.assign(trigger->values, trigger->values + trigger->value_count);
    state.hasTriggerSettings = true;

    switch (config->mode) {
    case STREAM_PLAIN: {
        command_record record = SingleChannelRecord(79, channel);
        return StopAndSend(channel, record);
    }
    case STREAM_SAMPLE_RATE: {
        const double rate = SnapSampleRate(config->sample_rate);
        command_record record = SingleChannelRecord(80, channel);
        record.put<double>(16, rate);
        if (const int status = StopAndSend(channel, record))
            return status;
        // The snapped rate has already been sent at this point; the status only tells the caller
        // that it is not the one asked for.
        return rate != config->sample_rate ? DORVIK_PARAM_OUT_OF_RANGE : 0;
    }
    case STREAM_PLAYBACK_LIST:
        return SendPlaylist(channel, *config);
    default:
        return DORVIK_PARAM_OUT_OF_RANGE;
    }
}

int tx_query_stream(channel_handle *channel, int, stream_config *config, trigger_settings *trigger)
{
    const device_object *device = ChannelDevice(channel);
    // Refused until tx_config_stream has stored trigger settings for this channel.
    if (!device || !config || !trigger || !device->channels[channel->index].hasTriggerSettings)
        return DORVIK_PARAM_OUT_OF_RANGE;
    const ChannelState &state = device->channels[channel->index];
    *trigger = state.triggerSettings;
    // Points into the channel's own storage: the caller must not free it, and the next
    // tx_config_stream on the channel can make it stale.
    trigger->values = state.triggerValues.empty() ? nullptr : state.triggerValues.data();
    config->valid = 1;
    config->mode = state.streamMode;
    std::fill(std::begin(config->reserved1), std::end(config->reserved1), 0);
    // Only the fields that belong to the current mode are filled; the others keep what the caller
    // had in them.
    switch (state.streamMode) {
    case STREAM_PLAIN:
        return 0;
    case STREAM_SAMPLE_RATE:
        config->sample_rate = state.streamSampleRate;
        return 0;
    case STREAM_PLAYBACK_LIST:
        config->entry_count = uint16_t(state.playlistCount);
        // The caller's arrays need room for playlistCount entries, as entry_count is written here
        // and not read as a capacity. A null array is skipped.
        for (int i = 0; i < state.playlistCount; ++i) {
            if (config->waveforms)
                config->waveforms[i] = state.playlist[i].waveform;
            if (config->play_counts)
                config->play_counts[i] = state.playlist[i].playCount;
            if (config->sample_rates)
                config->sample_rates[i] = state.playlist[i].sampleRate;
        }
        return 0;
    default:
        return DORVIK_PARAM_OUT_OF_RANGE;
    }
}

} // extern "C"
