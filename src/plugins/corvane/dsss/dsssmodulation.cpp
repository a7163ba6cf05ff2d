/*
 * Keeps the DSSS settings in step between the Dsss_* properties and the modulator, and playable on
 * the current device. An edit is written to the modulator and followed by replan(), which
 * normalises the record, fits its sample rate into the device's domain, writes the adjusted
 * settings back and hands over a generation plan. The same normalising and fitting also judge
 * entries and derive the limits and options shown to the user, so an entry is measured by the
 * rules that will shape the waveform. Those limits depend on symbol rate, code, oversample and
 * capabilities together, which is why a change of one refreshes the others.
 */
#include "dsssmodulation.h"

#include "../profiles/profilerules.h"

#include <business/propertymetadata.h>
#include <core/businesses/profileschema.h>
#include <core/txpipeline/samplerateentry.h>
#include <core/txpipeline/txapplytypes.h>
#include <tallisk/waveformlimits.h>

#include <QJsonArray>
#include <QMetaEnum>


namespace Analog {

using DsssModule::DsssModulator;

namespace {

// The keys come in declaration order and serve as the permitted texts of the enum fields in
// profileSchema(), so a new enumerator is accepted there without further change.
QStringList dsssEnumKeys(const QMetaEnum &meta)
{
    QStringList keys;
    for (int i = 0; i < meta.keyCount(); ++i)
        keys << QLatin1String(meta.key(i));
    return keys;
}

// Whether the range of a DSSS setting the device can play holds oversample x rate x chips.
bool domainHolds(const Core::PlaybackCapabilities &caps, double symbolRate, int oversample, int code)
{
    // A strict test that moves nothing: the exact product must lie in the domain. With 15 chips
    // per symbol, 1 MHz and oversample 4 need 60 MHz. Oversample must also be even and within 4 to
    // 32, the code within 4 to 16, and a chip count of 0 fails.
    const quint64 chips = DsssModulator::chipsPerSymbol(code);
    return symbolRate > 0 && oversample >= 4 && oversample <= 32 && oversample % 2 == 0 && code >= 4 && code <= 16
           && chips != 0 && caps.sampleRates.contains(double(oversample) * symbolRate * double(chips));
}

// The sample rate oversample x symbol rate x chips, moved into the device's domain;
// 0 when there is none.
double fittedSampleRate(const DsssModule::DsssParams &p, const Core::PlaybackCapabilities &caps)
{
    // A positive result implies that oversample and chips are both non-zero, so callers may divide
    // by them once they have checked the result.
    const quint64 chips = DsssModulator::chipsPerSymbol(p.code);
    if (p.oversample <= 0 || chips == 0)
        return 0;
    double fs = double(p.oversample) * p.symbolRate * double(chips);
    // A rate already in the domain is kept exactly. Otherwise the nearest supported one is taken,
    // and it is tested again below because the search may yield nothing usable.
    if (!caps.sampleRates.contains(fs))
        fs = nearestSupportedRate(caps, fs);
    return fs > 0 && caps.sampleRates.contains(fs) ? fs : 0;
}

} // namespace

DsssModulation::DsssModulation(DsssModulator::SignalObjectFactory factory)
    : ModulatorPlaybackBusiness(std::move(factory))
{
    // The properties are bound before the first replan(), which needs m_oversampleProperty to mark
    // the playable options.
    bindProperties();

    connect(m_modulator, &DsssModulator::errorOccurred, this,
            [this] { qDebug().noquote() << "[DSSS]" << m_modulator->lastError(); });
    connect(m_modulator, &DsssModulator::statusChanged, this, &DsssModulation::onModulatorStatusChanged);

    replan();
}

DsssModulation::~DsssModulation() = default;

void DsssModulation::bindProperties()
{
    // The raw pointer serves the binding lambdas. The entry fits below go through m_modulator
    // instead and test it on each call, because the metadata keeps them and runs them later.
    DsssModulator *m = m_modulator;
    // An edit of a property goes to the modulator as its value and re-plans.
    const auto bind = [this](const char *name, auto notify, auto read, auto write) {
        return bindSetting(namedProperty(name), notify, read,
                           [write](PropertySystem::IProperty *property) { write(property->value()); },
                           [this] { replan(); });
    };

    PropertySystem::IProperty *rate =
            bind("Dsss_SymbolRate", &DsssModulator::symbolRateChanged, [m] { return m->symbolRate(); },
                 [m](const QVariant &v) { m->setSymbolRate(v.toDouble()); });
    if (rate && rate->metadata()) {
        m_symbolRateProperty = rate;
        // An entry is fitted as the waveform will be: one the fit would move is refused.
        rate->metadata()->setEntryFit([this](double symbolRate) {
            if (!m_modulator)
                return symbolRate;
            // Only the symbol rate is replaced; the other settings stay as they are. With
            // oversample 4 and 15 chips, an entry of 1 MHz needs 60 MHz and comes back unchanged
            // if that is supported. If the nearest rate is 50 MHz, the result is about 833.3 kHz.
            // NaN says that no rate fits at all.
            DsssModule::DsssParams p;
            DsssModule::normalizedParams(DsssModule::toParams(m_modulator->currentProfile()), &p);
            p.symbolRate = symbolRate;
            const double fs = fittedSampleRate(p, effectiveCapabilities());
            return fs > 0 ? fs / p.oversample / double(DsssModulator::chipsPerSymbol(p.code)) : qQNaN();
        });
    }
    bind("Dsss_FilterType", &DsssModulator::filterTypeChanged, [m] { return int(m->filterType()); },
         [m](const QVariant &v) { m->setFilterType(DsssModule::FilterType_H(v.toInt())); });
    bind("Dsss_ModulationType", &DsssModulator::modulationTypeChanged, [m] { return int(m->modulationType()); },
         [m](const QVariant &v) { m->setModulationType(DsssModule::ModulationType(v.toInt())); });
    if (PropertySystem::IProperty *alpha =
            bind("Dsss_FilterAlpha", &DsssModulator::filterAlphaChanged, [m] { return m->filterAlpha(); },
                 [m](const QVariant &v) { m->setFilterAlpha(v.toDouble()); })) {
        m_alphaProperty = alpha;
        if (alpha->metadata())
            alpha->metadata()->setStep(0.1);
        // The signal reports later changes only, so the initial state is set here. The guarded
        // pointer lets the handler do nothing once the property has been destroyed.
        alpha->setReadOnly(!m->filterAlphaEditable());
        QPointer<PropertySystem::IProperty> guarded(alpha);
        connect(m, &DsssModulator::filterAlphaEditableChanged, this, [guarded, m] {
            if (guarded)
                guarded->setReadOnly(!m->filterAlphaEditable());
        });
    }
    using Corvane::ProfileRules::truncated;
    PropertySystem::IProperty *code = bind("Dsss_Code", &DsssModulator::codeChanged, [m] { return m->code(); },
                                           [m](const QVariant &v) { m->setCode(truncated(v.toDouble())); });
    if (code) {
        if (code->metadata()) {
            code->metadata()->setDecimals(0);
            code->metadata()->setWholeNumber(true);
            code->metadata()->setStep(1);
        }
    }
    const auto wholeNumber = [](PropertySystem::IProperty *property) {
        if (property && property->metadata()) {
            property->metadata()->setDecimals(0);
            property->metadata()->setWholeNumber(true);
        }
    };
    PropertySystem::IProperty *filterLength =
            bind("Dsss_FilterLength", &DsssModulator::filterLengthChanged, [m] { return m->filterLength(); },
                 [m](const QVariant &v) { m->setFilterLength(truncated(v.toDouble())); });
    PropertySystem::IProperty *seed =
            bind("Dsss_SequenceSeed", &DsssModulator::sequenceSeedChanged, [m] { return m->sequenceSeed(); },
                 [m](const QVariant &v) { m->setSequenceSeed(truncated(v.toDouble())); });
    wholeNumber(filterLength);
    wholeNumber(seed);

    // An entry is normalised as the record will be: the record's clamp is the range, and
    // an entry it would move (an odd filter length, a seed beyond 1000) is refused.
    const auto normalized = [this](auto set, auto get) {
        // Builds an entry fit from a setter and a getter: the value is put into a copy of the
        // current profile, the whole record is normalised and the same field is read back. The
        // modulator is not changed, and the entry is judged against the other settings as they
        // stand.
        return [this, set, get](double value) {
            if (!m_modulator)
                return value;
            DsssModule::DsssProfile profile = m_modulator->currentProfile();
            set(profile, value);
            DsssModule::DsssParams p;
            DsssModule::normalizedParams(DsssModule::toParams(profile), &p);
            return double(get(p));
        };
    };
    // Takes a null property, since bind() may not have found one, and m_alphaProperty is null in
    // that case too.
    const auto normalizedEntry = [](PropertySystem::IProperty *property, PropertySystem::PropertyMetadata::EntryFit fit) {
        if (property && property->metadata())
            property->metadata()->setClampingEntryFit(std::move(fit));
    };
    using Profile = DsssModule::DsssProfile;
    using Params = DsssModule::DsssParams;
    normalizedEntry(filterLength, normalized([](Profile &p, double v) { p.FilterLength = v; },
                                             [](const Params &p) { return p.filterLength; }));
    normalizedEntry(seed, normalized([](Profile &p, double v) { p.SequenceSeed = truncated(v); },
                                     [](const Params &p) { return p.sequenceSeed; }));
    normalizedEntry(m_alphaProperty, normalized([](Profile &p, double v) { p.FilterAlpha = v; },
                                                [](const Params &p) { return p.filterAlpha; }));
    // The code sets the chips per symbol, so the sample rate the symbol rate needs: a code
    // at which the symbol rate would be moved is refused, and the range states the codes
    // at which it is played as it stands.
    const PropertySystem::PropertyMetadata::EntryFit codeClamp =
            normalized([](Profile &p, double v) { p.Code = v; }, [](const Params &p) { return p.code; });
    const auto codeKeepsRate = [this, codeClamp](double value) {
        // The value is clamped first, because the chips per symbol are looked up from the clamped
        // whole number.
        const double clamped = codeClamp(value);
        if (!m_modulator)
            return clamped;
        DsssModule::DsssParams p;
        DsssModule::normalizedParams(DsssModule::toParams(m_modulator->currentProfile()), &p);
        p.code = int(clamped);
        const double fs = fittedSampleRate(p, effectiveCapabilities());
        const double rate = fs > 0 ? fs / p.oversample / double(DsssModulator::chipsPerSymbol(p.code)) : qQNaN();
        // The tolerance is relative, 0.001 Hz at 1 MHz, because multiplying and dividing by
        // oversample and chips need not give back the identical double. If no sample rate fits,
        // rate is NaN, the comparison is false and the code is refused.
        return std::abs(rate - p.symbolRate) <= 1e-9 * p.symbolRate ? clamped : qQNaN();
    };
    if (code && code->metadata()) {
        code->metadata()->setEntryFit(codeKeepsRate);
        code->metadata()->setEntryRange([codeClamp, codeKeepsRate] {
            const auto [lowest, highest] = PropertySystem::PropertyMetadata::clampedRange(codeClamp);
            double low = qQNaN();
            double high = qQNaN();
            // Tries each code in the clamp range and keeps the first and last that pass; NaN never
            // equals c, so refused codes drop out. If only 6, 7 and 9 pass, the range reads 6 to
            // 9, and 8 is still refused by the entry fit. If none passes, the full clamp range is
            // stated.
            for (double c = lowest; c <= highest; ++c) {
                if (codeKeepsRate(c) == c) {
                    low = std::isnan(low) ? c : low;
                    high = c;
                }
            }
            return std::isnan(low) ? std::pair(lowest, highest) : std::pair(low, high);
        });
    }
    m_oversampleProperty = bind("Dsss_Oversample", &DsssModulator::oversampleChanged,
                                [m] { return m->oversample(); }, [m](const QVariant &v) { m->setOversample(truncated(v.toDouble())); });
    // Code and oversample both enter the sample rate per symbol, so a change of either shifts the
    // limits of the symbol rate.
    for (auto changed : {&DsssModulator::codeChanged, &DsssModulator::oversampleChanged})
        connect(m, changed, this, &DsssModulation::updateSymbolRateEntry);
    updateOversampleOptions();
}

QString DsssModulation::name() const
{
    return QStringLiteral("DSSS");
}

QString DsssModulation::fullName() const
{
    return tr("Direct-Sequence Spread Spectrum");
}

// Works on a normalised copy and writes to the modulator only once a valid plan exists. Each early
// return therefore leaves the settings and the previous plan as they were.
void DsssModulation::replan()
{
    if (!m_modulator)
        return;
    const Core::PlaybackCapabilities caps = effectiveCapabilities();
    DsssModule::DsssParams p;
    DsssModule::normalizedParams(DsssModule::toParams(m_modulator->currentProfile()), &p);

    const double fs = fittedSampleRate(p, caps);
    if (!(fs > 0))
        return;
    // Oversample and code stay; the symbol rate moves so that the rate lies in the domain.
    p.symbolRate = fs / p.oversample / double(DsssModulator::chipsPerSymbol(p.code));

    // No more symbols than one library call takes: past its limits it refuses the call.
    const qint32 symbols = Tallisk::dsssSymbolLimit(DsssModule::libraryRecord(p),
                                                    DsssModule::generationLength(p, caps.maxPayloadBytes));
    // Not even one symbol fits the payload or the library's limits, so there is nothing to plan.
    if (symbols < 1)
        return;
    const quint64 bytes = DsssModule::estimatedSampleCount(p, symbols);
    const GenerationPlan plan = buildGenerationPlan(fs, bytes, caps.maxPayloadBytes, symbols);
    if (!plan.valid)
        return;

    // The whole record is written back, since normalising may have changed any field and fitting
    // may have moved the symbol rate.
    m_modulator->setModulationType(DsssModule::ModulationType(p.modulationType));
    m_modulator->setFilterType(DsssModule::FilterType_H(p.filterType));
    m_modulator->setFilterAlpha(p.filterAlpha);
    m_modulator->setSymbolRate(p.symbolRate);
    m_modulator->setCode(p.code);
    m_modulator->setOversample(p.oversample);
    m_modulator->setFilterLength(p.filterLength);
    m_modulator->setSequenceSeed(p.sequenceSeed);
    updateOversampleOptions();
    // The plan goes last, when the modulator already holds the settings it was computed from. An
    // earlier call would pair the new plan with old settings.
    m_modulator->setGenerationPlan(plan);
}

// Tests the options at the symbol rate as it stands, without fitting. At 1 MHz and 15 chips, with
// a domain from 10 to 100 MHz, oversample 4 and 6 need 60 and 90 MHz and are allowed, while 8
// needs 120 MHz and is not.
QList<int> DsssModulation::allowedOversampleValues() const
{
    QList<int> allowed;
    if (!m_modulator || !m_oversampleProperty)
        return allowed;
    const Core::PlaybackCapabilities caps = effectiveCapabilities();
    const QVariantList options = m_oversampleProperty->property("enumDisplayOptions").toList();
    for (const QVariant &option : options) {
        const int v = option.toMap().value(QStringLiteral("value")).toInt();
        if (domainHolds(caps, m_modulator->symbolRate(), v, m_modulator->code()))
            allowed << v;
    }
    return allowed;
}

void DsssModulation::updateOversampleOptions()
{
    if (!m_oversampleProperty)
        return;
    const QList<int> allowed = allowedOversampleValues();
    QVariantList options = m_oversampleProperty->property("enumDisplayOptions").toList();
    // Options are only marked, not removed, so one can become selectable again later. The map
    // taken from the variant is a copy, so it is stored back into the list, and the list back into
    // the property.
    for (QVariant &option : options) {
        QVariantMap entry = option.toMap();
        entry.insert(QStringLiteral("enabled"), allowed.contains(entry.value(QStringLiteral("value")).toInt()));
        option = entry;
    }
    m_oversampleProperty->setProperty("enumDisplayOptions", options);
    updateSymbolRateEntry();
}

void DsssModulation::updateSymbolRateEntry()
{
    PropertySystem::PropertyMetadata *metadata = m_symbolRateProperty ? m_symbolRateProperty->metadata() : nullptr;
    if (!metadata || !m_modulator)
        return;
    DsssModule::DsssParams p;
    DsssModule::normalizedParams(DsssModule::toParams(m_modulator->currentProfile()), &p);
    const double perSymbol = double(p.oversample) * double(DsssModulator::chipsPerSymbol(p.code));
    const Core::PlaybackCapabilities caps = effectiveCapabilities();
    // Without a positive divisor or a device domain there is nothing to state, so limits and
    // pieces from an earlier device are cleared instead of left standing.
    if (!(perSymbol > 0) || caps.sampleRates.isEmpty()) {
        metadata->setEntryLimits(qQNaN(), qQNaN());
        metadata->setEntryPieces({});
        return;
    }
    // The device's limits divided by the samples per symbol give the limits of the symbol rate:
    // with oversample 4 and 15 chips, 6 to 120 MHz becomes 100 kHz to 2 MHz. The pieces are stated
    // as well, since a domain may have gaps between its ends. The lambdas capture by value, so
    // they do not depend on this call's locals.
    metadata->setEntryLimits(caps.sampleRates.minimum() / perSymbol, caps.sampleRates.maximum() / perSymbol);
    Core::stateSampleRatePieces(metadata, [caps] { return caps.sampleRates; }, [perSymbol] { return perSymbol; });
}

// Asks whether the profile is playable exactly as stored. Oversample and code are cut to whole
// numbers before the test.
bool DsssModulation::isRateSupported(const DsssModule::DsssProfile &profile, const Core::PlaybackCapabilities &caps)
{
    return domainHolds(effectivePlaybackCapabilities(caps), profile.SymbolRate, int(profile.Oversample),
                       int(profile.Code));
}

void DsssModulation::requestGenerateData()
{
    replanAndInit();
}

void DsssModulation::applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot)
{
    AnalogPlaybackBusiness::applyDeviceCapabilities(snapshot);
    // A snapshot that is not usable says nothing about what can be played, so settings and plan
    // are kept.
    if (!m_modulator || !snapshot.usable())
        return;
    // Settings the new device cannot play as they stand are reset and the output is switched off,
    // rather than playing on at a symbol rate that replan() has moved.
    if (!isRateSupported(m_modulator->currentProfile(), snapshot.capabilities.playback)) {
        m_modulator->resetSettings();
        switchOff();
    }
    // Needed even if the settings still fit, because the payload limit and the sample rate domain
    // may have changed with the device.
    replan();
}

