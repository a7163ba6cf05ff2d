/*
 * Fits OFDM settings to what the device can play and keeps the page's properties, the modulator
 * and the generation plan in step. A finished edit is written to the modulator and announced; the
 * announcement triggers a re-plan, which reads the modulator's profile, corrects it and writes
 * settings and plan back. New device capabilities lead to the same re-plan, after a reset if the
 * current rate is no longer supported. The modulator holds the settings all these paths share, so
 * planning starts from its profile and not from the properties.
 */
#include "ofdmmodulation.h"

#include "../profiles/profilerules.h"

#include <business/propertymetadata.h>
#include <core/businesses/profileschema.h>
#include <core/txpipeline/samplerateentry.h>
#include <core/txpipeline/txapplytypes.h>

#include <QMetaEnum>

#include <algorithm>

namespace Analog {

using OfdmModule::OfdmModulator;

namespace {

// Ceiling on the symbol count, used by the planner and by the property's range alike, so that the
// page offers no count the planner would cut for this reason.
constexpr qint32 kMostSymbols = 16384;

// Accepts a null property, so the result of a lookup or a bind can be passed straight in.
void setLimits(PropertySystem::IProperty *property, int decimals, double minimum, double maximum)
{
    if (!property || !property->metadata())
        return;
    property->metadata()->setDecimals(decimals);
    property->metadata()->setMinValue(minimum);
    property->metadata()->setMaxValue(maximum);
}

// Takes the profile through OfdmSettings and back, so that planning and the edit handlers correct
// values by the same rules.
OfdmModule::OfdmProfile normalized(const OfdmModule::OfdmProfile &profile)
{
    OfdmModule::OfdmSettings s;
    OfdmModule::normalizedSettings(OfdmModule::toSettings(profile), &s);
    return OfdmModule::toProfile(s);
}

} // namespace

// Works on a normalised copy: first settles the rate, then cuts the symbol count to the payload
// limit, then has the generation plan built from the resulting size. Each early return leaves
// before valid is set, so callers must check that flag before using the settings.
OfdmPlan planOfdmWaveform(const OfdmModule::OfdmProfile &profile, const Core::PlaybackCapabilities &caps)
{
    OfdmPlan plan;
    OfdmModule::OfdmProfile s = normalized(profile);
    double rate = s.SampleRate;
    if (!caps.sampleRates.contains(rate))
        rate = nearestSupportedRate(caps, rate);
    // Checks again because the nearest rate may still be unusable. Written as a negated
    // comparison, the test also catches NaN, which would pass "rate <= 0".
    if (!(rate > 0) || !caps.sampleRates.contains(rate))
        return plan;
    s.SampleRate = rate;

    const qint32 fft = Corvane::ProfileRules::truncated(s.FFTSize);
    // The size of one symbol serves as the unit for the limit below. Zero has to be ruled out
    // here, as it is the divisor there.
    const quint64 perSymbol = OfdmModule::estimatedBytes(fft, s.GuardInterval, 1);
    if (perSymbol == 0 || perSymbol > caps.maxPayloadBytes)
        return plan;
    // With a limit of 1,000,000 bytes and 3000 per symbol, 333 symbols fit; with 30 per symbol,
    // 33333 would fit and the ceiling of 16384 applies. Fewer than two gives no plan, in line with
    // the property's minimum.
    const quint64 maxSymbols = std::min<quint64>(caps.maxPayloadBytes / perSymbol, kMostSymbols);
    if (maxSymbols < 2)
        return plan;
    const double requested = s.SymbolCount;
    // Only ever lowers the count: with room for 333, a request for 500 becomes 333 and is reported
    // as reduced, while 200 stays 200.
    s.SymbolCount = std::min(double(maxSymbols), requested);

    // Sized anew from the final count, since the generation plan must describe the waveform after
    // any cut.
    const quint64 bytes =
        OfdmModule::estimatedBytes(fft, s.GuardInterval, Corvane::ProfileRules::truncated(s.SymbolCount));
    plan.generation = buildGenerationPlan(rate, bytes, caps.maxPayloadBytes, 0);
    if (!plan.generation.valid)
        return plan;
    plan.settings = s;
    plan.symbolsReduced = requested > s.SymbolCount;
    plan.valid = true;
    return plan;
}

// The properties are bound before anything is derived from them, and the re-plan comes last, when
// limits, derived figures and connections are in place.
OfdmModulation::OfdmModulation(OfdmModulator::SignalObjectFactory factory)
    : ModulatorPlaybackBusiness(std::move(factory))
{
    bindProperties();
    updateGuardBandLimits();
    // The derived figures follow their sources whether the page is made or not.
    for (const char *name : {"Ofdm_FFTSize", "Ofdm_GuardInterval", "Ofdm_WindowLength", "Ofdm_SampleRate"}) {
        if (PropertySystem::IProperty *source = namedProperty(name))
            connect(source, &PropertySystem::IProperty::valueChanged, this, &OfdmModulation::updateDerivedValues);
    }
    // The connections above react only to later changes, so the first figures are worked out here.
    updateDerivedValues();
    connect(m_modulator, &OfdmModulator::fftSizeChanged, this, &OfdmModulation::updateGuardBandLimits);

    connect(m_modulator, &OfdmModulator::errorOccurred, this,
            [this] { qDebug().noquote() << m_modulator->lastError(); });
    connect(m_modulator, &OfdmModulator::statusChanged, this, &OfdmModulation::onModulatorStatusChanged);
    // An edit whose symbol count gets cut does not switch the output off; only a change of device
    // capabilities asks for that.
    connect(this, &AnalogPlaybackBusiness::basicParamsChanged, this, [this] { replan(false); });

    replan(false);
}

OfdmModulation::~OfdmModulation() = default;

// Ties each setting to its property in both directions: the modulator's change signal and a reader
// bring values in, a writer takes finished edits out. bind returns the property, which may be
// null, so that limits can be attached in the same statement.
void OfdmModulation::bindProperties()
{
    OfdmModulator *m = m_modulator;
    // A finished edit goes to the modulator and announces the change, which re-plans.
    const auto bind = [this](const char *name, auto notify, auto read, auto write) {
        return bindSetting(namedProperty(name), notify, read, write, [this] { emit basicParamsChanged(); });
    };
    // The settings with one field changed, normalised as the modulator would.
    const auto normalizedWith = [m](auto apply) {
        // Tries the change on a copy of the profile, so the modulator keeps its old value until
        // the caller has picked the corrected field from the result.
        OfdmModule::OfdmProfile p = m->currentProfile();
        apply(p);
        return normalized(p);
    };

    bind("Ofdm_ModulationType", &OfdmModulator::modulationTypeChanged, [m] { return int(m->modulationType()); },
         [m](PropertySystem::IProperty *p) { m->setModulationType(OfdmModule::ModulationType(p->value().toInt())); });
    bind("Ofdm_FFTSize", &OfdmModulator::fftSizeChanged, [m] { return m->fftSize(); },
         [m](PropertySystem::IProperty *p) { m->setFftSize(p->value().toInt()); });
    setLimits(bind("Ofdm_SymbolCount", &OfdmModulator::symbolCountChanged, [m] { return m->symbolCount(); },
                   [m, normalizedWith](PropertySystem::IProperty *p) {
                       const int count = p->value().toInt();
                       const double value =
                           normalizedWith([count](OfdmModule::OfdmProfile &s) { s.SymbolCount = count; }).SymbolCount;
                       // The corrected value is also written to the property. If the modulator
                       // already held it, there might be no change signal to replace what was
                       // typed.
                       p->setValue(value);
                       m->setSymbolCount(value);
                   }),
              0, 2, kMostSymbols);
    PropertySystem::IProperty *left =
        bind("Ofdm_GuardBandCarriersLeft", &OfdmModulator::guardBandCarriersLeftChanged,
             [m] { return m->guardBandCarriersLeft(); },
             [m](PropertySystem::IProperty *p) { m->setGuardBandCarriersLeft(p->value().toDouble()); });
    PropertySystem::IProperty *right =
        bind("Ofdm_GuardBandCarriersRight", &OfdmModulator::guardBandCarriersRightChanged,
             [m] { return m->guardBandCarriersRight(); },
             [m](PropertySystem::IProperty *p) { m->setGuardBandCarriersRight(p->value().toInt()); });
    // Only the lower bound is fixed here; the upper one depends on the FFT size and is set by
    // updateGuardBandLimits.
    for (PropertySystem::IProperty *guard : {left, right}) {
        if (guard && guard->metadata()) {
            guard->metadata()->setStep(1);
            guard->metadata()->setDecimals(0);
            guard->metadata()->setWholeNumber(true);
            guard->metadata()->setMinValue(0);
        }
    }
    setLimits(bind("Ofdm_GuardInterval", &OfdmModulator::guardIntervalChanged, [m] { return m->guardInterval(); },
                   [m, normalizedWith](PropertySystem::IProperty *p) {
                       const double percent = p->value().toDouble();
                       const double value =
                           normalizedWith([percent](OfdmModule::OfdmProfile &s) { s.GuardInterval = percent; })
                               .GuardInterval;
                       p->setValue(value);
                       m->setGuardInterval(value);
                   }),
              2, 0, 100);
    setLimits(bind("Ofdm_WindowLength", &OfdmModulator::windowLengthChanged, [m] { return m->windowLength(); },
                   [m](PropertySystem::IProperty *p) { m->setWindowLength(p->value().toDouble()); }),
              2, 0, 100);
    bind("Ofdm_NullDC", &OfdmModulator::nullDCChanged, [m] { return m->nullDC(); },
         [m](PropertySystem::IProperty *p) { m->setNullDC(p->value().toInt() != 0); });
    bind("Ofdm_Windowed", &OfdmModulator::windowedChanged, [m] { return m->windowed(); },
         [m](PropertySystem::IProperty *p) { m->setWindowed(p->value().toInt() != 0); });
    bind("Ofdm_SampleRate", &OfdmModulator::sampleRateChanged, [m] { return m->sampleRate(); },
         [m](PropertySystem::IProperty *p) { m->setSampleRate(p->value().toDouble()); });

    // An entry is planned as the waveform will be: one the plan would move is refused.
    const auto fitEntry = [this](const char *name, auto set, auto get) {
        PropertySystem::IProperty *property = namedProperty(name);
        if (!property || !property->metadata())
            return;
        // Returns what the plan would make of the typed value, or NaN when no plan fits. If 500
        // symbols are typed and 333 fit, the answer is 333, which differs from the entry.
        // Capabilities are read at each call, so the check follows a change of device.
        property->metadata()->setEntryFit([this, set, get](double value) {
            if (!m_modulator)
                return value;
            OfdmModule::OfdmProfile profile = m_modulator->currentProfile();
            set(profile, value);
            const OfdmPlan plan = planOfdmWaveform(profile, effectiveCapabilities());
            return plan.valid ? get(plan.settings) : qQNaN();
        });
    };
    fitEntry("Ofdm_SampleRate", [](OfdmModule::OfdmProfile &p, double v) { p.SampleRate = v; },
             [](const OfdmModule::OfdmProfile &p) { return p.SampleRate; });
    fitEntry("Ofdm_SymbolCount", [](OfdmModule::OfdmProfile &p, double v) { p.SymbolCount = v; },
             [](const OfdmModule::OfdmProfile &p) { return p.SymbolCount; });
    if (PropertySystem::IProperty *count = namedProperty("Ofdm_SymbolCount"); count && count->metadata())
        count->metadata()->setWholeNumber(true);
}

// Needs all four sources and does nothing if one is missing, while each result is written only
// where its property exists. The three targets are not among the sources the constructor watches,
// so writing them does not start another round.
void OfdmModulation::updateDerivedValues()
{
    PropertySystem::IProperty *fftSize = namedProperty("Ofdm_FFTSize");
    PropertySystem::IProperty *guardInterval = namedProperty("Ofdm_GuardInterval");
    PropertySystem::IProperty *windowLength = namedProperty("Ofdm_WindowLength");
    PropertySystem::IProperty *sampleRate = namedProperty("Ofdm_SampleRate");
    if (!fftSize || !guardInterval || !windowLength || !sampleRate)
        return;
    const OfdmDerivedValues v = deriveOfdmValues(fftSize->value().toDouble(), guardInterval->value().toDouble(),
                                                 windowLength->value().toDouble(), sampleRate->value().toDouble());
    if (PropertySystem::IProperty *p = namedProperty("Ofdm_CarrierSpacing"))
        p->setValue(v.carrierSpacing);
    if (PropertySystem::IProperty *p = namedProperty("Ofdm_GuardIntervalLength"))
        p->setValue(v.guardSamples);
    if (PropertySystem::IProperty *p = namedProperty("Ofdm_ActualWindowLength"))
        p->setValue(v.windowSamples);
}

// Both sides share one maximum taken from the modulator's FFT size, so this has to run again
// whenever that size changes. It sets the allowed range only and leaves the current carrier counts
// as they are.
void OfdmModulation::updateGuardBandLimits()
{
    if (!m_modulator)
        return;
    const double limit = OfdmModule::maxGuardBandCarriers(m_modulator->fftSize());
    for (const char *name : {"Ofdm_GuardBandCarriersLeft", "Ofdm_GuardBandCarriersRight"}) {
        PropertySystem::IProperty *property = namedProperty(name);
        if (property && property->metadata()) {
            property->metadata()->setMinValue(0);
            property->metadata()->setMaxValue(limit);
        }
    }
}

QString OfdmModulation::name() const
{
    return QStringLiteral("OFDM");
}

QString OfdmModulation::fullName() const
{
    return tr("Orthogonal Frequency Division Multiplexing");
}

// Writes the planned settings back to the modulator, so that it holds what the plan was computed
// for. Without a valid plan it returns early, leaving the settings and the earlier generation plan
// untouched.
void OfdmModulation::replan(bool uncheckWhenReduced)
{
    if (!m_modulator)
        return;
    const OfdmPlan plan = planOfdmWaveform(m_modulator->currentProfile(), effectiveCapabilities());
    if (!plan.valid)
        return;
    if (uncheckWhenReduced && plan.symbolsReduced)
        switchOff();
    const OfdmModule::OfdmProfile &s = plan.settings;
    m_modulator->setModulationType(s.ModulationType);
    m_modulator->setFftSize(s.FFTSize);
    m_modulator->setSymbolCount(s.SymbolCount);
    m_modulator->setGuardBandCarriersLeft(s.GuardBandCarriersLeft);
    m_modulator->setGuardBandCarriersRight(s.GuardBandCarriersRight);
    m_modulator->setGuardInterval(s.GuardInterval);
    m_modulator->setWindowLength(s.WindowLength);
    m_modulator->setNullDC(s.NullDC != 0);
    m_modulator->setWindowed(s.Windowed != 0);
    m_modulator->setSampleRate(s.SampleRate);
    // Handed over after the settings it was computed from, so the two match once this method is
    // done.
    m_modulator->setGenerationPlan(plan.generation);
    // The rates an entry may take are those of the device's domain.
    if (PropertySystem::IProperty *rate = namedProperty("Ofdm_SampleRate"); rate && rate->metadata()) {
        const Core::SampleRateDomain domain = effectiveCapabilities().sampleRates;
        // An empty domain has no bounds to quote, so NaN is passed for both.
        rate->metadata()->setEntryLimits(domain.isEmpty() ? qQNaN() : domain.minimum(),
                                         domain.isEmpty() ? qQNaN() : domain.maximum());
        // The callback asks for the rates each time it runs and so does not hold on to the domain
        // read above.
        Core::stateSampleRatePieces(rate->metadata(), [this] { return effectiveCapabilities().sampleRates; });
    }
}

QHash<QString, std::pair<double, double>> OfdmModulation::remoteEntryLimits() const
{
    // Keyed by the field name used in the profile schema, not by the property name with its
    // prefix.
    return {{QStringLiteral("SampleRate"), entryLimitsOf(namedProperty("Ofdm_SampleRate"))}};
}

QHash<QString, Core::IBusiness::EntryPieces> OfdmModulation::remoteEntryPieces() const
{
    return {{QStringLiteral("SampleRate"), entryPiecesOf(namedProperty("Ofdm_SampleRate"))}};
}

void OfdmModulation::requestGenerateData()
{
    replanAndInit();
}

// The base class takes the snapshot first, since the re-plan reads the effective capabilities. If
// the current rate is still supported, the settings are kept and the output goes off only when
// symbols had to be cut. Otherwise the settings are reset and it goes off in any case: at 20 MHz,
// a device limited to 1 to 10 MHz takes this second path.
void OfdmModulation::applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot)
{
    AnalogPlaybackBusiness::applyDeviceCapabilities(snapshot);
    if (!m_modulator || !snapshot.usable())
        return;
    if (effectivePlaybackCapabilities(snapshot.capabilities.playback).sampleRates.contains(m_modulator->sampleRate())) {
        replan(true);
        return;
    }
    m_modulator->resetSettings();
    switchOff();
    // No need to ask for switching off again, as that has just been done.
    replan(false);
}

