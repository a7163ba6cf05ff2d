// Waveform memory packets: the segment table, memory positions, playback
// words and the layout of each packet, built in place in one reused buffer.
#pragma once

#include "bytes.h"
#include "internal.h"

#include <cstdint>
#include <vector>

namespace dorvik {

enum WriteMode { kWriteStream = 1, kWriteDownload = 2 };

constexpr uint32_t kStreamBlockSize = 0x10000;
constexpr uint32_t kDownloadBlockSize = 0x4000;
constexpr uint32_t kMemoryLimitWords = 0x10000000; // 1 GiB of 4-byte words
constexpr uint32_t kPacketOverhead = 288;
constexpr uint32_t kPacketHeadWord = 0xEB90EB90u;
constexpr uint32_t kPacketTailWord = 0x81378137u;
constexpr size_t kPlayWordCount = 22;

struct SegmentEntry
{
    uint32_t kind = 2;
    uint32_t length = 0; // words
    uint32_t first = 0;  // word positions
    uint32_t last = 0;
    uint32_t divider = 0;
    double rate = 0;
};

class DORVIK_INTERNAL WavePacketManager
{
public:
    WavePacketManager();

    // Takes memory for a transfer of size bytes: 0 with its segment number and
    // packet count, or 98 when a download does not fit (nothing changes then).
    // Streams go round the memory as a ring, in packets of streamBlock bytes (0: the
    // stream block size).
    int allocSegment(WriteMode mode, uint32_t size, double rate, uint16_t *segment, uint32_t *packets,
                     uint32_t streamBlock = 0);
    void buildPlayList(uint16_t segment, WriteMode mode);
    // Prepares the payload split of a transfer of size bytes over k packets.
    void beginTransfer(uint32_t size, uint32_t packets);
    // Packet i of the transfer, one block size long, in three pieces: header,
    // the samples at the current position where they lie, padding and trailer.
    static constexpr size_t kPacketPieces = 3;
    void packetPieces(uint32_t i, const int16_t *samples, BytePiece pieces[kPacketPieces]);
    void clear();

    uint32_t blockSize() const { return blockSize_; }
    uint32_t nextPosition() const { return nextPosition_; }
    const std::vector<SegmentEntry> &segments() const { return segments_; }
    const std::vector<uint32_t> &playWords() const { return playWords_; }
    uint32_t payloadBytes() const { return payload_; }
    uint32_t longerPackets() const { return longer_; }

    static uint32_t HeaderBytes(uint32_t blockSize, uint32_t payload);
    // The packet of a stream played at streamRate samples a second (0: not known): at a low
    // rate a smaller one, so that what waits for the link waits no more than about 20 ms
    // of samples; never below the download block.
    static uint32_t StreamBlockSize(double streamRate);
    static uint32_t RateDivider(double rate);

private:
    uint32_t payload_ = 0;
    uint32_t longer_ = 0;
    uint64_t valuesSent_ = 0;
    std::vector<SegmentEntry> segments_;
    uint32_t blockSize_ = kStreamBlockSize;
    uint32_t nextPosition_ = 0;
    std::vector<uint32_t> playWords_;
    std::vector<uint8_t> header_;
    std::vector<uint8_t> trailer_; // zeros ending in the trailer words, a block long
};

} // namespace dorvik
