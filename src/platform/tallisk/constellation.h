#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitsource.h"

namespace Tallisk {

using Complex = std::complex<float>;

bool isValidModulationType(int type);
bool isFsk(int type);
bool isDifferential(int type);
bool hasQuadratureOffset(int type);
int bitsPerSymbol(int type);

// Reflected binary code: neighbouring positions differ in one bit.
inline uint32_t grayToPosition(uint32_t gray)
{
    for (uint32_t shift = 1; shift < 32; shift <<= 1)
        gray ^= gray >> shift;
    return gray;
}

// The points of a memoryless constellation indexed by their bit label, with unit
// mean power. Empty for the differential and FSK types.
std::vector<Complex> constellationPoints(int type);

// Symbols of a memoryless constellation from successive bit groups.
class SymbolMapper
{
public:
    explicit SymbolMapper(int type);
    Complex next(MaximalLengthSequence &bits) const { return m_points[bits.nextBits(m_width)]; }
    // out[positions[i]] = the next symbols in turn, two to a step of the
    // sequence where their bits fit in one. Given the jump over a part of the
    // positions (partJump), the parts are read from the sequence side by side,
    // which takes a fraction of the time of one chain of steps.
    void place(MaximalLengthSequence &bits, Complex *out, const std::vector<int> &positions,
               const MaximalLengthSequence::Jump *part = nullptr) const;
    // The jump over the bits of one part of count symbols.
    MaximalLengthSequence::Jump partJump(const MaximalLengthSequence &bits, size_t count) const;

private:
    std::vector<Complex> m_points;
    int m_width;
};

// `count` symbols from successive bit groups of `bits`. Differential types
// carry their phase from one symbol to the next (starting at 0); FSK types are
// not mapped here.
std::vector<Complex> mapSymbols(int type, MaximalLengthSequence &bits, size_t count);

// The same symbols as indices into a table of points: two bytes a symbol
// where a point takes eight. Symbol k is points[labels[k]].
struct SymbolLabels
{
    std::vector<Complex> points;
    std::vector<uint16_t> labels;
};
SymbolLabels mapSymbolLabels(int type, MaximalLengthSequence &bits, size_t count);

} // namespace Tallisk
