/*
 * Writes a readable log of the calls made to the emulated instrument, normally one line a call
 * with its status. Command records are named by id, and a few have their fields decoded by the
 * device library itself. Stream packets after the first of a transfer are only counted, and a
 * summary line stands for them. That summary is printed before the next call that gets its own
 * line, so the log keeps the order of calls.
 */
#include "calltrace.h"

#include "instrumentcore.h"

#include <deviceapi/command_record.h>
#include <deviceapi/device.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

namespace emulator {
namespace {

// Null for an id without a name; DescribeCall then prints the number alone.
const char *RecordName(uint8_t id)
{
    switch (id) {
    case 17: return "stop";
    case 18: return "start";
    case 21: return "fan";
    case 23: case 24: return "power";
    case 25: return "bus-trigger";
    case 28: return "gpio";
    case 50: return "play-list";
    case 52: return "close";
    case 54: return "gnss";
    case 55: return "clock";
    case 56: return "clear-waveforms";
    case 57: return "download";
    case 58: return "channel-clear";
    case 59: return "lo-mode";
    case 61: return "trigger-out";
    case 62: return "port";
    case 73: return "trigger";
    case 74: return "carrier";
    case 75: return "frequency-sweep";
    case 76: return "level-sweep";
    case 77: return "list";
    case 78: return "output";
    case 79: return "stream-mode-0";
    case 80: return "stream-rate";
    case 89: return "calibration-mode";
    case 91: return "table-read";
    case 100: return "model-record";
    default: return nullptr;
    }
}

// Ten significant digits keep 2500000000 written out in full, where the default six would give
// 2.5e+09.
std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The record as the library reads it into a device's channel (the instrument has one).
std::string RecordFields(const uint8_t *bytes)
{
    dorvik::command_record record;
    std::memcpy(record.bytes, bytes, dorvik::kRecordSize);
    // The library's device object is large; it is read once per traced record only.
    // Its type names no limits file, so nothing is clamped: the fields read as sent.
    auto probe = std::make_unique<device_object>();
    probe->channelCount = 1;
    dorvik::ChannelState &channel = probe->channels[0];
    // NaN marks every entry as not set, so the loop that prints them can tell the entries this
    // record filled from the rest.
    for (dorvik::PlaylistEntry &entry : channel.playlist)
        entry.sampleRate = std::nan("");
    // Fills the probe's channel from the record; the switch below reads the results there.
    dorvik::ValidateCommand(probe.get(), record);

    std::string out;
    switch (record.id()) {
    case 78:
        out = " rf=" + std::to_string(channel.output[0]) + " mod=" + std::to_string(channel.output[1]);
        break;
    case 74:
        out = " frequency=" + Number(channel.fixedFrequency) + " Hz level=" + Number(channel.fixedLevel) + " dBm";
        break;
    case 80:
        out = " rate=" + Number(channel.streamSampleRate) + " Sa/s";
        break;
    case 50:
        out = " entries=" + std::to_string(channel.playlistCount);
        for (size_t i = 0; i < channel.playlist.size(); ++i) {
            const dorvik::PlaylistEntry &e = channel.playlist[i];
            // Still NaN, so the record did not set this entry. A comparison with NaN would not do,
            // since NaN equals nothing.
            if (std::isnan(e.sampleRate))
                continue;
            out += " [" + std::to_string(i) + "] waveform=" + std::to_string(e.waveform)
                   + " plays=" + std::to_string(e.playCount) + " rate=" + Number(e.sampleRate) + " Sa/s";
        }
        break;
    default:
        break;
    }
    return out;
}

// Steady time, so a change of the system clock neither holds back nor hastens a summary.
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// No status means the call got no answer, which is kept apart from an answer of 0.
std::string StatusText(std::optional<int32_t> status)
{
    return status ? " -> " + std::to_string(*status) : std::string(" -> not answered");
}

} // namespace

std::string OpcodeName(uint32_t opcode)
{
    switch (opcode) {
    case kOpHandshake: return "handshake";
    case kOpListDevices: return "list-devices";
    case kOpOpen: return "open";
    case kOpClose: return "close";
    case kOpSetTimeout: return "set-timeout";
    case kOpWriteCommand: return "write-command";
    case kOpTransact: return "transact";
    case kOpReadReply: return "read-reply";
    case kOpWriteStream: return "write-stream";
    case kOpResetStream: return "reset-stream";
    case kOpWriteIdentity: return "write-identity";
    case kOpReadBytes: return "read-bytes";
    case kOpQueryBusInfo: return "query-bus-info";
    case kOpRunCommand: return "run-command";
    default: return "call " + std::to_string(opcode);
    }
}

std::string DescribeCall(uint32_t opcode, const uint8_t *data, size_t size)
{
    std::string out = OpcodeName(opcode);
    if (opcode == kOpWriteStream) {
        const PacketHeader packet = ReadPacketHeader(data, size);
        if (!packet.valid)
            return out + " bad packet of " + std::to_string(size) + " bytes";
        // The slot and sample count are shown for the first packet only. Four bytes make a sample,
        // so an expected 4096 prints samples=1024.
        if (packet.first)
            out += " transfer begins: slot=" + std::to_string(packet.slot)
                   + " samples=" + std::to_string(packet.expected / 4);
        return out + " (" + std::to_string(size) + " bytes)";
    }
    // An empty call ends here, before its first byte is read as an id.
    if ((opcode != kOpWriteCommand && opcode != kOpTransact) || size == 0)
        return out;
    const uint8_t id = data[0];
    if (opcode == kOpTransact)
        return out + " query " + std::to_string(id);
    out += " record " + std::to_string(id);
    if (const char *name = RecordName(id))
        out += std::string(" ") + name;
    // Must come before the CRC check and RecordFields, which copies kRecordSize bytes whatever the
    // size passed.
    if (size != dorvik::kRecordSize)
        return out + " (" + std::to_string(size) + " bytes)";
    // A bad CRC is only noted; the fields are still decoded and printed.
    if (!dorvik::RecordCrcValid(data))
        out += " (bad CRC)";
    return out + RecordFields(data);
}

void CallTrace::call(uint32_t opcode, const uint8_t *data, size_t size, std::optional<int32_t> status)
{
    std::lock_guard lock(mutex_);
    if (opcode == kOpWriteStream) {
        const PacketHeader packet = ReadPacketHeader(data, size);
        // A first packet or a malformed one falls through to a line of its own.
        if (packet.valid && !packet.first) {
            ++packets_;
            packetBytes_ += size;
            // An empty status also differs from 0, so unanswered packets count as failures too.
            packetFailures_ += status != 0;
            // Checked only when a packet arrives. With the last flush at 5000 ms, a packet at 5400
            // is just counted and one at 6000 prints the summary. Packets left at the end wait for
            // the next logged call or flush().
            if (NowMs() - lastSummaryMs_ >= 1000)
                flushLocked();
            return;
        }
    }
    // Packets counted so far are reported first, as they came before this call.
    flushLocked();
    std::fprintf(out_, "%s%s\n", DescribeCall(opcode, data, size).c_str(), StatusText(status).c_str());
    std::fflush(out_);
}

// Call it once a stream has ended to print the packets still counted.
void CallTrace::flush()
{
    std::lock_guard lock(mutex_);
    flushLocked();
}

// The caller must hold mutex_. The time is reset even with nothing to print, so the second before
// the next summary runs from the latest logged call.
void CallTrace::flushLocked()
{
    lastSummaryMs_ = NowMs();
    if (packets_ == 0)
        return;
    std::fprintf(out_, "write-stream %zu more packets (%zu bytes), %zu of them not answered 0\n", packets_,
                 packetBytes_, packetFailures_);
    std::fflush(out_);
    packets_ = packetBytes_ = packetFailures_ = 0;
}

} // namespace emulator
