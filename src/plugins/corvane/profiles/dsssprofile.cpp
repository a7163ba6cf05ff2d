/*
 * Converts the DSSS settings between JSON, profile and record, brings the record into range, and
 * works out waveform sizes and lengths. Both size calculations rest on bytesPerSymbol, whose 0
 * means unknown: estimatedSampleCount turns it into the largest number, so it fits no real
 * capacity, while generationLength falls back to one symbol.
 */
#include "dsssprofile.h"

#include "profilejson.h"
#include "profilerules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace DsssModule {

using namespace Corvane;

namespace {

constexpr quint64 kAllOnes = std::numeric_limits<quint64>::max();

// Bytes of one symbol: 2^code - 1 chips of oversample 4-byte samples; 0 when it cannot be told.
quint64 bytesPerSymbol(const DsssParams &p)
{
    // With code at most 30 the product below stays under 2^63, whatever the oversample, so it
    // cannot overflow.
    if (p.code < 1 || p.code > 30 || p.oversample <= 0)
        return 0;
    // For code 5 and oversample 4 this is (128 - 4) * 4 = 496 bytes.
    return ((quint64(1) << p.code) * 4 - 4) * quint64(p.oversample);
}

quint64 roundDown32(quint64 x) { return x / 32 * 32; }
// Near the top of the range adding 31 would wrap to a small number, so such values are rounded
// down. Otherwise 257 becomes 288 and 256 stays.
quint64 roundUp32(quint64 x) { return x > kAllOnes - 31 ? roundDown32(x) : (x + 31) / 32 * 32; }

} // namespace

QJsonObject DsssProfile::toJson() const
{
    return gadgetToJson(this, staticMetaObject);
}

void DsssProfile::readJson(const QJsonObject &json)
{
    gadgetFromJson(this, staticMetaObject, json);
}

void defaultParams(DsssParams *params)
{
    *params = DsssParams{1e6, BPSK, 5, 8, 4, 0.35, 23, RootRaisedCosine};
}

DsssParams toParams(const DsssProfile &profile)
{
    DsssParams p;
    p.symbolRate = profile.SymbolRate;
    p.modulationType = profile.ModulationType;
    p.code = ProfileRules::truncated(profile.Code);
    p.filterLength = ProfileRules::truncated(profile.FilterLength);
    p.oversample = ProfileRules::truncated(profile.Oversample);
    p.filterAlpha = profile.FilterAlpha;
    p.sequenceSeed = profile.SequenceSeed;
    p.filterType = profile.FilterType;
    return p;
}

DsssProfile toProfile(const DsssParams &params)
{
    DsssProfile profile;
    profile.SymbolRate = params.symbolRate;
    profile.Code = params.code;
    profile.Oversample = params.oversample;
    profile.FilterAlpha = params.filterAlpha;
    profile.FilterLength = params.filterLength;
    profile.SequenceSeed = params.sequenceSeed;
    profile.ModulationType = ModulationType(params.modulationType);
    profile.FilterType = FilterType_H(params.filterType);
    return profile;
}

void normalizedParams(const DsssParams &in, DsssParams *out)
{
    DsssParams p = in;
    p.code = std::clamp(p.code, 4, 16);
    p.oversample = ProfileRules::evenOversample(p.oversample, 4);
    p.sequenceSeed = std::clamp(p.sequenceSeed, 1, 1000);
    // Needs the oversample already normalized above.
    p.filterLength = ProfileRules::filterLength(p.filterLength, p.oversample);
    p.filterAlpha = ProfileRules::filterAlpha(p.filterAlpha, p.filterType);
    p.symbolRate = ProfileRules::symbolRate(p.symbolRate);
    *out = p;
}

quint64 estimatedSampleCount(const DsssParams &params, qint32 symbols)
{
    const quint64 perSymbol = bytesPerSymbol(params);
    const quint64 n = quint64(std::max(1, symbols));
    // Dividing tests for overflow without causing it.
    if (perSymbol == 0 || perSymbol > kAllOnes / n)
        return kAllOnes;
    return perSymbol * n;
}

qint32 generationLength(const DsssParams &params, quint64 byteBudget)
{
    const quint64 perSymbol = bytesPerSymbol(params);
    if (perSymbol == 0 || byteBudget == 0)
        return 1;
    // At least one symbol, even when the budget is smaller than that symbol.
    const quint64 fit = std::max<quint64>(1, byteBudget / perSymbol);
    // The wanted minimum: 256 symbols, or 16 times the filter length when that is more, as from
    // length 17 on.
    const quint64 floor = std::max<quint64>(256, 16 * quint64(std::max(params.filterLength, 1)));
    quint64 cap = floor;
    if (params.symbolRate > 0) {
        // Symbols in 1.024 ms: a rate of 1e6 gives 1024.
        const double symbols = params.symbolRate * 0.001024;
        // llround of a value beyond int64 is undefined; such a cap is beyond any fit anyway.
        const qint64 perMillisecond = symbols < 9.2e18 ? std::llround(symbols) : std::numeric_limits<qint64>::max();
        if (perMillisecond > 0)
            cap = std::max(floor, quint64(perMillisecond));
    }
    // The budget comes first: if it holds no multiple of 32 at or above the floor, the fit is used
    // unrounded. Otherwise the result is a multiple of 32, where adding 16 rounds the cap to the
    // nearest one. With the default settings, 1000000 bytes fit 2016 symbols and the cap of 1024
    // wins; 100000 bytes fit 201, below the floor of 256, so 201 is returned.
    quint64 result;
    if (fit <= floor || roundDown32(fit) < roundUp32(floor))
        result = fit;
    else
        result = std::max<quint64>(1, std::max(roundUp32(floor), std::min(roundDown32(fit), roundDown32(cap + 16))));
    return qint32(std::min<quint64>(result, quint64(std::numeric_limits<qint32>::max())));
}

} // namespace DsssModule
