/*
 * Lays out waveform transfers as packets of one block size each. allocSegment reserves word
 * positions and records a table entry, buildPlayList turns the entry into playback words,
 * beginTransfer splits the payload, and packetPieces builds each packet from that state. The calls
 * have to come in this order, with packets asked for once each from index 0, because the sample
 * position moves on with every call.
 */
#include "wavepackets.h"

#include "bytes.h"

#include <algorithm>
#include <cstring>

namespace dorvik {
namespace {
constexpr uint32_t kPositionGranule = 4;
constexpr uint32_t kChunkUnits = 32;
constexpr uint32_t kPlayDivider = 4;
} // namespace

WavePacketManager::WavePacketManager()
    : header_(kStreamBlockSize)
    , trailer_(kStreamBlockSize)
{
    // The tail word and a zero word fill the last 8 bytes, so a slice of any length cut from the
    // end closes a packet correctly.
    StoreLe<uint32_t>(trailer_.data() + trailer_.size() - 8, kPacketTailWord);
}

uint32_t WavePacketManager::HeaderBytes(uint32_t blockSize, uint32_t payload)
{
    // Half the space the payload leaves, rounded up to 8 bytes, but at least 256: a 16384-byte
    // block with 16096 bytes of payload leaves 288, split into 256 of header and 32 of trailer.
    const uint32_t c = 8 * ((blockSize - payload + 15) / 16);
    return c < 264 ? 256 : c;
}

uint32_t WavePacketManager::RateDivider(double rate)
{
    // Tries 1, 2, then even dividers. At a rate of 5e7, 1 and 2 give 4e8 and 8e8, too low; 4 gives
    // 1.6e9, just inside the bound.
    for (uint32_t d = 1; d <= 4096; d = d == 1 ? 2 : d + 2) {
        const double clock = 8.0 * d * rate;
        if (clock >= 9.83e8 && clock <= 1.6e9)
            return d;
    }
    return 4098;
}

uint32_t WavePacketManager::StreamBlockSize(double streamRate)
{
    constexpr double kPacketSeconds = 0.02;
    // Negated so that NaN, like zero, gets the full block.
    if (!(streamRate > 0))
        return kStreamBlockSize;
    uint32_t block = kStreamBlockSize;
    // At 500000 samples a second the limit is 40000 bytes: a 65536 block holds more, 32768 holds
    // 32480 and is kept.
    while (block > kDownloadBlockSize && double(block - kPacketOverhead) > 4 * streamRate * kPacketSeconds)
        block /= 2;
    return block;
}

int WavePacketManager::allocSegment(WriteMode mode, uint32_t size, double rate, uint16_t *segment,
                                    uint32_t *packets, uint32_t streamBlock)
{
    const uint32_t block = mode == kWriteDownload ? kDownloadBlockSize
                           : streamBlock != 0     ? streamBlock
                                                  : kStreamBlockSize;
    const uint32_t number = mode == kWriteStream ? 0 : uint32_t(segments_.size());
    if (number > UINT16_MAX)
        return DORVIK_PARAM_OUT_OF_RANGE;
    // Rounds up: 16104 bytes at 16096 to a download packet need two packets, which reserve 8192
    // words because whole blocks are counted.
    const uint64_t k = (uint64_t(size) + block - kPacketOverhead - 1) / (block - kPacketOverhead);
    const uint64_t span = k * (block / 4);
    uint32_t first = nextPosition_;
    uint64_t last = uint64_t(first) + span - 1;
    if (mode == kWriteDownload) {
        if (last >= kMemoryLimitWords)
            return DORVIK_PARAM_OUT_OF_RANGE;
    } else {
        // A ring: positions wrap at the limit (a power of two).
        if (span > kMemoryLimitWords)
            return DORVIK_PARAM_OUT_OF_RANGE;
        // A download that filled the memory leaves nextPosition_ at the limit itself, so the start
        // has to wrap too.
        first %= kMemoryLimitWords;
        last %= kMemoryLimitWords;
    }
    blockSize_ = block;
    nextPosition_ = mode == kWriteStream ? uint32_t((last + 1) % kMemoryLimitWords) : uint32_t(last + 1);

    if (segments_.size() <= number)
        segments_.resize(number + 1);
    SegmentEntry &entry = segments_[number];
    entry = {};
    entry.length = size / 4;
    entry.first = first;
    entry.last = uint32_t(last);
    entry.divider = RateDivider(rate);
    entry.rate = rate;
    *segment = uint16_t(number);
    *packets = uint32_t(k);
    return 0;
}

void WavePacketManager::buildPlayList(uint16_t segment, WriteMode mode)
{
    SegmentEntry &e = segments_[segment];
    e.divider = kPlayDivider;
    // Words spanned by the transfer; a stream may wrap, so measure round the ring.
    const uint32_t m = mode == kWriteDownload ? e.last : (e.last - e.first) % kMemoryLimitWords;
    const uint32_t t = (m + 1) / kPositionGranule;
    // Start of the last chunk of 32 units: if m is 4095, t is 1024 and w is 992.
    const uint32_t w = ((t + kChunkUnits - 1) / kChunkUnits - 1) * kChunkUnits;
    playWords_ = {2, 0, 0, 0, 0, 0, segment, e.length, e.first / kPositionGranule, w, 1, 0, 0, 0,
                  2, 0, 0, 0, 0, 0, (1u << 30) / e.divider, 0};
}

void WavePacketManager::beginTransfer(uint32_t size, uint32_t packets)
{
    // Counts in units of 8 bytes, the first longer_ packets taking one more: 16104 bytes over two
    // packets are 8056 and 8048. A size that is no multiple of 8 would lose its rest.
    payload_ = uint32_t(uint64_t(size) / 8 / packets * 8);
    longer_ = uint32_t(uint64_t(size) / 8 % packets);
    valuesSent_ = 0;
}

void WavePacketManager::packetPieces(uint32_t i, const int16_t *samples, BytePiece pieces[kPacketPieces])
{
    const uint32_t a = blockSize_;
    const uint32_t b = payload_ + (i < longer_ ? 8 : 0);
    const uint32_t c = HeaderBytes(a, b);
    uint8_t *p = header_.data();
    // The buffer is reused, so without this the playback words of packet 0 would stay in later
    // headers.
    std::memset(p, 0, c);
    StoreLe<uint32_t>(p, kPacketHeadWord);
    StoreLe<uint32_t>(p + 8, c / 8 - 4);
    StoreLe<uint32_t>(p + 16, b / 8);
    StoreLe<uint32_t>(p + 24, (a - b - c) / 8 - 1);
    if (i == 0)
        std::memcpy(p + 32, playWords_.data(), playWords_.size() * 4);
    pieces[0] = {p, c};
    pieces[1] = {samples + valuesSent_, b};
    pieces[2] = {trailer_.data() + trailer_.size() - (a - b - c), a - b - c};
    valuesSent_ += b / 2;
}

void WavePacketManager::clear()
{
    // Download numbers start again from 0, so those given out earlier no longer hold.
    segments_.clear();
    playWords_.clear();
    nextPosition_ = 0;
}

} // namespace dorvik
