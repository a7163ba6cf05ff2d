/*
 * Runs the digital modulation page: it ties the modulator's settings to named properties, fits
 * them to what the instrument and the algorithm library can take, and offers the waveform to the
 * transmit pipeline. An edit reaches the modulator and then raises basicParamsChanged, on which
 * refitAndGenerate writes the fitted settings back and stores a new generation plan. Edits of PN
 * and Oversample are fitted beforehand, because they may need a trimmed download. Saving writes
 * the waveform already held when it is complete, and otherwise makes the full one on a pool thread
 * that works from a copied request and a shared cancel flag.
 */
#include "digitalmodulation.h"

#include "../device/deviceparamsmanager.h"
#include "../library/librarylock.h"
#include "../playback/iqwavwriter.h"
#include "digitalmodulator.h"
#include "digitalpanel.h"
#include "../profiles/profilerules.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <controls/messagedialog.h>
#include <core/txpipeline/samplerateentry.h>
#include <core/txpipeline/txapplytypes.h>
#include <tallisk/tallisk.h>
#include <tallisk/waveformlimits.h>
#include <utils/failuretext.h>
#include <utils/guicontext.h>
#include <utils/unitformat.h>

#include <QDebug>
#include <QJsonArray>
#include <QMetaEnum>
#include <QProgressDialog>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace Analog {

using DigitalModule::DigitalModulator;
using DigitalModule::DigitalProfile;