void DsssModulation::onModulatorStatusChanged()
{
    takeModulatorStatus();
}

bool DsssModulation::buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const
{
    return buildModulatorContext(context, error, tr("DSSS waveform payload is not ready"),
                                 tr("DSSS waveform exceeds current device capabilities"));
}

Core::ProfileSchema DsssModulation::profileSchema() const
{
    // The field names are the property names without their Dsss_ prefix, and remoteEntryLimits()
    // relies on that. Code, Oversample and FilterLength are declared real although the modulator
    // is given whole numbers for them.
    return Core::ProfileSchema::of({
        Core::ProfileField::real(QStringLiteral("SymbolRate")),
        Core::ProfileField::real(QStringLiteral("Code")),
        Core::ProfileField::real(QStringLiteral("Oversample")),
        Core::ProfileField::real(QStringLiteral("FilterAlpha")),
        Core::ProfileField::real(QStringLiteral("FilterLength")),
        Core::ProfileField::integer(QStringLiteral("SequenceSeed")),
        Core::ProfileField::text(QStringLiteral("ModulationType"),
                                 dsssEnumKeys(QMetaEnum::fromType<DsssModule::ModulationType>())),
        Core::ProfileField::text(QStringLiteral("FilterType"),
                                 dsssEnumKeys(QMetaEnum::fromType<DsssModule::FilterType_H>())),
    });
}

