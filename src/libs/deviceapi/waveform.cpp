/*
 * Sends 16-bit samples to the instrument's waveform memory, as a numbered download or as a stream.
 * Both entry points check their arguments and share DeviceWriteSamples, which reserves memory in
 * the device's packet manager, builds the playback words, splits the payload and writes the
 * packets to the bus one by one. Their counts are of sample pairs, so they pass on twice as many
 * values.
 */
#include "device.h"
#include "waits.h"

namespace dorvik {
namespace {

constexpr auto kWaveformSettle = std::chrono::milliseconds(5);
constexpr double kTransferRate = 50000000.0;

// Bytes of n 16-bit values that go out: whole sample pairs, in multiples of 8.
uint64_t TransferBytes(uint64_t n)
{
    // Clearing the low three bits drops an odd last pair: 6 values are 12 bytes, of which 8 go
    // out.
    return (2 * n) & ~uint64_t(7);
}

} // namespace

int DeviceWriteSamples(device_object *device, WriteMode mode, const int16_t *samples, uint64_t n, uint16_t *segment,
                       double rate, uint32_t streamBlock)
{
    WavePacketManager &packets = *device->packets;
    const uint64_t size = TransferBytes(n);
    // Nothing to send would make a transfer of no packets.
    if (size == 0 || size > UINT32_MAX)
        return DORVIK_PARAM_OUT_OF_RANGE;
    uint32_t count = 0;
    if (const int refused = packets.allocSegment(mode, uint32_t(size), rate, segment, &count, streamBlock))
        return refused;
    // buildPlayList reads the new segment's entry and beginTransfer divides by count, so both have
    // to follow the allocation.
    packets.buildPlayList(*segment, mode);
    packets.beginTransfer(uint32_t(size), count);
    for (uint32_t i = 0; i < count; ++i) {
        // Before each packet: an off waiting for the link goes next, not after the transfer.
        const int kind = mode == kWriteDownload ? DEVICE_RECORD_DOWNLOAD_PACKET : DEVICE_RECORD_STREAM_PACKET;
        // A nonzero answer ends the transfer between two packets; the earlier ones have already
        // gone out.
        if (device->recordGate && device->recordGate(device->recordGateContext, kind, i) != 0)
            return DORVIK_GAVE_WAY;
        BytePiece pieces[WavePacketManager::kPacketPieces];
        // The pieces point into the manager's reused buffer and the caller's samples, so each
        // packet has to be written before the next is laid out.
        packets.packetPieces(i, samples, pieces);
        int32_t length = 0;
        const int32_t status = device->bus->write_stream_pieces(pieces, WavePacketManager::kPacketPieces, &length);
        const bool late = status == kUsbNotReady || status == kBusTimeout;
        const int answer = late ? DORVIK_BUS_NO_ANSWER : BusAnswer(status);
        if (mode == kWriteDownload)
            device->account.downloadPacket(*segment, i, answer);
        else
            device->account.callAnswered(answer);
        if (late)
            return DORVIK_BUS_TIMEOUT;
        if (status != 0)
            return DORVIK_BUS_DISCONNECTED;
    }
    return 0;
}

} // namespace dorvik

using namespace dorvik;

extern "C" {

int tx_download_waveform(device_handle *handle, const int16_t *samples, uint32_t count, uint16_t *number)
{
    // Set before the checks, so an early return leaves the caller with no number.
    if (number)
        *number = DORVIK_NO_WAVEFORM;
    // One pair is 4 bytes and rounds down to 0, so a download needs at least two; testing it here
    // refuses it before the command goes out.
    if (!handle || !*handle || !(*handle)->packets || !samples || TransferBytes(2 * uint64_t(count)) == 0)
        return DORVIK_PARAM_OUT_OF_RANGE;
    device_object *device = *handle;
    channel_handle channel{};
    channel.device = handle;
    if (const int stopped = StopIfRunning(&channel))
        return stopped;
    command_record download(57);
    if (const int sent = DeviceSendCommand(device, download))
        return sent;
    Waits().sleepFor(kWaveformSettle);
    // A transfer cut short keeps its segment in the table, so its number is given too.
    uint16_t segment = DORVIK_NO_WAVEFORM;
    const int status = DeviceWriteSamples(device, kWriteDownload, samples, 2 * uint64_t(count), &segment,
                                          kTransferRate);
    if (number)
        *number = segment;
    return status;
}

int tx_send_stream(channel_handle *channel, int, const int16_t *samples, uint32_t count)
{
    device_object *device = ChannelDevice(channel);
    if (!device || !device->packets || !samples)
        return DORVIK_PARAM_OUT_OF_RANGE;
    // Streams always take segment 0, so the number is not handed back.
    uint16_t segment = 0;
    const ChannelState &state = device->channels[channel->index];
    // Outside STREAM_SAMPLE_RATE mode the rate goes in as 0, which selects the full stream block.
    const double streamRate = state.streamMode == STREAM_SAMPLE_RATE ? state.streamSampleRate : 0;
    return DeviceWriteSamples(device, kWriteStream, samples, 2 * uint64_t(count), &segment, kTransferRate,
                              WavePacketManager::StreamBlockSize(streamRate));
}

int device_set_record_gate(device_handle *handle, device_record_gate gate, void *context)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    (*handle)->recordGate = gate;
    (*handle)->recordGateContext = context;
    return 0;
}

int tx_clear_waveform(device_handle *handle)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    device_object *device = *handle;
    channel_handle channel{};
    channel.device = handle;
    if (const int stopped = channel_stop(&channel))
        return stopped;
    // Without a packet manager the command below is still sent.
    if (device->packets)
        device->packets->clear();
    for (ChannelState &state : device->channels)
        state.playlistCount = 0;
    command_record clear(56);
    const int status = DeviceSendCommand(device, clear);
    Waits().sleepFor(kWaveformSettle);
    return status;
}

} // extern "C"