namespace {

// 2^64, which a double holds exactly. Byte counts worked out in double are compared with it before
// the cast, because converting a value that does not fit into quint64 is undefined.
constexpr double kTwoPow64 = 18446744073709551616.0;

PropertySystem::IProperty *lookUp(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

// The identity is asked for each time the factory runs, so a signal object follows the instrument
// known at that moment. With none known the result is kNoIdentity, which is negative, and
// runFullExport then generates nothing.
DigitalModulation::SignalObjectFactory identityFactory()
{
    return [] { return DeviceUtils::DeviceParamsManager::instance()->createSignalObject(); };
}

QStringList enumKeys(const QMetaEnum &meta)
{
    QStringList keys;
    for (int i = 0; i < meta.keyCount(); ++i)
        keys << QLatin1String(meta.key(i));
    return keys;
}

// Used both by saveData before it starts and by runFullExport on the worker, so the same refusal
// reads the same from either place.
QString tooLargeForWav()
{
    return QObject::tr("Waveform is too large to save as a WAV file.");
}

} // namespace

DigitalModulation::DigitalModulation(SignalObjectFactory factory)
    : m_factory(factory ? std::move(factory) : identityFactory())
{
    qRegisterMetaType<DigitalFullExportResult>();
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(80);
    connect(m_progressTimer, &QTimer::timeout, this, &DigitalModulation::onExportProgressTick);
    connect(&m_exportWatcher, &QFutureWatcher<DigitalFullExportResult>::finished, this,
            &DigitalModulation::onFullExportFinished);

    // The modulator has to exist before bindProperties, which reads its values into the
    // properties. The signals below are connected after that, and the closing refitAndGenerate
    // gives the modulator its first plan.
    m_modulator = new DigitalModulator(m_factory, this);

    bindProperties();

    connect(m_modulator, &DigitalModulator::errorOccurred, this, [this] {
        const QString error = m_modulator->lastError();
        qDebug() << "Digital modulator:" << error;
        // Without a waveform there is nothing to download: the user has to know why.
        if (m_modulator->status() == 0 && !error.isEmpty())
            emit errorOccored(error);
    });
    connect(m_modulator, &DigitalModulator::statusChanged, this, &DigitalModulation::onModulatorStatusChanged);
    connect(m_modulator, &DigitalModulator::spectrumDataChanged, this, &DigitalModulation::onSpectrumDataChanged);
    connect(this, &AnalogPlaybackBusiness::basicParamsChanged, this, &DigitalModulation::refitAndGenerate);

    refitAndGenerate();
}

DigitalModulation::~DigitalModulation()
{
    m_progressTimer->stop();
    if (m_exportRunning) {
        // Nobody is left to see the file: stop at the next piece rather than write it all.
        if (m_exportCancel)
            m_exportCancel->store(true);
        // The library call takes no cancel flag, so this can block for as long as a generation
        // already under way needs to end.
        m_exportWatcher.waitForFinished();
    }
    // The dialog's parent is the main window or the panel, not this object, so it is deleted by
    // hand.
    delete m_progressDialog.data();
    delete m_modulator;
    // Emptied before the panel is deleted, because handlers such as onSpectrumDataChanged test
    // this pointer and return when it is null.
    m_modulator = nullptr;
    DigitalPanel *panel = std::exchange(m_panel, nullptr);
    delete panel;
}

DigitalPanel *DigitalModulation::digitalPanel() const
{
    // The cast holds because createControlPanel makes a DigitalPanel and nothing else.
    return static_cast<DigitalPanel *>(controlPanel());
}

Core::Panel *DigitalModulation::createControlPanel()
{
    m_panel = new DigitalPanel;
    m_panel->setBtnEnabledChecked(false);
    connectPanel(m_panel);
    // Set before defaultTrimDownloadChanged is connected below, so giving the panel its kept state
    // is not taken for a change by the user, which could open the trim warning.
    m_panel->setDefaultTrimDownload(m_defaultTrimDownload);
    // The modulator may have announced its spectrum before there was a panel to show it, so
    // whatever it holds now is drawn at once.
    onSpectrumDataChanged();
    connect(m_panel, &DigitalPanel::enabledChangeRequested, this, &DigitalModulation::onEnabledChangeRequested);
    connect(m_panel, &DigitalPanel::defaultTrimDownloadChanged, this,
            [this](bool enabled) { m_defaultTrimDownload = enabled; });
    connect(m_panel, &DigitalPanel::defaultTrimDownloadChanged, this, &DigitalModulation::onDefaultTrimDownloadChanged);
    connect(m_panel, &Core::Panel::widgetShowed, m_modulator, &DigitalModulator::init);
    connect(m_panel, &Core::Panel::requestSaveData, this, &DigitalModulation::saveData);
    return m_panel;
}

QString DigitalModulation::name() const
{
    return QStringLiteral("Digital\nMod ");
}

QString DigitalModulation::fullName() const
{
    return tr("Digital Modulation");
}

QString DigitalModulation::remoteEditorKind() const
{
    return QStringLiteral("digital");
}

// --- Properties ------------------------------------------------------------------------

void DigitalModulation::bindProperties()
{
    DigitalModulator *m = m_modulator;
    // Ties a property to a modulator setting both ways: the modulator's value is copied now and on
    // each change signal, and a finished edit goes to onEdited. The result is null when the
    // property does not exist, so callers add metadata only under a check. Each connection has the
    // property at one end and the modulator at the other, so it ends with whichever is destroyed
    // first.
    const auto bind = [this, m](QPointer<PropertySystem::IProperty> &handle, const char *name, auto changed,
                                auto read, auto onEdited) {
        handle = lookUp(name);
        PropertySystem::IProperty *property = handle.data();
        if (!property)
            return property;
        property->setValue((m->*read)());
        connect(m, changed, property, [property, m, read] { property->setValue((m->*read)()); });
        connect(property, &PropertySystem::IProperty::editingFinished, m, [this, property, onEdited] {
            onEdited(property->value());
        });
        return property;
    };
    // Wraps a plain setter so that basicParamsChanged, and with it the refit, follows the edit. PN
    // and Oversample do without it, because applyLengthEdit decides when their change is made and
    // announced.
    const auto thenChanged = [this](auto apply) {
        return [this, apply](const QVariant &value) {
            apply(value);
            emit basicParamsChanged();
        };
    };

    if (auto *p = bind(m_symbolRate, "Digital_SymbolRate", &DigitalModulator::symbolRateChanged,
                       &DigitalModulator::symbolRate, thenChanged([m](const QVariant &v) { m->setSymbolRate(v.toDouble()); }))) {
        if (p->metadata()) {
            p->metadata()->setStep(1e6);
            // An entry is fitted as the waveform will be: one the fit would move is refused.
            p->metadata()->setEntryFit([this](double rate) {
                if (!m_modulator)
                    return rate;
                // Read at the time of the entry, so the same symbol rate can be accepted with one
                // oversample and refused with another.
                DigitalProfile profile = m_modulator->currentProfile();
                profile.SymbolRate = rate;
                const DigitalFitResult fit = fitToDevice(profile, usableCapabilities());
                return fit.valid ? fit.profile.SymbolRate : qQNaN();
            });
        }
        // The limits of the symbol rate depend on these three settings. With a highest device rate
        // of 100 MSa/s and no FSK, going from oversample 4 to 8 lowers the upper limit from 25 to
        // 12.5 MSym/s.
        for (auto changed : {&DigitalModulator::oversampleChanged, &DigitalModulator::modulationTypeChanged,
                             &DigitalModulator::fskDeviationChanged})
            connect(m, changed, this, &DigitalModulation::refreshSymbolRateEntry);
    }
    bind(m_filterType, "Digital_FilterType", &DigitalModulator::filterTypeChanged, &DigitalModulator::filterType,
         thenChanged([m](const QVariant &v) { m->setFilterType(DigitalModule::FilterType_H(v.toInt())); }));
    bind(m_modulationType, "Digital_ModulationType", &DigitalModulator::modulationTypeChanged,
         &DigitalModulator::modulationType,
         thenChanged([m](const QVariant &v) { m->setModulationType(DigitalModule::ModulationType(v.toInt())); }));
    if (auto *p = bind(m_filterAlpha, "Digital_FilterAlpha", &DigitalModulator::filterAlphaChanged,
                       &DigitalModulator::filterAlpha,
                       thenChanged([m](const QVariant &v) { m->setFilterAlpha(v.toDouble()); }))) {
        if (p->metadata())
            p->metadata()->setStep(0.1);
        p->setReadOnly(!m->filterAlphaEditable());
        connect(m, &DigitalModulator::filterAlphaEditableChanged, p,
                [p, m] { p->setReadOnly(!m->filterAlphaEditable()); });
    }
    if (auto *p = bind(m_pn, "Digital_PN", &DigitalModulator::pnChanged, &DigitalModulator::pn,
                       [this](const QVariant &) { onPnEdited(); }))
        if (p->metadata()) {
            p->metadata()->setDecimals(0);
            p->metadata()->setWholeNumber(true);
            p->metadata()->setStep(1);
        }
    if (auto *p = bind(m_filterLength, "Digital_FilterLength", &DigitalModulator::filterLengthChanged,
                       &DigitalModulator::filterLength,
                       thenChanged([m](const QVariant &v) { m->setFilterLength(Corvane::ProfileRules::truncated(v.toDouble())); })))
        if (p->metadata()) {
            p->metadata()->setDecimals(0);
            p->metadata()->setWholeNumber(true);
            p->metadata()->setStep(2);
        }
    if (auto *p = bind(m_sequenceSeed, "Digital_SequenceSeed", &DigitalModulator::sequenceSeedChanged,
                       &DigitalModulator::sequenceSeed,
                       thenChanged([m](const QVariant &v) { m->setSequenceSeed(v.toDouble()); })))
        if (p->metadata()) {
            p->metadata()->setDecimals(0);
            p->metadata()->setWholeNumber(true);
            p->metadata()->setMinValue(1);
            p->metadata()->setMaxValue(2147483647.0);
        }
    // An entry is normalised as the record will be: the record's clamp is the range, and
    // an entry it would move (an odd filter length, a PN beyond 24) is refused.
    const auto normalizedEntry = [this](PropertySystem::IProperty *property, auto set, auto get) {
        if (!property || !property->metadata())
            return;
        property->metadata()->setClampingEntryFit([this, set, get](double value) {
            if (!m_modulator)
                return value;
            DigitalProfile profile = m_modulator->currentProfile();
            set(profile, value);
            // The same conversion and clamp that fitToDevice begins with, so the entry field and
            // the fit agree on each setting's range.
            DigitalModule::DigitalModParams p;
            DigitalModule::normalizedParams(DigitalModule::makeDigitalModParams(profile), &p);
            return double(get(p));
        });
    };
    using Params = DigitalModule::DigitalModParams;
    normalizedEntry(m_pn, [](DigitalProfile &p, double v) { p.PN = v; }, [](const Params &p) { return p.pn; });
    normalizedEntry(m_filterLength, [](DigitalProfile &p, double v) { p.FilterLength = v; },
                    [](const Params &p) { return p.filterLength; });
    normalizedEntry(m_filterAlpha, [](DigitalProfile &p, double v) { p.FilterAlpha = v; },
                    [](const Params &p) { return p.filterAlpha; });
    bind(m_oversample, "Digital_Oversample", &DigitalModulator::oversampleChanged, &DigitalModulator::oversample,
         [this](const QVariant &) { onOversampleEdited(); });
    // Only possible once m_oversample is bound, as the list of options is kept on that property.
    refreshOversampleOptions();
    if (auto *p = bind(m_fskDeviation, "Digital_FSKDeviation", &DigitalModulator::fskDeviationChanged,
                       &DigitalModulator::fskDeviation,
                       thenChanged([m](const QVariant &v) { m->setFskDeviation(v.toDouble()); }))) {
        p->setReadOnly(!m->fskDeviationEditable());
        connect(m, &DigitalModulator::fskDeviationEditableChanged, p,
                [p, m] { p->setReadOnly(!m->fskDeviationEditable()); });
    }
}

// --- Fitting ---------------------------------------------------------------------------

Core::PlaybackCapabilities DigitalModulation::usableCapabilities() const
{
    const Core::CurrentDeviceCapabilitySnapshot &snapshot = deviceCapabilities();
    // Without a usable snapshot a default-made set is given instead of the snapshot's own. Callers
    // pass it through effectivePlaybackCapabilities before they read rates or memory from it.
    return snapshot.usable() ? snapshot.capabilities.playback : Core::PlaybackCapabilities();
}

// Works in three steps: find a sample rate the device has and bend the symbol rate (for FSK the
// deviation too) to it, bound the number of symbols by memory and by the library, then build the
// plan. The valid flag is set last, so an early return always means no fit. PN is not lowered to
// make the waveform shorter: the fitted profile keeps it and only the plan carries the smaller
// symbol count, which is how a trimmed waveform can be told from a full one.
DigitalFitResult DigitalModulation::fitToDevice(const DigitalProfile &profile,
                                                const Core::PlaybackCapabilities &capabilities) const
{
    DigitalFitResult fit;
    const Core::PlaybackCapabilities caps = effectivePlaybackCapabilities(capabilities);
    const auto contains = [&caps](double rate) { return caps.sampleRates.contains(rate); };
    DigitalModule::DigitalModParams p;
    DigitalModule::normalizedParams(DigitalModule::makeDigitalModParams(profile), &p);
    double rs = p.symbolRate;
    const double os = p.oversample;
    double dev = p.fskDeviation;
    const bool fsk = DigitalModulator::isFskType(p.modulationType);

    double rate = 0;
    if (!fsk) {
        rate = os * rs;
        if (!contains(rate))
            rate = nearestSupportedRate(caps, rate);
        if (!(rate > 0))
            return fit;
        // Oversample stays and the symbol rate gives way. With oversample 4, 10 MSym/s asks for 40
        // MSa/s; if the nearest rate found is 39 MSa/s, the symbol rate becomes 9.75 MSym/s.
        if (os > 0)
            rs = rate / os;
    } else {
        const double low = lowestSampleRate(caps);
        // The highest of three needs wins. At 1 MSym/s with 2 MHz deviation and oversample 8, 4 x
        // (2 + 1) = 12 beats 8 x 1 = 8, so the rate is 12 MSa/s unless the device starts higher.
        rate = std::max(low, std::max(4 * (dev + rs), os * rs));
        if (!contains(rate)) {
            const double high = highestSampleRate(caps);
            const double a = os * rs;
            const double b = 4 * (dev + rs);
            if (!(high > 0) || !(a > 0) || !(b > 0))
                return fit;
            // One factor shrinks symbol rate and deviation together until the larger need meets
            // the highest rate: a need of 200 MSa/s against a highest rate of 100 gives 0.5. The
            // floors of 1 and the cap of 15 symbol rates on the deviation can move the need again,
            // so the rate is worked out anew and checked once more below.
            const double h = std::min({1.0, high / a, high / b});
            rs = std::max(h * rs, 1.0);
            dev = std::min(15 * rs, std::max(h * dev, 1.0));
            rate = std::max(low, std::max(4 * (dev + rs), os * rs));
        }
    }
    if (!(rate > 0) || !contains(rate))
        return fit;
    // The range keeps the shifts defined: 2^30 is the largest power of two that fits in qint32,
    // the type in which the library is given the symbol count.
    if (p.pn < 1 || p.pn > 30)
        return fit;
    const quint64 symbols = quint64(1) << p.pn;

    // For FSK the rate may be above oversample x symbol rate, so the real ratio counts: 12 MSa/s
    // at 1 MSym/s makes 12 samples per symbol although oversample is 8.
    double samplesPerSymbol = os;
    if (fsk && rs > 0)
        samplesPerSymbol = std::max(rate / rs, os);
    // A sample is two 16-bit words, so 4 bytes. PN 20 with 4 samples per symbol gives 1048576 x 16
    // = 16777216 bytes; a size beyond 64 bits is held at the largest quint64.
    const double bytesPerSymbol = 4 * samplesPerSymbol;
    const double full = double(symbols) * bytesPerSymbol;
    fit.estimatedFullBytes = full < kTwoPow64 ? quint64(std::ceil(full)) : ~quint64(0);

    const quint64 capacity = caps.maxPayloadBytes;
    // With 1 MiB of memory and 16 bytes per symbol, 65536 symbols fit. The floor of 1 keeps the
    // count from reaching zero when not even one symbol fits; buildGenerationPlan still gets the
    // true capacity.
    const quint64 fitting = std::max<quint64>(1, quint64(std::floor(double(capacity) / bytesPerSymbol)));
    // One library call makes the waveform: past its limits it refuses the whole call.
    p.symbolRate = rs;
    p.fskDeviation = dev;
    // Asked with the fitted symbol rate and deviation already in p, because the limit has to hold
    // for the waveform that will be made and not for the one first wished for.
    const qint32 librarySymbols =
        Tallisk::digitalSymbolLimit(DigitalModule::libraryRecord(p), rate, qint32(symbols));
    if (librarySymbols < 1)
        return fit;
    // The tightest bound decides: of 1048576 symbols wanted, 65536 that fit in memory and 500000
    // that the library makes, 65536 are generated.
    const quint64 generated = std::min({symbols, fitting, quint64(librarySymbols)});
    const double generatedBytes = std::ceil(double(generated) * bytesPerSymbol);
    if (!(generatedBytes < kTwoPow64))
        return fit;
    const GenerationPlan plan = buildGenerationPlan(rate, quint64(generatedBytes), capacity, qint32(generated));
    if (!plan.valid)
        return fit;
    fit.profile = DigitalModule::profileFromParams(p);
    fit.plan = plan;
    fit.fullSymbols = symbols;
    fit.memorySymbols = fitting;
    fit.librarySymbols = quint64(librarySymbols);
    fit.valid = true;
    return fit;
}

// Tells whether the device has a rate for the profile as it stands, without looking for a nearer
// one as fitToDevice does. Oversample is checked before normalising, so an odd or out-of-range
// value is rejected and not adjusted.
bool DigitalModulation::profileSupported(const DigitalProfile &profile,
                                         const Core::PlaybackCapabilities &capabilities) const
{
    const Core::PlaybackCapabilities caps = effectivePlaybackCapabilities(capabilities);
    const DigitalModule::DigitalModParams p0 = DigitalModule::makeDigitalModParams(profile);
    if (p0.oversample < 2 || p0.oversample > 32 || p0.oversample % 2 != 0 || !(p0.symbolRate > 0))
        return false;
    DigitalModule::DigitalModParams p;
    DigitalModule::normalizedParams(p0, &p);
    double need = p.oversample * p.symbolRate;
    if (DigitalModulator::isFskType(p.modulationType))
        need = std::max(4 * (p.fskDeviation + p.symbolRate), need);
    // A need below the device's lowest rate is tested as that lowest rate. A need above the
    // highest rate, or in a gap between the rates, fails.
    return caps.sampleRates.contains(std::max(lowestSampleRate(caps), need));
}

quint64 DigitalModulation::deviceDownloadMemoryBytes() const
{
    return effectivePlaybackCapabilities(usableCapabilities()).maxPayloadBytes;
}

DigitalFitResult DigitalModulation::currentFit() const
{
    return m_modulator ? fitToDevice(m_modulator->currentProfile(), usableCapabilities()) : DigitalFitResult();
}

qint64 DigitalModulation::fullWaveformEstimatedBytes() const
{
    if (!m_modulator)
        return 0;
    const DigitalFitResult fit = currentFit();
    if (!fit.valid)
        return 0;
    // Held at INT64_MAX so that a saturated estimate does not turn negative in the signed result.
    // Zero is left to mean that there is no valid fit.
    return qint64(std::min<quint64>(fit.estimatedFullBytes, quint64(INT64_MAX)));
}

bool DigitalModulation::holdsFullWaveform() const
{
    if (!m_modulator || m_modulator->status() != 1 || !m_modulator->hasPayloadStorage())
        return false;
    const qint64 e = fullWaveformEstimatedBytes();
    // The length is in 16-bit words, so twice that is bytes. PN 10 with 4 samples per symbol is
    // estimated at 1024 x 16 = 16384 bytes, which 8192 words just reach. Without an estimate
    // nothing counts as full.
    return e > 0 && qint64(m_modulator->sampleLength()) * 2 >= e;
}

void DigitalModulation::refitAndGenerate()
{
    if (!m_modulator)
        return;
    const DigitalFitResult fit = fitToDevice(m_modulator->currentProfile(), usableCapabilities());
    // With no valid fit the modulator keeps its former settings and plan; nothing is half changed.
    if (!fit.valid)
        return;
    const DigitalProfile &p = fit.profile;
    m_modulator->setModulationType(p.ModulationType);
    m_modulator->setFilterType(p.FilterType);
    m_modulator->setFilterAlpha(p.FilterAlpha);
    m_modulator->setSymbolRate(p.SymbolRate);
    m_modulator->setFskDeviation(p.FSKDeviation);
    m_modulator->setOversample(int(p.Oversample));
    m_modulator->setFilterLength(int(p.FilterLength));
    m_modulator->setSequenceSeed(p.SequenceSeed);
    m_modulator->setPn(int(p.PN));
    // Comes after the setters, since the options and the symbol rate's limits are worked out from
    // the modulator's current profile.
    refreshOversampleOptions();
    // Set last, because the plan's rate and symbol count belong to the fitted settings just
    // written.
    m_modulator->setGenerationPlan(fit.plan);
}

QList<int> DigitalModulation::supportedOversampleValues() const
{
    QList<int> values;
    if (!m_modulator || !m_oversample)
        return values;
    const Core::PlaybackCapabilities caps = usableCapabilities();
    const QVariantList options = m_oversample->property("enumDisplayOptions").toList();
    for (const QVariant &option : options) {
        const int value = option.toMap().value(QStringLiteral("value")).toInt();
        // Each value is tried with all other settings left as they are. Without FSK, at 10 MSym/s
        // and a highest rate of 100 MSa/s, 8 needs 80 and may pass, while 16 needs 160 and is left
        // out.
        DigitalProfile profile = m_modulator->currentProfile();
        profile.Oversample = value;
        if (profileSupported(profile, caps))
            values << value;
    }
    return values;
}

void DigitalModulation::refreshOversampleOptions()
{
    if (!m_oversample)
        return;
    const QList<int> supported = supportedOversampleValues();
    // Values that cannot be played are marked as disabled and not removed, because
    // supportedOversampleValues goes through this same list the next time. The list read here is a
    // copy, so it has to be written back whole.
    QVariantList options = m_oversample->property("enumDisplayOptions").toList();
    for (QVariant &option : options) {
        QVariantMap map = option.toMap();
        map.insert(QStringLiteral("enabled"), supported.contains(map.value(QStringLiteral("value")).toInt()));
        option = map;
    }
    m_oversample->setProperty("enumDisplayOptions", options);
    refreshSymbolRateEntry();
}

void DigitalModulation::refreshSymbolRateEntry()
{
    PropertySystem::PropertyMetadata *metadata = m_symbolRate ? m_symbolRate->metadata() : nullptr;
    if (!metadata || !m_modulator)
        return;
    const Core::PlaybackCapabilities caps = effectivePlaybackCapabilities(usableCapabilities());
    const DigitalProfile profile = m_modulator->currentProfile();
    const double oversample = profile.Oversample;
    const double low = lowestSampleRate(caps);
    const double high = highestSampleRate(caps);
    // Cleared first, because only the last branch states pieces again: those of an earlier non-FSK
    // setting would otherwise stay in force.
    metadata->setEntryPieces({});
    if (!(oversample > 0) || !(high > 0)) {
        // Without an oversample or a highest rate there is nothing to work an upper limit out
        // from, so only the lower one is a number.
        metadata->setEntryLimits(1, qQNaN());
        return;
    }
    // The sample rate oversample x symbol rate lies in the device's range; an FSK
    // waveform also needs 4 x (deviation + symbol rate) and starts at the lowest rate.
    if (DigitalModulator::isFskType(profile.ModulationType)) {
        // Both needs are solved for the symbol rate. With a highest rate of 100 MSa/s, oversample
        // 8 and 5 MHz deviation they give 12.5 and 25 - 5 = 20, so the limit is 12.5 MSym/s; with
        // 15 MHz deviation it is 10.
        metadata->setEntryLimits(1, std::min(high / oversample, high / 4 - profile.FSKDeviation));
    } else {
        // Up to the device's highest rate, single rates included; the fit refuses the gap.
        metadata->setEntryLimits(std::max(1.0, low / oversample), caps.sampleRates.maximum() / oversample);
        // The functions hold copies of the capabilities and the oversample taken now, so this
        // method has to run again whenever either changes.
        Core::stateSampleRatePieces(metadata, [caps] { return caps.sampleRates; }, [oversample] { return oversample; });
    }
}

// --- Trimmed downloads -------------------------------------------------------------------

void DigitalModulation::onOversampleEdited()
{
    applyLengthEdit(m_oversample, true);
}

void DigitalModulation::onPnEdited()
{
    applyLengthEdit(m_pn, false);
}

// Handles an edit that changes the waveform's length. The new value is tried on a copy of the
// profile, and the modulator is left alone until the action runs: at once when the full waveform
// fits, otherwise by way of requestTrimmedChange. Without a valid fit the modulator is not
// touched.
void DigitalModulation::applyLengthEdit(PropertySystem::IProperty *property, bool oversample)
{
    if (!property || !m_modulator)
        return;
    DigitalProfile profile = m_modulator->currentProfile();
    // Held inside the record's range: a number beyond int32 does not wrap to the other end.
    (oversample ? profile.Oversample : profile.PN) = property->value().toDouble();
    const DigitalFitResult fit = fitToDevice(profile, usableCapabilities());
    if (!fit.valid)
        return;
    property->setValue(int(oversample ? fit.profile.Oversample : fit.profile.PN));
    // Read back from the property, so that the action sets the value the property took.
    const int v = property->value().toInt();
    // The action may run much later, from a dialog. Its check of m covers this object as well,
    // because the modulator is deleted in this object's destructor.
    QPointer<DigitalModulator> m = m_modulator;
    auto action = [this, m, v, oversample] {
        if (!m)
            return;
        if (oversample)
            m->setOversample(v);
        else
            m->setPn(v);
        emit basicParamsChanged();
    };
    if (fit.trimmed()) {
        TrimRequest request;
        request.sampleRate = fit.plan.sampleRate;
        request.estimatedSize = qint64(std::min<quint64>(fit.estimatedFullBytes, quint64(INT64_MAX)));
        request.parameterName = oversample ? tr("Oversample") : tr("PN");
        request.newValue = QString::number(v);
        requestTrimmedChange(request, fit, action);
    } else {
        action();
    }
}

void DigitalModulation::requestTrimmedChange(const TrimRequest &request, const DigitalFitResult &fit,
                                             std::function<void()> action)
{
    // With trimming agreed to in advance the change begins without a question; otherwise it begins
    // from the warning's callback.
    if (m_defaultTrimDownload) {
        beginTrimRequest(request, std::move(action));
        return;
    }
    // The warning's parent is normally the main window, so the dialog can outlive this object. The
    // guard makes a late callback do nothing.
    QPointer<DigitalModulation> self = this;
    warnTrimmedDownload(fit, [self, request, action] {
        if (self)
            self->beginTrimRequest(request, action);
    });
}

QWidget *DigitalModulation::dialogParent() const
{
    QWidget *window = Utils::GUIContext::instance() ? Utils::GUIContext::instance()->getMainWindow() : nullptr;
    return window ? window : m_panel;
}

void DigitalModulation::warnTrimmedDownload(const DigitalFitResult &fit, std::function<void()> action)
{
    // For a remote interaction no dialog is opened and the action runs at once, inside this call.
    // Callers must therefore have their state in order before they call.
    if (isRemoteMiniBarInteraction()) {
        if (action)
            action();
        return;
    }
    auto *dialog = new Controls::MessageDialog(dialogParent());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Controls::MessageDialog::Callback callback;
    if (action)
        callback = [action](QMessageBox::StandardButton) { action(); };
    // The button is not looked at, since the dialog informs with OK alone and offers no way to
    // decline.
    const QString size = Utils::humanReadableSize(double(std::min<quint64>(fit.estimatedFullBytes, INT64_MAX)));
    QString text;
    if (fit.trimmedByLibrary()) {
        text = tr("Expected full waveform size: %1. The waveform exceeds what the algorithm library generates in "
                  "one call and will be trimmed before download.")
                       .arg(size);
        // The fitted profile keeps its full PN, so the advice is worked out for the whole sequence
        // and not for the trimmed one.
        const QString advice = libraryLimitText(fit.profile, fit.plan.sampleRate);
        if (!advice.isEmpty())
            text += QLatin1Char('\n') + advice;
    } else {
        text = tr("Expected full waveform size: %1. The waveform exceeds the device download memory and will be "
                  "trimmed before download.")
                       .arg(size);
    }
    dialog->showMessage(text, KV::Information, QMessageBox::Ok, callback);
}

void DigitalModulation::onEnabledChangeRequested(bool enabled)
{
    if (!m_panel)
        return;
    if (!enabled) {
        m_panel->setEnabledSwitch(false);
        return;
    }
    // The question comes only when a waveform is ready, is shorter than the full one and trimming
    // was not agreed to in advance. With no waveform ready yet, the switch goes on without a
    // warning.
    if (!m_defaultTrimDownload && m_modulator && m_modulator->status() == 1 && !holdsFullWaveform()) {
        // Guarded because the panel may be gone by the time the dialog is answered.
        QPointer<DigitalPanel> panel = m_panel;
        warnTrimmedDownload(currentFit(), [panel] {
            if (panel)
                panel->setEnabledSwitch(true);
        });
        return;
    }
    m_panel->setEnabledSwitch(true);
}

void DigitalModulation::onDefaultTrimDownloadChanged(bool enabled)
{
    m_defaultTrimDownload = enabled;
    if (enabled)
        return;
    const DigitalFitResult fit = currentFit();
    // The empty action makes this a notice only: turning the option off does not change the
    // waveform already trimmed.
    if (fit.trimmed())
        warnTrimmedDownload(fit, {});
}

void DigitalModulation::switchPanelOff()
{
    if (m_panel)
        m_panel->setEnabledSwitch(false);
}

// --- Business --------------------------------------------------------------------------

void DigitalModulation::requestGenerateData()
{
    // The fit is renewed first, so that the generation init begins works from a current plan.
    refitAndGenerate();
    // The output asking is a first need: generation begins though the page was never shown.
    if (m_modulator)
        m_modulator->init();
}

void DigitalModulation::reset()
{
    if (m_modulator)
        m_modulator->resetSettings();
    // The output switch goes off before the defaults are fitted and a new plan is set.
    switchPanelOff();
    refitAndGenerate();
}

QMap<QString, QVariant> DigitalModulation::getProfile() const
{
    return m_modulator ? m_modulator->saveProfileJson().toVariantMap() : QMap<QString, QVariant>();
}

void DigitalModulation::setProfile(const QMap<QString, QVariant> &profile)
{
    if (!m_modulator)
        return;
    m_modulator->loadProfileJson(QJsonObject::fromVariantMap(profile));
    // A loaded profile may ask for more than the present instrument has, so it is fitted straight
    // away, as an edit is.
    refitAndGenerate();
}

Core::ProfileSchema DigitalModulation::profileSchema() const
{
    // The two enumerations are stored as text, with their key names read from the meta-object. A
    // new enumerator therefore appears here by itself.
    return Core::ProfileSchema::of({
        Core::ProfileField::real(QStringLiteral("SymbolRate")),
        Core::ProfileField::real(QStringLiteral("PN")),
        Core::ProfileField::real(QStringLiteral("FSKDeviation")),
        Core::ProfileField::real(QStringLiteral("Oversample")),
        Core::ProfileField::real(QStringLiteral("FilterAlpha")),
        Core::ProfileField::real(QStringLiteral("FilterLength")),
        Core::ProfileField::integer(QStringLiteral("SequenceSeed")),
        Core::ProfileField::text(QStringLiteral("ModulationType"),
                                 enumKeys(QMetaEnum::fromType<DigitalModule::ModulationType>())),
        Core::ProfileField::text(QStringLiteral("FilterType"),
                                 enumKeys(QMetaEnum::fromType<DigitalModule::FilterType_H>())),
    });
}

void DigitalModulation::onModulatorStatusChanged()
{
    applyWaveformStatus(m_modulator && m_modulator->status() != 0, {});
}

void DigitalModulation::onSpectrumDataChanged()
{
    if (!m_modulator || !m_panel)
        return;
    const DigitalModule::DigitalSpectrumResult result = m_modulator->spectrumResult();
    // An empty result leaves the curves already drawn in place.
    if (result.frequencies.isEmpty() || result.levels.isEmpty())
        return;
    m_panel->setSpectrumData(result);
    m_panel->setIqData(m_modulator->leadingIqSamples(result.binCount), result.binCount, m_modulator->sampleRate());
}

QVector<float> DigitalModulation::waveformIqFloat() const
{
    return {};
}

QVector<short> DigitalModulation::waveformIqWords() const
{
    // No copy of the samples is given here or as floats. They go out as the payload that
    // buildPlaybackExecutionContext places in the context.
    return {};
}

Core::TxPowerMetrics DigitalModulation::waveformPowerMetrics() const
{
    return m_modulator ? m_modulator->powerMetrics() : Core::TxPowerMetrics();
}

double DigitalModulation::waveformSampleRate() const
{
    return m_modulator ? m_modulator->sampleRate() : 0;
}

// Returns false only for a null context. Every other outcome returns true, and payloadReady tells
// whether there is something to play. An empty text alone proves nothing: it is given on success
// and also while the modulator has no finished waveform.
bool DigitalModulation::buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context,
                                                      QString *error) const
{
    if (!context) {
        if (error)
            *error = tr("Null playback execution context");
        return false;
    }
    *context = Core::TxProviderExecutionContext();
    context->providerKind = Core::BasebandProviderKind::Playback;
    context->providerDebugName = providerDebugName();
    context->coreExecutable = true;
    const auto report = [context, error](const QString &text) {
        context->statusText = text;
        if (error)
            *error = text;
        return true;
    };
    // The output asking is a first need: the waveform is made from the kept plan.
    if (m_modulator)
        m_modulator->init();
    if (!m_modulator || m_modulator->status() != 1)
        return report(QString());
    const double rate = m_modulator->sampleRate();
    const Core::PlaybackPayload payload = m_modulator->currentPayload();
    if (!(rate > 0) || payload.wordCount() == 0)
        return report(tr("Digital waveform payload is not ready"));
    // The waveform may have been made for other capabilities than the present ones, so its rate
    // and size are checked again here. Without a usable snapshot there is nothing to compare with,
    // and the payload is offered unchecked.
    const Core::CurrentDeviceCapabilitySnapshot &snapshot = deviceCapabilities();
    if (snapshot.usable()
        && (!snapshot.capabilities.playback.sampleRates.contains(rate)
            || snapshot.capabilities.playback.maxPayloadBytes < payload.byteCount()))
        return report(tr("Digital waveform exceeds current device capabilities"));
    context->sampleRate = rate;
    context->payload = payload;
    context->powerMetrics = m_modulator->powerMetrics();
    context->payloadReady = true;
    return report(QString());
}

