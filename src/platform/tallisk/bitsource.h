#pragma once

#include <array>
#include <cstddef>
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

    // `count` bits, the first one in the most significant position. Groups of
    // up to kMaxGroupBits bits take one table step: the next k outputs and what
    // the feedback adds to the state over k steps depend only on the state's
    // low k bits.
    uint32_t nextBits(int count)
    {
        if (count < 1 || count > kMaxGroupBits) {
            uint32_t value = 0;
            for (int i = 0; i < count; ++i)
                value = (value << 1) | uint32_t(nextBit());
            return value;
        }
        const GroupStep step = tableFor(count)[m_state & ((1u << count) - 1u)];
        m_state = (m_state >> count) ^ step.feedback;
        return step.bits;
    }

    uint32_t state() const { return m_state; }

    static constexpr int kMaxGroupBits = 12;

private:
    struct GroupStep
    {
        uint32_t bits;
        uint32_t feedback;
    };

    // The table of a feedback polynomial and a group size, made once for the process.
    static const GroupStep *groupTable(uint32_t feedback, int count);
    // This sequence's table for the group size, looked up once.
    const GroupStep *tableFor(int count)
    {
        const GroupStep *&table = m_groupTables[size_t(count)];
        if (!table)
            table = groupTable(m_feedback, count);
        return table;
    }

public:
    // Groups of count bits (1 .. kMaxGroupBits) read with the table at hand,
    // for tight loops: the register's state is held here and handed back to
    // the sequence when the reader goes.
    class GroupReader
    {
    public:
        GroupReader(MaximalLengthSequence &sequence, int count)
            : m_sequence(sequence)
            , m_table(sequence.tableFor(count))
            , m_mask((1u << count) - 1u)
            , m_count(count)
            , m_state(sequence.m_state)
        {
        }
        ~GroupReader() { m_sequence.m_state = m_state; }
        GroupReader(const GroupReader &) = delete;
        GroupReader &operator=(const GroupReader &) = delete;

        uint32_t next()
        {
            const GroupStep step = m_table[m_state & m_mask];
            m_state = (m_state >> m_count) ^ step.feedback;
            return step.bits;
        }

    private:
        MaximalLengthSequence &m_sequence;
        const GroupStep *m_table;
        uint32_t m_mask;
        int m_count;
        uint32_t m_state;
    };

    // A fixed number of steps taken at once: the register is linear, so the
    // state it reaches is a linear map of the state it starts from, applied
    // here a byte of the state at a time.
    class Jump
    {
    public:
        Jump(const MaximalLengthSequence &sequence, uint64_t steps);
        void apply(MaximalLengthSequence &sequence) const
        {
            const uint32_t s = sequence.m_state;
            sequence.m_state = m_bytes[0][s & 255u] ^ m_bytes[1][(s >> 8) & 255u] ^ m_bytes[2][(s >> 16) & 255u];
        }

    private:
        std::array<std::array<uint32_t, 256>, 3> m_bytes{};
    };

private:

    int m_order;
    uint32_t m_state;
    uint32_t m_feedback;
    std::array<const GroupStep *, kMaxGroupBits + 1> m_groupTables{};
};

} // namespace Tallisk
