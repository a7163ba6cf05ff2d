#include "constellation.h"

#include "bitsource.h"
#include "idealconstellation.h"
#include "tallisk.h"

#include <array>
#include <cassert>
#include <cmath>

namespace Tallisk {

namespace {

// The table's points scaled to unit mean power.
std::vector<Complex> unitPowerPoints(int type)
{
    const std::vector<IdealPoint> ideal = idealConstellation(type);
    double power = 0.0;
    for (const IdealPoint &p : ideal)
        power += p.i * p.i + p.q * p.q;
    const double scale = ideal.empty() ? 0.0 : 1.0 / std::sqrt(power / double(ideal.size()));
    std::vector<Complex> points;
    points.reserve(ideal.size());
    for (const IdealPoint &p : ideal)
        points.emplace_back(float(p.i * scale), float(p.q * scale));
    return points;
}

// Where the point of a bit label lies in the table of a memoryless type (Gray labels).
size_t tablePosition(int type, uint32_t label)
{
    switch (type) {
    case TALLISK_MOD_BPSK:
        return label ^ 1u; // 0 is +1
    case TALLISK_MOD_QAM16:
    case TALLISK_MOD_QAM64:
    case TALLISK_MOD_QAM256:
    case TALLISK_MOD_QAM1024: {
        // The high half of the label picks I (the column), the low half Q (the row).
        const int axisBits = bitsPerSymbol(type) / 2;
        const uint32_t mask = (1u << axisBits) - 1;
        return (size_t(grayToPosition(label & mask)) << axisBits) + grayToPosition(label >> axisBits);
    }
    case TALLISK_MOD_APSK16: {
        // The two high bits pick the quadrant (Gray order), the two low bits the point
        // in it: 11 the inner point, the outer three mirrored in every other quadrant so
        // that neighbours across a quadrant edge share their low bits.
        const uint32_t quadrant = grayToPosition(label >> 2);
        const uint32_t low = label & 3u;
        if (low == 3u)
            return quadrant;
        int step = 1; // of the three outer points at 15, 45 and 75 degrees
        if (low != 0u)
            step = (low == 1u) == (quadrant % 2 == 0) ? 0 : 2;
        return 4 + 3 * size_t(quadrant) + size_t(step);
    }
    default: // PSK and ASK: in order around the circle or along the axis
        return grayToPosition(label);
    }
}

// Phase step of a differential type for a bit label, in points of its table.
int differentialStep(int type, uint32_t label)
{
    switch (type) {
    case TALLISK_MOD_DBPSK:
        return int(label);
    case TALLISK_MOD_DQPSK:
    case TALLISK_MOD_D8PSK:
        return int(grayToPosition(label));
    case TALLISK_MOD_PI4_DQPSK: {
        static constexpr int steps[4] = {1, 3, 7, 5}; // +pi/4, +3pi/4, -pi/4, -3pi/4
        return steps[label];
    }
    default:
        assert(false);
        return 0;
    }
}

} // namespace

bool isValidModulationType(int type)
{
    return type >= TALLISK_MOD_BPSK && type <= TALLISK_MOD_APSK16;
}

bool isFsk(int type)
{
    return type >= TALLISK_MOD_FSK2 && type <= TALLISK_MOD_FSK16;
}

bool isDifferential(int type)
{
    return type == TALLISK_MOD_DBPSK || type == TALLISK_MOD_DQPSK || type == TALLISK_MOD_PI4_DQPSK
           || type == TALLISK_MOD_D8PSK;
}

bool hasQuadratureOffset(int type)
{
    return type == TALLISK_MOD_OQPSK;
}

int bitsPerSymbol(int type)
{
    switch (type) {
    case TALLISK_MOD_BPSK:
    case TALLISK_MOD_DBPSK:
    case TALLISK_MOD_ASK2:
    case TALLISK_MOD_FSK2:
        return 1;
    case TALLISK_MOD_QPSK:
    case TALLISK_MOD_DQPSK:
    case TALLISK_MOD_OQPSK:
    case TALLISK_MOD_PI4_DQPSK:
    case TALLISK_MOD_ASK4:
    case TALLISK_MOD_FSK4:
        return 2;
    case TALLISK_MOD_PSK8:
    case TALLISK_MOD_D8PSK:
    case TALLISK_MOD_ASK8:
    case TALLISK_MOD_FSK8:
        return 3;
    case TALLISK_MOD_PSK16:
    case TALLISK_MOD_QAM16:
    case TALLISK_MOD_FSK16:
    case TALLISK_MOD_APSK16:
        return 4;
    case TALLISK_MOD_QAM64:
        return 6;
    case TALLISK_MOD_QAM256:
        return 8;
    case TALLISK_MOD_QAM1024:
        return 10;
    default:
        return 0;
    }
}

std::vector<Complex> constellationPoints(int type)
{
    if (isDifferential(type) || isFsk(type))
        return {};
    const std::vector<Complex> table = unitPowerPoints(type);
    std::vector<Complex> points(table.size());
    for (uint32_t label = 0; label < uint32_t(points.size()); ++label)
        points[label] = table[tablePosition(type, label)];
    return points;
}

std::vector<Complex> mapSymbols(int type, MaximalLengthSequence &bits, size_t count)
{
    const int width = bitsPerSymbol(type);
    std::vector<Complex> symbols(count);
    if (isDifferential(type)) {
        // The phase walks over the table's points, from the one at 0 degrees when
        // there is one.
        const std::vector<Complex> ring = unitPowerPoints(type);
        const int count = int(ring.size());
        int phase = type == TALLISK_MOD_DBPSK ? 1 : 0;
        for (Complex &symbol : symbols) {
            phase = (phase + differentialStep(type, bits.nextBits(width))) % count;
            symbol = ring[size_t(phase)];
        }
        return symbols;
    }
    const SymbolMapper mapper(type);
    for (Complex &symbol : symbols)
        symbol = mapper.next(bits);
    return symbols;
}

namespace {
// The sequence is read in this many parts side by side: table steps of one
// part wait only on that part.
constexpr size_t kParts = 4; // place() reads them with four readers
// Pairs of symbols in each part; what is left over follows the last part.
size_t PartPairs(size_t count) { return count / 2 / kParts; }
} // namespace

MaximalLengthSequence::Jump SymbolMapper::partJump(const MaximalLengthSequence &bits, size_t count) const
{
    return MaximalLengthSequence::Jump(bits, uint64_t(PartPairs(count)) * 2 * uint64_t(m_width));
}

void SymbolMapper::place(MaximalLengthSequence &bits, Complex *out, const std::vector<int> &positions,
                         const MaximalLengthSequence::Jump *part) const
{
    size_t i = 0;
    if (2 * m_width <= MaximalLengthSequence::kMaxGroupBits) {
        const uint32_t mask = (1u << m_width) - 1u;
        const auto pair = [&](uint32_t two, size_t at) {
            out[positions[at]] = m_points[two >> m_width];
            out[positions[at + 1]] = m_points[two & mask];
        };
        const size_t pairs = PartPairs(positions.size());
        if (part && pairs > 0) {
            std::array<MaximalLengthSequence, kParts> parts{bits, bits, bits, bits};
            for (size_t p = 1; p < kParts; ++p) {
                parts[p] = parts[p - 1];
                part->apply(parts[p]);
            }
            {
                MaximalLengthSequence::GroupReader r0(parts[0], 2 * m_width), r1(parts[1], 2 * m_width),
                    r2(parts[2], 2 * m_width), r3(parts[3], 2 * m_width);
                for (size_t k = 0; k < pairs; ++k) {
                    pair(r0.next(), 2 * k);
                    pair(r1.next(), 2 * (pairs + k));
                    pair(r2.next(), 2 * (2 * pairs + k));
                    pair(r3.next(), 2 * (3 * pairs + k));
                }
            }
            i = 2 * kParts * pairs;
            bits = parts[kParts - 1];
        }
        MaximalLengthSequence::GroupReader reader(bits, 2 * m_width);
        for (; i + 1 < positions.size(); i += 2)
            pair(reader.next(), i);
    }
    for (; i < positions.size(); ++i)
        out[positions[i]] = next(bits);
}

SymbolMapper::SymbolMapper(int type)
    : m_points(constellationPoints(type))
    , m_width(bitsPerSymbol(type))
{
    assert(!m_points.empty());
}

} // namespace Tallisk