void DigitalModulation::applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot)
{
    // The base class comes first, because the refit below reads deviceCapabilities() and not this
    // argument.
    AnalogPlaybackBusiness::applyDeviceCapabilities(snapshot);
    if (!m_modulator || !snapshot.usable())
        return;
    // Settings the new instrument has no rate for are replaced by the defaults and the output is
    // switched off, so nothing plays on with values nobody chose. Settings it does support are
    // kept and only fitted again, since the memory may differ.
    if (!profileSupported(m_modulator->currentProfile(), snapshot.capabilities.playback)) {
        m_modulator->resetSettings();
        switchPanelOff();
    }
    refitAndGenerate();
}

// --- Remote editor -----------------------------------------------------------------------

QJsonObject DigitalModulation::remoteEditorState() const
{
    QJsonObject state;
    if (!m_modulator)
        return state;
    const qint64 full = fullWaveformEstimatedBytes();
    state.insert(QStringLiteral("filterAlphaEditable"), m_modulator->filterAlphaEditable());
    state.insert(QStringLiteral("fskDeviationEditable"), m_modulator->fskDeviationEditable());
    state.insert(QStringLiteral("defaultTrimDownload"), m_defaultTrimDownload);
    state.insert(QStringLiteral("trimmedDownloadRequired"), currentFit().trimmed());
    // Sent as a double, which holds whole byte counts exactly up to 2^53.
    state.insert(QStringLiteral("fullWaveformEstimatedBytes"), double(full));
    QJsonArray oversample;
    for (int value : supportedOversampleValues())
        oversample.append(value);
    state.insert(QStringLiteral("oversampleOptions"), oversample);
    state.insert(QStringLiteral("filterTypeOptions"),
                 QJsonArray::fromStringList(enumKeys(QMetaEnum::fromType<DigitalModule::FilterType_H>())));
    const QMetaEnum types = QMetaEnum::fromType<DigitalModule::ModulationType>();
    QStringList modulations;
    // The choices come from the property's own display options, and a value with no enumerator is
    // skipped. Without the property, or when no option is usable, all keys of the enumeration are
    // offered.
    if (m_modulationType) {
        for (const QVariant &option : m_modulationType->property("enumDisplayOptions").toList()) {
            bool ok = false;
            const int value = option.toMap().value(QStringLiteral("value")).toInt(&ok);
            if (const char *key = ok ? types.valueToKey(value) : nullptr)
                modulations << QLatin1String(key);
        }
    }
    if (modulations.isEmpty())
        modulations = enumKeys(types);
    state.insert(QStringLiteral("modulationTypeOptions"), QJsonArray::fromStringList(modulations));
    return state;
}

