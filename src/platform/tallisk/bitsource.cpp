#include "bitsource.h"

#include <cassert>
#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Tallisk {

namespace {

// Primitive feedback polynomials, as tap positions (Galois form, bit t-1 per tap t).
constexpr uint32_t taps(int a, int b, int c = 0, int d = 0)
{
    return (1u << (a - 1)) | (1u << (b - 1)) | (c ? 1u << (c - 1) : 0u) | (d ? 1u << (d - 1) : 0u);
}

constexpr uint32_t kFeedback[] = {
    taps(4, 3),          taps(5, 3),           taps(6, 5),          taps(7, 6),
    taps(8, 6, 5, 4),    taps(9, 5),           taps(10, 7),         taps(11, 9),
    taps(12, 6, 4, 1),   taps(13, 4, 3, 1),    taps(14, 5, 3, 1),   taps(15, 14),
    taps(16, 15, 13, 4), taps(17, 14),         taps(18, 11),        taps(19, 6, 2, 1),
    taps(20, 17),        taps(21, 19),         taps(22, 21),        taps(23, 18),
    taps(24, 23, 22, 17),
};

} // namespace

MaximalLengthSequence::MaximalLengthSequence(int order, uint32_t seed)
{
    assert(order >= MinOrder && order <= MaxOrder);
    const uint32_t period = (1u << order) - 1u;
    m_order = order;
    m_state = (seed == 0 ? 0u : (seed - 1u) % period) + 1u;
    m_feedback = kFeedback[order - MinOrder];
}

const MaximalLengthSequence::GroupStep *MaximalLengthSequence::groupTable(uint32_t feedback, int count)
{
    static std::mutex mutex;
    static std::map<std::pair<uint32_t, int>, std::vector<GroupStep>> tables; // never shrinks: entries stay put
    std::lock_guard lock(mutex);
    std::vector<GroupStep> &table = tables[{feedback, count}];
    if (!table.empty())
        return table.data();
    table.resize(size_t(1) << count);
    for (uint32_t low = 0; low < table.size(); ++low) {
        // k steps from the low bits alone: the feedback they trigger is the same
        // whatever lies above them, and it is all that remains above the shift.
        uint32_t state = low;
        uint32_t bits = 0;
        for (int i = 0; i < count; ++i) {
            const uint32_t bit = state & 1u;
            state = (state >> 1) ^ (bit ? feedback : 0u);
            bits = (bits << 1) | bit;
        }
        table[low] = {bits, state};
    }
    return table.data();
}

namespace {

// A linear map of the register's state, as the images of its state bits.
using StateMap = std::array<uint32_t, MaximalLengthSequence::MaxOrder>;

uint32_t applyMap(const StateMap &map, uint32_t state)
{
    uint32_t image = 0;
    for (; state; state &= state - 1)
        image ^= map[size_t(__builtin_ctz(state))];
    return image;
}

// first, then second.
StateMap composeMaps(const StateMap &first, const StateMap &second)
{
    StateMap map{};
    for (size_t bit = 0; bit < map.size(); ++bit)
        map[bit] = applyMap(second, first[bit]);
    return map;
}

} // namespace

MaximalLengthSequence::Jump::Jump(const MaximalLengthSequence &sequence, uint64_t steps)
{
    // The map of one step raised to the power by squaring, then every byte
    // value as the sum of its bits' images.
    StateMap power{};
    StateMap images{};
    for (int bit = 0; bit < sequence.m_order; ++bit) {
        MaximalLengthSequence from(sequence);
        from.m_state = 1u << bit;
        from.nextBit();
        power[size_t(bit)] = from.m_state;
        images[size_t(bit)] = 1u << bit;
    }
    for (; steps; steps >>= 1) {
        if (steps & 1u)
            images = composeMaps(images, power);
        if (steps > 1)
            power = composeMaps(power, power);
    }
    for (size_t byte = 0; byte < m_bytes.size(); ++byte) {
        m_bytes[byte][0] = 0;
        for (uint32_t value = 1; value < 256; ++value) {
            const size_t bit = 8 * byte + size_t(__builtin_ctz(value));
            m_bytes[byte][value] = m_bytes[byte][value & (value - 1)] ^ (bit < images.size() ? images[bit] : 0u);
        }
    }
}

} // namespace Tallisk
