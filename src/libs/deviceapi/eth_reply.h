// Reply side of the Ethernet link: blocks of (u8 flag, u32 length, payload),
// non-final blocks queued, the final block's payload is the reply.
#pragma once

#include "internal.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace dorvik {

constexpr size_t kEthReplyCapacity = 4u << 20;
constexpr size_t kEthMaxQueuedBlocks = 64;

// Exact reads from the link: 0, kBusTimeout, or -8 when the peer is gone.
class EthByteSource
{
public:
    virtual int32_t readExact(uint8_t *buffer, size_t count) = 0;

protected:
    ~EthByteSource() = default;
};

class DORVIK_INTERNAL EthReplyReader
{
public:
    EthReplyReader();

    // Reads blocks up to the final one: 0, the source's failure, or
    // kBusBadReply when a block is larger than its buffer or has no status.
    int32_t read(EthByteSource &source);

    int32_t status() const;
    // Payload after the status.
    const uint8_t *data() const { return reply_.data() + 4; }
    size_t size() const { return length_ - 4; }
    const std::deque<std::vector<uint8_t>> &queued() const { return queue_; }

    // Reply decoders; each bounds what it copies by the caller's buffer and
    // gives kBusBadReply for a reply shorter than its fields or longer than
    // the buffer. A non-zero reply status wins over a malformed remainder.
    // u32 length then bytes; *length enters as the buffer's capacity.
    int32_t takeSized(uint8_t *out, int32_t *length) const;
    // u32 count then 440-byte records; at most capacity are copied.
    int32_t takeDevices(device_info *items, uint32_t capacity, uint32_t *count) const;
    // The first size bytes after the status, as they stand.
    int32_t takeFields(void *out, size_t size) const;

private:
    int32_t checked(bool wellFormed) const;

    std::vector<uint8_t> reply_;
    size_t length_ = 4;
    std::deque<std::vector<uint8_t>> queue_;
};

} // namespace dorvik