QHash<QString, std::pair<double, double>> DigitalModulation::remoteEntryLimits() const
{
    return {{QStringLiteral("SymbolRate"), entryLimitsOf(m_symbolRate)},
            {QStringLiteral("FilterAlpha"), entryLimitsOf(m_filterAlpha)},
            {QStringLiteral("PN"), entryLimitsOf(m_pn)},
            {QStringLiteral("FilterLength"), entryLimitsOf(m_filterLength)},
            {QStringLiteral("SequenceSeed"), entryLimitsOf(m_sequenceSeed)},
            {QStringLiteral("FSKDeviation"), entryLimitsOf(m_fskDeviation)}};
}

QHash<QString, Core::IBusiness::EntryPieces> DigitalModulation::remoteEntryPieces() const
{
    return {{QStringLiteral("SymbolRate"), entryPiecesOf(m_symbolRate)}};
}

// Takes two actions itself and leaves the rest to the base class. A field is written to its
// property and not to the modulator, so a remote edit goes the same way as one made on the page,
// fitting and trimming included.
bool DigitalModulation::applyRemoteEditorAction(const QString &action, const QJsonObject &arguments, QString *error)
{
    const auto finish = [error](bool ok, const QString &text) {
        if (error)
            *error = ok ? QString() : text;
        return ok;
    };
    if (action == QLatin1String("set-default-trim")) {
        const QJsonValue value = arguments.value(QLatin1String("value"));
        if (!value.isBool() || !digitalPanel())
            return finish(false, tr("Default Trim Download requires a boolean value."));
        m_panel->setDefaultTrimDownload(value.toBool());
        return finish(true, {});
    }
    if (action != QLatin1String("set-field"))
        return AnalogPlaybackBusiness::applyRemoteEditorAction(action, arguments, error);

    const QString key = arguments.value(QLatin1String("key")).toString();
    const QJsonValue value = arguments.value(QLatin1String("value"));
    const auto enumValue = [&value](const QMetaEnum &meta, QVariant *out) {
        if (!value.isString())
            return false;
        bool ok = false;
        // Written even for an unknown key, which is harmless: the false result leaves matched
        // unset and the value is then never used.
        const int n = meta.keyToValue(value.toString().toLatin1().constData(), &ok);
        *out = n;
        return ok;
    };
    // The error text comes from beyondEntryLimits here, so finish must not be called to overwrite
    // it.
    if (value.isDouble() && beyondEntryLimits(key, value.toDouble(), error))
        return false;
    PropertySystem::IProperty *property = nullptr;
    QVariant written;
    bool matched = false;
    if (key == QLatin1String("SymbolRate") && value.isDouble()) {
        property = m_symbolRate, written = value.toDouble(), matched = true;
    } else if (key == QLatin1String("FilterType")) {
        matched = enumValue(QMetaEnum::fromType<DigitalModule::FilterType_H>(), &written), property = m_filterType;
    } else if (key == QLatin1String("ModulationType")) {
        matched = enumValue(QMetaEnum::fromType<DigitalModule::ModulationType>(), &written),
        property = m_modulationType;
    } else if (key == QLatin1String("FilterAlpha") && value.isDouble()) {
        property = m_filterAlpha, written = value.toDouble(), matched = true;
    } else if (key == QLatin1String("PN") && value.isDouble()) {
        property = m_pn, written = value.toInt(0), matched = true;
    } else if (key == QLatin1String("FilterLength") && value.isDouble()) {
        property = m_filterLength, written = value.toInt(0), matched = true;
    } else if (key == QLatin1String("SequenceSeed") && value.isDouble()) {
        property = m_sequenceSeed, written = value.toDouble(), matched = true;
    } else if (key == QLatin1String("Oversample") && value.isDouble()) {
        property = m_oversample, written = value.toInt(0), matched = true;
    } else if (key == QLatin1String("FSKDeviation") && value.isDouble()) {
        property = m_fskDeviation, written = value.toDouble(), matched = true;
    }
    // One test covers an unknown key, a value of the wrong type, a property that does not exist
    // and a setting that is read-only at present, such as the FSK deviation when the modulator
    // says it is not editable.
    if (!matched || !property || value.isUndefined() || property->isReadOnly())
        return finish(false, tr("The Digital Modulation field '%1' is unavailable or read-only.").arg(key));
    property->setValue(written);
    // Raised by hand because bindProperties listens to this signal to carry the value to the
    // modulator. The true that follows means that the edit was handed on; the fit may still change
    // it.
    emit property->editingFinished();
    return finish(true, {});
}

