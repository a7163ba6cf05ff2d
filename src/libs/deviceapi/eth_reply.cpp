/*
 * Assembles one reply from a byte source and decodes it into the caller's buffers. A read walks
 * length-prefixed blocks until the final one, whose first four bytes are the status and the rest
 * the payload. The decoders then work on that stored payload, so they need a completed read first.
 */
#include "eth_reply.h"

#include "abus.h"
#include "bytes.h"

#include <cstring>

namespace dorvik {

EthReplyReader::EthReplyReader()
    : reply_(kEthReplyCapacity)
{
}

int32_t EthReplyReader::read(EthByteSource &source)
{
    // A zero status and an empty payload replace the old reply, so a failure before the final
    // block leaves none of it readable as payload.
    std::memset(reply_.data(), 0, 4);
    length_ = 4;
    size_t pendingBytes = 0;
    for (size_t blocks = 0;; ++blocks) {
        uint8_t head[5];
        if (const int32_t failed = source.readExact(head, sizeof head))
            return failed;
        const uint32_t n = LoadLe<uint32_t>(head + 1);
        if (head[0] == 1) {
            if (n < 4 || n > reply_.size())
                return kBusBadReply;
            if (const int32_t failed = source.readExact(reply_.data(), n))
                return failed;
            length_ = n;
            return 0;
        }
        // Non-final blocks of one reply share the reply's bound.
        pendingBytes += n;
        // Counting from 0 lets 64 non-final blocks through and refuses the 65th, before memory is
        // allocated for it.
        if (blocks >= kEthMaxQueuedBlocks || pendingBytes > reply_.size())
            return kBusBadReply;
        std::vector<uint8_t> block(n);
        const int32_t failed = source.readExact(block.data(), n);
        if (queue_.size() == kEthMaxQueuedBlocks)
            queue_.pop_front();
        queue_.push_back(std::move(block));
        if (failed)
            return failed;
    }
}

int32_t EthReplyReader::status() const
{
    return LoadLe<int32_t>(reply_.data());
}

int32_t EthReplyReader::checked(bool wellFormed) const
{
    if (wellFormed || status() != 0)
        return status();
    return kBusBadReply;
}

int32_t EthReplyReader::takeSized(uint8_t *out, int32_t *length) const
{
    if (size() < 4)
        return checked(false);
    const uint32_t n = LoadLe<uint32_t>(data());
    // The check above keeps size() - 4 from wrapping; a 10-byte payload can carry at most 6 bytes
    // here.
    if (n > size() - 4 || *length < 0 || n > uint32_t(*length))
        return checked(false);
    if (n)
        std::memcpy(out, data() + 4, n);
    *length = int32_t(n);
    return status();
}

int32_t EthReplyReader::takeDevices(device_info *items, uint32_t capacity, uint32_t *count) const
{
    if (size() < 4)
        return checked(false);
    const uint32_t listed = LoadLe<uint32_t>(data());
    // Dividing avoids an overflowing product: 884 payload bytes hold (884 - 4) / 440 = 2 records,
    // so a count of 3 is refused.
    if (listed > (size() - 4) / sizeof(device_info))
        return checked(false);
    const uint32_t copied = listed < capacity ? listed : capacity;
    if (copied)
        std::memcpy(items, data() + 4, copied * sizeof(device_info));
    *count = copied;
    return status();
}

int32_t EthReplyReader::takeFields(void *out, size_t size) const
{
    if (this->size() < size)
        return checked(false);
    if (size)
        std::memcpy(out, data(), size);
    return status();
}

} // namespace dorvik
