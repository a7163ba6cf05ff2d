#pragma once

#include <cstdint>

namespace Tallisk {

// Maximal-length linear feedback shift register: for an order n in 4..24 it
// runs through all 2^n - 1 non-zero states before it repeats.
class MaximalLengthSequence
{
public:
    static constexpr int MinOrder = 4;
    static constexpr int MaxOrder = 24;

    // Any seed >= 1 is folded onto a non-zero start state.
    MaximalLengthSequence(int order, uint32_t seed);

    int nextBit()
    {
        const int bit = int(m_state & 1u);
        m_state >>= 1;
        if (bit)
            m_state ^= m_feedback;
        return bit;
    }

    // `count` bits, the first one in the most significant position.
    uint32_t nextBits(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | uint32_t(nextBit());
        return value;
    }

    uint32_t state() const { return m_state; }

private:
    uint32_t m_state;
    uint32_t m_feedback;
};

} // namespace Tallisk