// --- Export ----------------------------------------------------------------------------

QString DigitalModulation::libraryLimitText(const DigitalProfile &profile, double sampleRate)
{
    const DigitalModule::DigitalModParams params = DigitalModule::makeDigitalModParams(profile);
    if (params.pn < 1 || params.pn > 30 || !(sampleRate > 0) || !(params.symbolRate > 0))
        return {};
    const TalliskDigitalParams record = DigitalModule::libraryRecord(params);
    const qint32 symbols = qint32(1) << params.pn;
    const Tallisk::LimitCheck check = Tallisk::checkDigitalLimits(record, sampleRate, symbols);
    if (check == Tallisk::LimitCheck::Within)
        return {};

    const bool fsk = DigitalModulator::isFskType(params.modulationType);
    // FSK counts from the real sample rate, rounded up: PN 20 at 1 MSym/s and 12 MSa/s needs
    // 1048576 x 12 = 12582912 samples. Other types have exactly oversample samples per symbol.
    const double samples = fsk ? std::ceil(double(symbols) * sampleRate / params.symbolRate)
                               : double(symbols) * params.oversample;
    QString text;
    if (check == Tallisk::LimitCheck::TooManySamples) {
        text = tr("The full waveform of %1 symbols needs %2 samples; the algorithm library generates at most %3 "
                  "in one call.")
                       .arg(symbols)
                       .arg(samples, 0, 'f', 0)
                       .arg(TALLISK_MAX_SAMPLES);
    } else {
        // The work is samples x (Filter Length + 1): 4194304 samples with length 32 make 4194304 x
        // 33 = 138412032 operations.
        text = tr("The full waveform needs %1 filter operations (%2 samples times Filter Length + 1); the "
                  "algorithm library takes at most %3 in one call.")
                       .arg(samples * (params.filterLength + 1), 0, 'f', 0)
                       .arg(samples, 0, 'f', 0)
                       .arg(qint64(TALLISK_MAX_FILTER_WORK));
    }

    // The largest value of each setting that brings the whole sequence within both limits.
    const auto within = [](const TalliskDigitalParams &r, double rate, qint32 count) {
        return Tallisk::checkDigitalLimits(r, rate, count) == Tallisk::LimitCheck::Within;
    };
    QStringList lower;
    if (check == Tallisk::LimitCheck::TooMuchFilterWork) {
        TalliskDigitalParams r = record;
        // Starts at the next lower even length, 32 for 33 and 30 for 32, and goes down, so the
        // first hit is the largest that works. Tried only for the filter limit, because the length
        // does not change the number of samples.
        for (r.filterLength = (record.filterLength - 1) / 2 * 2; r.filterLength >= 2; r.filterLength -= 2) {
            if (within(r, sampleRate, symbols)) {
                lower << tr("Filter Length to %1").arg(r.filterLength);
                break;
            }
        }
    }
    // PN helps against either limit, as each step down halves the symbols. Below 4 it is not
    // suggested.
    for (int pn = params.pn - 1; pn >= 4; --pn) {
        if (within(record, sampleRate, qint32(1) << pn)) {
            lower << tr("PN to %1").arg(pn);
            break;
        }
    }
    // Left out for FSK, where the number of samples follows from the sample rate and not directly
    // from oversample. For the other types the trial's rate falls along with oversample.
    if (!fsk) {
        TalliskDigitalParams r = record;
        for (r.oversample = (record.oversample - 1) / 2 * 2; r.oversample >= 2; r.oversample -= 2) {
            if (within(r, r.oversample * r.symbolRate, symbols)) {
                lower << tr("Oversample to %1").arg(r.oversample);
                break;
            }
        }
    }
    if (lower.isEmpty())
        return text;
    // The last entry is taken off to stand after the "or", which gives for example "Filter Length
    // to 16, PN to 18 or Oversample to 4".
    QString settings = lower.takeLast();
    if (!lower.isEmpty())
        settings = tr("%1 or %2").arg(lower.join(QStringLiteral(", ")), settings);
    return text + QLatin1Char(' ') + tr("Lower %1.").arg(settings);
}