QHash<QString, std::pair<double, double>> DsssModulation::remoteEntryLimits() const
{
    QHash<QString, std::pair<double, double>> limits;
    // Oversample is left out because remoteEditorState() offers it as a list of values. The joined
    // name is a temporary that lives until the end of the statement, so the pointer from
    // constData() is valid during the lookup.
    for (const char *key : {"SymbolRate", "Code", "FilterAlpha", "FilterLength", "SequenceSeed"})
        limits.insert(QLatin1String(key), entryLimitsOf(namedProperty((QByteArrayLiteral("Dsss_") + key).constData())));
    return limits;
}

QHash<QString, Core::IBusiness::EntryPieces> DsssModulation::remoteEntryPieces() const
{
    // Only the symbol rate has pieces, set by updateSymbolRateEntry().
    return {{QStringLiteral("SymbolRate"), entryPiecesOf(namedProperty("Dsss_SymbolRate"))}};
}

QHash<QString, const PropertySystem::IProperty *> DsssModulation::remoteFittedFields() const
{
    // These two fields are the ones whose entry fit depends on the device's sample rates and not
    // just on the record's own clamp.
    return {{QStringLiteral("Code"), namedProperty("Dsss_Code")}, {QStringLiteral("SymbolRate"), namedProperty("Dsss_SymbolRate")}};
}

// Without a modulator the filter alpha counts as not editable and the list of oversample options
// is empty.
QJsonObject DsssModulation::remoteEditorState() const
{
    QJsonArray options;
    for (int value : allowedOversampleValues())
        options.append(value);
    return {{QStringLiteral("filterAlphaEditable"), m_modulator && m_modulator->filterAlphaEditable()},
            {QStringLiteral("oversampleOptions"), options}};
}

bool DsssModulation::saveData(const QString &filePath)
{
    // The payload limit is read at the time of saving, so a change of device since the last plan
    // is taken into account.
    return saveModulatorWaveform(filePath, effectiveCapabilities().maxPayloadBytes);
}

} // namespace Analog
