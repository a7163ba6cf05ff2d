/*
 * Turns OFDM settings into JSON, into a normalized form and into the library's parameter record.
 * normalizedSettings brings the numeric fields into range, while makeOfdmParams only truncates and
 * copies, so settings must be normalized first if those ranges are to hold in the record. The
 * guard carrier limit follows from the FFT size, which is why the size is settled before the
 * carriers.
 */
#include "ofdmprofile.h"

#include "profilejson.h"
#include "profilerules.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace OfdmModule {

using namespace Corvane;

namespace {

// A power of two in [16, 2048] after rounding, else 64.
double normalizedFftSize(double size)
{
    // The range is tested before rounding, so 15.9 gives 64 although it would round to 16.
    if (!std::isfinite(size) || size < 16 || size > 2048)
        return 64;
    const long long rounded = std::llround(size);
    // A power of two has one bit set, which the mask clears: 1024 & 1023 is 0, but 100 & 99 is 96,
    // so 100 gives 64.
    return (rounded & (rounded - 1)) == 0 ? double(rounded) : 64;
}

double percent(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
}


} // namespace

QJsonObject OfdmProfile::toJson() const
{
    return gadgetToJson(this, staticMetaObject);
}

void OfdmProfile::readJson(const QJsonObject &json)
{
    gadgetFromJson(this, staticMetaObject, json);
}

void defaultSettings(OfdmSettings *settings)
{
    *settings = OfdmSettings{64, 16, 6, 5, 25, 50, QPSK, true, true, 20e6};
}

qint32 maxGuardBandCarriers(double fftSize)
{
    return std::max(0, qint32(normalizedFftSize(fftSize)) / 2 - 1);
}

double clampGuardCarriers(double value, qint32 limit)
{
    if (!std::isfinite(value))
        return 0;
    // Rounds down before clamping: 6.9 gives 6, and -0.5 becomes -1 and then 0.
    return std::max(0.0, std::min(std::floor(value), double(limit)));
}

void normalizedSettings(const OfdmSettings &in, OfdmSettings *out)
{
    // Working on a copy lets in and out be the same object.
    OfdmSettings s = in;
    s.fftSize = normalizedFftSize(s.fftSize);
    const qint32 limit = maxGuardBandCarriers(s.fftSize);
    s.guardBandCarriersLeft = clampGuardCarriers(s.guardBandCarriersLeft, limit);
    s.guardBandCarriersRight = clampGuardCarriers(s.guardBandCarriersRight, limit);
    // NaN would pass through min and max unchanged, so it is caught first; infinity ends at 16384.
    s.symbolCount = std::isnan(s.symbolCount) ? 2 : std::floor(std::max(std::min(s.symbolCount, 16384.0), 2.0));
    s.guardInterval = percent(s.guardInterval);
    s.windowLength = percent(s.windowLength);
    *out = s;
}

quint64 estimatedBytes(qint32 fftSize, double guardIntervalPercent, qint32 symbols)
{
    if (fftSize <= 0 || symbols <= 0 || !std::isfinite(guardIntervalPercent) || guardIntervalPercent < 0)
        return 0;
    // Each symbol is rounded up to whole samples before multiplying: 64 at 25 percent gives 80,
    // and 16 symbols of 4-byte samples give 5120.
    const double bytes = std::ceil(fftSize * (guardIntervalPercent / 100 + 1)) * symbols * 4;
    // 2^64 itself does not fit either.
    if (!(bytes > 0) || bytes >= 18446744073709551616.0)
        return std::numeric_limits<quint64>::max();
    return quint64(bytes);
}

TalliskOfdmParams makeOfdmParams(const OfdmSettings &settings)
{
    TalliskOfdmParams p;
    // Fields not assigned below stay zero; sampleRate is not passed on.
    std::memset(&p, 0, sizeof p);
    p.fftSize = ProfileRules::truncated(settings.fftSize);
    p.symbolCount = ProfileRules::truncated(settings.symbolCount);
    p.guardBandCarriersLeft = ProfileRules::truncated(settings.guardBandCarriersLeft);
    p.guardBandCarriersRight = ProfileRules::truncated(settings.guardBandCarriersRight);
    p.guardInterval = ProfileRules::truncated(settings.guardInterval);
    p.windowLength = ProfileRules::truncated(settings.windowLength);
    p.modulationType = settings.modulationType;
    p.windowed = settings.windowed ? 1 : 0;
    p.nullDC = settings.nullDC ? 1 : 0;
    return p;
}

} // namespace OfdmModule
