#include "constellation.h"

#include "bitsource.h"
#include "idealconstellation.h"
#include "tallisk.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <type_traits>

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

SymbolLabels mapSymbolLabels(int type, MaximalLengthSequence &bits, size_t count)
{
    const int width = bitsPerSymbol(type);
    SymbolLabels symbols;
    symbols.labels.resize(count);
    if (isDifferential(type)) {
        // The phase walks over the table's points, from the one at 0 degrees when
        // there is one.
        symbols.points = unitPowerPoints(type);
        const int count = int(symbols.points.size());
        int phase = type == TALLISK_MOD_DBPSK ? 1 : 0;
        for (uint16_t &label : symbols.labels) {
            phase = (phase + differentialStep(type, bits.nextBits(width))) % count;
            label = uint16_t(phase);
        }
        return symbols;
    }
    symbols.points = constellationPoints(type);
    for (uint16_t &label : symbols.labels)
        label = uint16_t(bits.nextBits(width));
    return symbols;
}

std::vector<Complex> mapSymbols(int type, MaximalLengthSequence &bits, size_t count)
{
    const SymbolLabels labelled = mapSymbolLabels(type, bits, count);
    std::vector<Complex> symbols(count);
    for (size_t k = 0; k < count; ++k)
        symbols[k] = labelled.points[labelled.labels[k]];
    return symbols;
}

namespace {
// The sequence is read in this many parts side by side: table steps of one
// part wait only on that part.
constexpr size_t kParts = 8; // place() reads them with eight readers
// Pairs of symbols in each part; what is left over follows the last part.
size_t PartPairs(size_t count) { return count / 2 / kParts; }
} // namespace

MaximalLengthSequence::Jump SymbolMapper::partJump(const MaximalLengthSequence &bits, size_t count) const
{
    return MaximalLengthSequence::Jump(bits, uint64_t(PartPairs(count)) * 2 * uint64_t(m_width));
}

namespace {

// Pairs of symbols of Width bits each, `pairs` of them from each part in turn:
// pair k of part p goes to positions[2 (p pairs + k)] and the one after. The
// group size is fixed, so the shifts are, and a point is moved as one word.
template<int Width>
void placePairsInParts(std::array<MaximalLengthSequence, kParts> &parts, const Complex *points,
                       const int *positions, size_t pairs, Complex *out)
{
    constexpr uint32_t mask = (1u << Width) - 1u;
    const auto put = [&](uint32_t label, int at) { std::memcpy(&out[at], &points[label], sizeof(Complex)); };
    MaximalLengthSequence::GroupReader r0(parts[0], 2 * Width), r1(parts[1], 2 * Width), r2(parts[2], 2 * Width),
        r3(parts[3], 2 * Width), r4(parts[4], 2 * Width), r5(parts[5], 2 * Width), r6(parts[6], 2 * Width),
        r7(parts[7], 2 * Width);
    const auto pair = [&](uint32_t two, size_t at) {
        put(two >> Width, positions[at]);
        put(two & mask, positions[at + 1]);
    };
    for (size_t k = 0; k < pairs; ++k) {
        pair(r0.next(), 2 * k);
        pair(r1.next(), 2 * (pairs + k));
        pair(r2.next(), 2 * (2 * pairs + k));
        pair(r3.next(), 2 * (3 * pairs + k));
        pair(r4.next(), 2 * (4 * pairs + k));
        pair(r5.next(), 2 * (5 * pairs + k));
        pair(r6.next(), 2 * (6 * pairs + k));
        pair(r7.next(), 2 * (7 * pairs + k));
    }
}

} // namespace

void SymbolMapper::place(MaximalLengthSequence &bits, Complex *out, const std::vector<int> &positions,
                         const MaximalLengthSequence::Jump *part) const
{
    size_t i = 0;
    if (2 * m_width <= MaximalLengthSequence::kMaxGroupBits) {
        const size_t pairs = PartPairs(positions.size());
        if (part && pairs > 0) {
            std::array<MaximalLengthSequence, kParts> parts{bits, bits, bits, bits, bits, bits, bits, bits};
            for (size_t p = 1; p < kParts; ++p) {
                parts[p] = parts[p - 1];
                part->apply(parts[p]);
            }
            const auto inParts = [&](auto width) {
                placePairsInParts<decltype(width)::value>(parts, m_points.data(), positions.data(), pairs, out);
            };
            switch (m_width) {
            case 1: inParts(std::integral_constant<int, 1>()); break;
            case 2: inParts(std::integral_constant<int, 2>()); break;
            case 3: inParts(std::integral_constant<int, 3>()); break;
            case 4: inParts(std::integral_constant<int, 4>()); break;
            case 5: inParts(std::integral_constant<int, 5>()); break;
            default: inParts(std::integral_constant<int, 6>()); break;
            }
            i = 2 * kParts * pairs;
            bits = parts[kParts - 1];
        }
        const uint32_t mask = (1u << m_width) - 1u;
        MaximalLengthSequence::GroupReader reader(bits, 2 * m_width);
        for (; i + 1 < positions.size(); i += 2) {
            const uint32_t two = reader.next();
            out[positions[i]] = m_points[two >> m_width];
            out[positions[i + 1]] = m_points[two & mask];
        }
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