qint64 DigitalModulation::expectedExportMs(qint64 estimatedBytes)
{
    // Assumes 64 MiB per second, as 2^-26 seconds go to each byte: 1 GiB is expected to take 16000
    // ms. Nothing is expected to take less than a second.
    return std::max<qint64>(1000, qint64(std::ceil(double(estimatedBytes) * std::ldexp(1.0, -26) * 1000)));
}

// Shows progress from time alone, since the library reports none. The curve rises quickly, slows
// to reach 95 at the expected time and then creeps towards 99. With 16000 ms expected, 8000 ms
// gives 78, 16000 gives 95 and 24000 gives 98. It stops short of 100, which onFullExportFinished
// sets.
int DigitalModulation::exportProgress(qint64 expectedMs, qint64 elapsedMs)
{
    const double T = double(std::max<qint64>(expectedMs, 1));
    const double t = double(elapsedMs);
    long p;
    if (t <= T)
        p = std::lround(95 * (1 - std::exp(-3 * std::min(t / T, 1.0))) / (1 - std::exp(-3.0)));
    else
        p = 95 + std::lround(4 * (1 - std::exp(-(t - T) / std::max(T / 2, 1000.0))));
    return int(std::clamp(p, 0L, 99L));
}

// Copies everything the worker needs, so edits made on the page during the export do not reach the
// file. The caller must have checked m_modulator.
DigitalFullExportRequest DigitalModulation::buildFullExportRequest(const QString &filePath) const
{
    DigitalFullExportRequest request;
    request.profileJson = m_modulator->saveProfileJson();
    request.profile = m_modulator->currentProfile();
    request.filePath = Corvane::withWavSuffix(filePath);
    request.estimatedBytes = fullWaveformEstimatedBytes();
    const DigitalFitResult fit = fitToDevice(request.profile, usableCapabilities());
    // Zero marks a profile without a valid fit; runFullExport refuses it with an error of its own.
    request.sampleRate = fit.valid ? fit.plan.sampleRate : 0;
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    return request;
}

