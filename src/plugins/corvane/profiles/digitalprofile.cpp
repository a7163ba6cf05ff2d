/*
 * Carries the digital kind's settings between JSON, the profile and the numeric record. JSON goes
 * through the gadget's meta-object, so the Q_PROPERTY declarations decide what is saved.
 * makeDigitalModParams only converts; the limits are applied by normalizedParams, which has to run
 * on its result before the values can be taken as in range.
 */
#include "digitalprofile.h"

#include "profilejson.h"
#include "profilerules.h"

#include <algorithm>
#include <cmath>

namespace DigitalModule {

using namespace Corvane;

QJsonObject DigitalProfile::toJson() const
{
    return gadgetToJson(this, staticMetaObject);
}

void DigitalProfile::readJson(const QJsonObject &json)
{
    gadgetFromJson(this, staticMetaObject, json);
}

void defaultParams(DigitalModParams *params)
{
    *params = DigitalModParams{QAM64, 1e6, 0, 15, 23, RootRaisedCosine, 16, 4, 0.35};
}

void normalizedParams(const DigitalModParams &in, DigitalModParams *out)
{
    // Working on a copy lets `in` and `out` be the same object.
    DigitalModParams p = in;
    p.oversample = ProfileRules::evenOversample(p.oversample, 2);
    p.symbolRate = ProfileRules::symbolRate(p.symbolRate);
    if (p.modulationType >= FSK2 && p.modulationType <= FSK16) {
        // NaN is replaced first because std::max would return it here. The upper limit uses the
        // symbol rate already normalized above: at 1e6, a deviation of 20e6 becomes 15e6.
        const double deviation = std::isnan(p.fskDeviation) ? 1.0 : std::max(p.fskDeviation, 1.0);
        p.fskDeviation = std::min(deviation, 15 * p.symbolRate);
    } else {
        p.fskDeviation = 0;
    }
    // Takes the oversample settled above, so the order matters.
    p.filterLength = ProfileRules::filterLength(p.filterLength, p.oversample);
    p.pn = std::clamp(p.pn, 4, 24);
    p.sequenceSeed = std::max(p.sequenceSeed, 1);
    p.filterAlpha = ProfileRules::filterAlpha(p.filterAlpha, p.filterType);
    *out = p;
}

DigitalModParams makeDigitalModParams(const DigitalProfile &profile)
{
    DigitalModParams p;
    p.modulationType = profile.ModulationType;
    p.symbolRate = profile.SymbolRate;
    p.fskDeviation = profile.FSKDeviation;
    p.pn = ProfileRules::truncated(profile.PN);
    p.sequenceSeed = profile.SequenceSeed;
    p.filterType = profile.FilterType;
    p.filterLength = ProfileRules::truncated(profile.FilterLength);
    p.oversample = ProfileRules::truncated(profile.Oversample);
    p.filterAlpha = profile.FilterAlpha;
    return p;
}

} // namespace DigitalModule
