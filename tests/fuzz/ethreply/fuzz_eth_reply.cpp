// Replies of the instrument's network service are outside input: the block
// reader and every reply decoder must bound what they take by their buffers,
// and the listed device records are read as the calibration code reads them.
#include <deviceapi/abus.h>
#include <deviceapi/eth_reply.h>
#include <deviceapi/inilimits.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

class MemorySource final : public dorvik::EthByteSource
{
public:
    MemorySource(const uint8_t *data, size_t size) : data_(data), left_(size) {}

    int32_t readExact(uint8_t *buffer, size_t count) override
    {
        if (count > left_)
            return dorvik::kBusTimeout;
        if (count)
            std::memcpy(buffer, data_, count);
        data_ += count;
        left_ -= count;
        return 0;
    }

private:
    const uint8_t *data_;
    size_t left_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static dorvik::EthReplyReader reader;
    const uint8_t capacity = data[1];
    MemorySource source(data + 2, size - 2);
    if (reader.read(source) != 0)
        return 0;

    std::vector<uint8_t> buffer(capacity);
    int32_t length = capacity;
    switch (data[0] % 3) {
    case 0:
        reader.takeSized(buffer.data(), &length);
        if (length < 0 || length > capacity)
            __builtin_trap();
        break;
    case 1: {
        std::vector<device_info> items(capacity % 4);
        uint32_t count = 0;
        reader.takeDevices(items.data(), uint32_t(items.size()), &count);
        if (count > items.size())
            __builtin_trap();
        // The records' version and link texts fill their fields, without an end.
        for (uint32_t i = 0; i < count; ++i) {
            dorvik::VersionRecord versions;
            dorvik::PackDeviceVersions(&items[i], &versions);
        }
        break;
    }
    default:
        reader.takeFields(buffer.data(), buffer.size());
        break;
    }
    return 0;
}