// True means that the file was written or that an export is running, possibly an earlier one. How
// a started export ended is told later, through onFullExportFinished.
bool DigitalModulation::saveData(const QString &filePath)
{
    // One export at a time: a second request only brings the progress dialog to the front, and its
    // path is not used.
    if (m_exportRunning) {
        if (m_progressDialog) {
            m_progressDialog->raise();
            m_progressDialog->activateWindow();
        }
        return true;
    }
    if (!m_modulator)
        return false;
    // A complete waveform in memory is written directly, on the calling thread. When its storage
    // cannot be viewed, the code goes on to generate the waveform again.
    if (holdsFullWaveform()) {
        const Core::PlaybackPayload payload = m_modulator->currentPayload();
        QString error;
        bool ok = false;
        const bool viewed = payload.withStorageView([&](const short *words, quint64 count) {
            ok = Corvane::writeIqWavFile(filePath, words, qint64(count), m_modulator->sampleRate(),
                                         m_modulator->saveProfileJson(), &error);
            return true;
        });
        if (viewed) {
            reportSaved(Corvane::withWavSuffix(filePath), ok,
                        error.isEmpty() ? tr("Failed to export waveform data.") : error);
            return ok;
        }
    }

    DigitalFullExportRequest request = buildFullExportRequest(filePath);
    // Refused before anything is reserved or generated: no WAV file could hold it, or
    // the library would not make it.
    QString refusal;
    // An estimate of 0, from a profile without a fit, passes both checks here. The worker then
    // reports the missing sample rate.
    if (!Corvane::fitsWavFile(quint64(std::max<qint64>(request.estimatedBytes, 0)), request.profileJson))
        refusal = tooLargeForWav();
    else
        refusal = libraryLimitText(request.profile, request.sampleRate);
    if (!refusal.isEmpty()) {
        qDebug() << "[Digital Save IQ] full export refused, estimatedSize ="
                 << Utils::humanReadableSize(double(request.estimatedBytes)) << refusal;
        reportSaved(request.filePath, false, refusal);
        return false;
    }
    // Set before the worker starts and cleared only in onFullExportFinished, so it also stays set
    // while a canceled export is still coming to its end.
    m_exportRunning = true;
    m_expectedExportMs = expectedExportMs(request.estimatedBytes);
    m_exportTimer.restart();
    m_exportCancel = request.cancel;
    showExportProgress(request);
    m_progressTimer->start();
    const SignalObjectFactory factory = m_factory;
    // The worker gets copies of the request and the factory and uses no member of the page. A
    // failure caught there becomes a result that still carries the file's path, so the report can
    // name the file.
    m_exportWatcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [request, factory] {
        return Utils::catchingFailure([&] { return runFullExport(request, factory); }, [&request](const QString &why) {
            DigitalFullExportResult failed;
            failed.filePath = request.filePath;
            failed.error = why;
            return failed;
        });
    }));
    return true;
}