void OfdmModulation::onModulatorStatusChanged()
{
    takeModulatorStatus();
}

bool OfdmModulation::buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const
{
    return buildModulatorContext(context, error, tr("OFDM waveform payload is not ready"),
                                 tr("OFDM waveform exceeds current device capabilities"));
}

// The modulation type is stored as text, with the enumerator names as the accepted values.
// Renaming an enumerator would therefore make profiles saved under the old name unreadable for
// this field.
Core::ProfileSchema OfdmModulation::profileSchema() const
{
    // The constellations the page offers; the others give no OFDM waveform.
    const QMetaEnum types = QMetaEnum::fromType<OfdmModule::ModulationType>();
    QStringList typeKeys;
    for (OfdmModule::ModulationType type : {OfdmModule::BPSK, OfdmModule::QPSK, OfdmModule::PSK8, OfdmModule::PSK16,
                                            OfdmModule::QAM16, OfdmModule::QAM64, OfdmModule::QAM256})
        typeKeys << QLatin1String(types.valueToKey(type));
    return Core::ProfileSchema::of({
        Core::ProfileField::text(QStringLiteral("ModulationType"), typeKeys),
        Core::ProfileField::real(QStringLiteral("FFTSize")),
        Core::ProfileField::real(QStringLiteral("SymbolCount")),
        Core::ProfileField::real(QStringLiteral("GuardBandCarriersLeft")),
        Core::ProfileField::real(QStringLiteral("GuardBandCarriersRight")),
        Core::ProfileField::real(QStringLiteral("GuardInterval")),
        Core::ProfileField::real(QStringLiteral("WindowLength")),
        Core::ProfileField::numericSwitch(QStringLiteral("NullDC")),
        Core::ProfileField::numericSwitch(QStringLiteral("Windowed")),
        Core::ProfileField::real(QStringLiteral("SampleRate")),
    });
}

// Checks the current settings against the current capabilities before saving. The capabilities are
// read once, so the check and the save work with the same payload limit.
bool OfdmModulation::saveData(const QString &filePath)
{
    // Settings no plan fits give no file, though an older waveform is still published.
    const Core::PlaybackCapabilities caps = effectiveCapabilities();
    if (!m_modulator || !planOfdmWaveform(m_modulator->currentProfile(), caps).valid)
        return false;
    return saveModulatorWaveform(filePath, caps.maxPayloadBytes);
}

} // namespace Analog
