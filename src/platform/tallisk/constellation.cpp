#include "constellation.h"

#include "bitsource.h"
#include "tallisk.h"

#include <array>
#include <cassert>
#include <cmath>

namespace Tallisk {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Outer to inner ring radius of the 4+12 ring constellation.
constexpr double kApskRingRatio = 2.7;

std::vector<Complex> pskPoints(int order, double offset)
{
    std::vector<Complex> points(static_cast<size_t>(order));
    for (uint32_t label = 0; label < uint32_t(order); ++label) {
        const double angle = offset + 2.0 * kPi * grayToPosition(label) / order;
        points[label] = Complex(float(std::cos(angle)), float(std::sin(angle)));
    }
    return points;
}

std::vector<Complex> qamPoints(int bits)
{
    const int axisBits = bits / 2;
    const uint32_t levels = 1u << axisBits;
    const uint32_t mask = levels - 1;
    const double order = double(1u << bits);
    const double scale = 1.0 / std::sqrt(2.0 * (order - 1.0) / 3.0);
    auto level = [&](uint32_t axisLabel) {
        return float((2.0 * grayToPosition(axisLabel) - (levels - 1.0)) * scale);
    };
    std::vector<Complex> points(size_t(1) << bits);
    for (uint32_t label = 0; label < points.size(); ++label)
        points[label] = Complex(level(label >> axisBits), level(label & mask));
    return points;
}

// Unipolar levels 0, d, 2d, ... so that the two-level kind is on-off keying.
std::vector<Complex> askPoints(int order)
{
    const double step = std::sqrt(6.0 / ((order - 1.0) * (2.0 * order - 1.0)));
    std::vector<Complex> points(static_cast<size_t>(order));
    for (uint32_t label = 0; label < uint32_t(order); ++label)
        points[label] = Complex(float(step * grayToPosition(label)), 0.0f);
    return points;
}

// Four inner points and twelve outer ones. The two high bits pick the quadrant
// (Gray order), the two low bits the point in it: 11 the inner point, the outer
// three mirrored in every other quadrant so that neighbours across a quadrant
// edge share their low bits.
std::vector<Complex> apsk16Points()
{
    const double inner = std::sqrt(16.0 / (4.0 + 12.0 * kApskRingRatio * kApskRingRatio));
    const double outer = inner * kApskRingRatio;
    std::vector<Complex> points(16);
    for (uint32_t label = 0; label < 16; ++label) {
        const uint32_t quadrant = grayToPosition(label >> 2);
        const uint32_t low = label & 3u;
        double radius = outer;
        double degrees = 45.0;
        if (low == 3u) {
            radius = inner;
        } else if (low != 0u) {
            const bool first = (low == 1u) == (quadrant % 2 == 0);
            degrees = first ? 15.0 : 75.0;
        }
        const double angle = (90.0 * quadrant + degrees) * kPi / 180.0;
        points[label] = Complex(float(radius * std::cos(angle)), float(radius * std::sin(angle)));
    }
    return points;
}

// Phase step of a differential type for a bit label, in units of pi / 4.
int differentialStep(int type, uint32_t label)
{
    switch (type) {
    case TALLISK_MOD_DBPSK:
        return 4 * int(label);
    case TALLISK_MOD_DQPSK:
        return 2 * int(grayToPosition(label));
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
    switch (type) {
    case TALLISK_MOD_BPSK:
        return pskPoints(2, 0.0);
    case TALLISK_MOD_QPSK:
    case TALLISK_MOD_OQPSK:
        return pskPoints(4, kPi / 4);
    case TALLISK_MOD_PSK8:
        return pskPoints(8, 0.0);
    case TALLISK_MOD_PSK16:
        return pskPoints(16, 0.0);
    case TALLISK_MOD_QAM16:
    case TALLISK_MOD_QAM64:
    case TALLISK_MOD_QAM256:
    case TALLISK_MOD_QAM1024:
        return qamPoints(bitsPerSymbol(type));
    case TALLISK_MOD_ASK2:
    case TALLISK_MOD_ASK4:
    case TALLISK_MOD_ASK8:
        return askPoints(1 << bitsPerSymbol(type));
    case TALLISK_MOD_APSK16:
        return apsk16Points();
    default:
        return {};
    }
}

std::vector<Complex> mapSymbols(int type, MaximalLengthSequence &bits, size_t count)
{
    const int width = bitsPerSymbol(type);
    std::vector<Complex> symbols(count);
    if (isDifferential(type)) {
        Complex grid[8];
        for (int i = 0; i < 8; ++i)
            grid[i] = std::polar(1.0f, float(i * kPi / 4));
        int phase = 0;
        for (Complex &symbol : symbols) {
            phase = (phase + differentialStep(type, bits.nextBits(width))) & 7;
            symbol = grid[phase];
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