void DigitalModulation::showExportProgress(const DigitalFullExportRequest &request)
{
    const QString label = tr("Generating full waveform for export...\nExpected size: %1\nThis may take a while.")
                                  .arg(Utils::humanReadableSize(double(request.estimatedBytes)));
    if (m_progressDialog) {
        m_progressDialog->setLabelText(label);
        m_progressDialog->raise();
        m_progressDialog->activateWindow();
        return;
    }
    auto *dialog = new QProgressDialog(dialogParent());
    dialog->setObjectName(QStringLiteral("digitalSaveIqProgressDialog"));
    dialog->setWindowTitle(tr("Save IQ Data"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowFlag(Qt::FramelessWindowHint, true);
    dialog->setWindowFlag(Qt::WindowCloseButtonHint, false);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // A long export can be given up; it stops before the next piece of the file.
    dialog->setCancelButtonText(tr("Cancel"));
    dialog->setRange(0, 100);
    dialog->setValue(0);
    // By default the dialog resets and hides itself at its maximum. With both off, closing it is
    // left to onFullExportFinished.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    // Without this the dialog would wait for its default delay before it shows by itself.
    dialog->setMinimumDuration(0);
    dialog->setMinimumWidth(500);
    dialog->setLabelText(label);
    connect(dialog, &QProgressDialog::canceled, this, &DigitalModulation::cancelExport);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    m_progressDialog = dialog;
}

void DigitalModulation::cancelExport()
{
    if (!m_exportRunning || !m_exportCancel)
        return;
    // Only asks for the end. The export counts as running until the worker has returned, so the
    // label changes and the state does not.
    m_exportCancel->store(true);
    if (m_progressDialog)
        m_progressDialog->setLabelText(tr("Canceling the export..."));
}

void DigitalModulation::onExportProgressTick()
{
    if (!m_progressDialog) {
        m_progressTimer->stop();
        return;
    }
    const int p = exportProgress(m_expectedExportMs, m_exportTimer.elapsed());
    // The bar moves forward only.
    if (p > m_progressDialog->value())
        m_progressDialog->setValue(p);
}

void DigitalModulation::onFullExportFinished()
{
    m_progressTimer->stop();
    // A future that ended without a result is read as a default-made one, so the code below need
    // not tell the two cases apart.
    const DigitalFullExportResult result = m_exportWatcher.future().resultCount() > 0
                                               ? m_exportWatcher.future().resultAt(0)
                                               : DigitalFullExportResult();
    // Cleared before the dialog closes and the outcome is reported, so a save asked for from then
    // on starts an export of its own.
    m_exportRunning = false;
    m_exportCancel.reset();
    if (QProgressDialog *dialog = m_progressDialog.data()) {
        dialog->setValue(100);
        dialog->close();
        dialog->deleteLater();
        m_progressDialog = nullptr;
    }
    qDebug() << "[Digital Save IQ] full export finished, success =" << result.success
             << "estimatedSize =" << Utils::humanReadableSize(double(result.estimatedSize))
             << "writtenBytes =" << Utils::humanReadableSize(double(result.writtenBytes))
             << "elapsedMs =" << result.elapsedMs;
    // A canceled export is not reported: the user asked for it, and it is no failure.
    if (!result.canceled)
        reportSaved(result.filePath, result.success,
                    result.error.isEmpty() ? tr("Failed to export the full waveform.") : result.error);
}

// Saved or not, the page reports it as every kind's Save IQ Data does, naming the file.
void DigitalModulation::reportSaved(const QString &filePath, bool saved, const QString &reason)
{
    if (DigitalPanel *panel = digitalPanel())
        panel->reportSavedData(filePath, saved, saved ? QString() : reason);
}

// Runs on the pool thread and takes its settings from its arguments. The checks go before the
// costly steps, and those saveData made are made again, so the function does not depend on its
// caller. Every way out passes through finish, which records the elapsed time.
DigitalFullExportResult DigitalModulation::runFullExport(const DigitalFullExportRequest &request,
                                                         const SignalObjectFactory &factory)
{
    DigitalFullExportResult result;
    result.filePath = request.filePath;
    result.estimatedSize = request.estimatedBytes;
    QElapsedTimer timer;
    timer.start();
    const auto canceled = [&request] { return request.cancel && request.cancel->load(); };
    const auto finish = [&] {
        result.elapsedMs = timer.elapsed();
        return result;
    };

    const DigitalModule::DigitalModParams params = DigitalModule::makeDigitalModParams(request.profile);
    if (!(request.sampleRate > 0)) {
        result.error = QObject::tr("Digital waveform sample rate is invalid.");
        return finish();
    }
    if (!Corvane::fitsWavFile(quint64(std::max<qint64>(request.estimatedBytes, 0)), request.profileJson)) {
        result.error = tooLargeForWav();
        return finish();
    }
    const QString limit = libraryLimitText(request.profile, request.sampleRate);
    if (!limit.isEmpty()) {
        result.error = limit;
        return finish();
    }
    // The last look at the flag before memory is reserved and the library is called. From there on
    // only the file writer sees it.
    if (canceled()) {
        result.canceled = true;
        result.error = Corvane::exportCanceledText();
        return finish();
    }
    QString reservationError;
    // Kept in a local until the function returns, so it covers the time in which the library's
    // words exist and are written out.
    const Core::PlaybackPayloadReservation reservation = Core::PlaybackPayloadReservation::acquire(
        quint64(std::max<qint64>(request.estimatedBytes, 0)), &reservationError);
    if (!reservation.isValid()) {
        result.error = reservationError;
        return finish();
    }
    // Checked before the shift below, because 2^31 does not fit in qint32.
    if (params.pn < 1 || params.pn > 30) {
        result.error = QObject::tr("Digital waveform symbol length is invalid.");
        return finish();
    }
    const qint32 symbols = qint32(1) << params.pn;

    {
        // Held from making the signal object to releasing it, as createSignalObject requires. The
        // file is written in between, because the words are the library's until the release, so
        // other users of the library wait for the whole export.
        Corvane::LibraryLock lock;
        const qint32 handle = factory ? factory() : -1;
        qint32 rc = -1;
        int16_t *words = nullptr;
        int32_t count = 0;
        // A negative handle, kNoIdentity included, skips the call. The return code then stays -1
        // and the failure branch reports it.
        if (handle >= 0) {
            const TalliskDigitalParams record = DigitalModule::libraryRecord(params);
            rc = GenerateDigitalModWaveform(handle, &record, request.sampleRate, symbols, &words, &count);
        }
        if (rc == 0 && words && count > 0) {
            QString writeError;
            if (Corvane::writeIqWavFile(request.filePath, words, count, request.sampleRate, request.profileJson,
                                        &writeError, request.cancel.get())) {
                result.success = true;
                // The count is in 16-bit words, two bytes each. The file's header and the stored
                // profile are not included.
                result.writtenBytes = 2 * qint64(count);
            } else {
                // The writer fails in the same way for a cancel and for a real error, so the flag
                // is read again to tell them apart.
                result.canceled = canceled();
                result.error = writeError;
            }
        } else {
            result.error = QObject::tr("Call GenerateDigitalModWaveform failed");
        }
        // Freed while the lock is still held, before another caller can enter the library.
        Corvane::releaseSignalObject(handle);
    }
    return finish();
}

} // namespace Analog
