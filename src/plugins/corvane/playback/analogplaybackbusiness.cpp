/*
 * Decides when an output mode's waveform has to be generated and packs the finished one for the TX
 * pipeline. Start-up, a shown panel and updated device parameters lead to a request, but only
 * while no waveform is ready and wantsWaveform() agrees. applyWaveformStatus() then records the
 * outcome, informs the panel and announces a changed execution context, which one of the two build
 * methods fills on demand. Beside this, trim requests are tracked by a running id, so that a newer
 * one replaces an older one.
 */
#include "analogplaybackbusiness.h"

#include "../device/deviceparamsmanager.h"

#include <core/businesses/panel.h>
#include <core/txpipeline/txapplytypes.h>
#include <core/txpipeline/txsessionservice.h>
#include <utils/unitformat.h>

#include <QDebug>

#include <cmath>

namespace Analog {

namespace {

// The most the runtime apply takes, in words; an even count.
constexpr qint64 kMaxRuntimeWords = 65536000;

// An even count keeps the I/Q pairs whole: 7 words become 6, and a single word becomes 0, which
// callers have to treat as a failure.
qint64 trimmedCount(qint64 count)
{
    const qint64 capped = std::min(count, kMaxRuntimeWords);
    return capped - capped % 2;
}

} // namespace

AnalogPlaybackBusiness::AnalogPlaybackBusiness()
{
    // Changed parameters make a waiting trim request out of date, unless the change comes from
    // that request's own setup.
    connect(this, &AnalogPlaybackBusiness::basicParamsChanged, this, &AnalogPlaybackBusiness::cancelPendingTrimRequest);
    // The library makes no signal object before the instrument's identity is known (at
    // start-up, after a reconnect): a waveform still missing is generated once it is.
    connect(DeviceUtils::DeviceParamsManager::instance(), &DeviceUtils::DeviceParamsManager::deviceParamsUpdated, this,
            [this] {
                if (!m_waveformReady && wantsWaveform())
                    requestGenerateData();
            });
}

AnalogPlaybackBusiness::~AnalogPlaybackBusiness() = default;

// A mode that has no words leaves this empty, and buildPlaybackExecutionContext() then turns to
// waveformIqFloat().
QVector<short> AnalogPlaybackBusiness::waveformIqWords() const
{
    return {};
}

Core::TxPowerMetrics AnalogPlaybackBusiness::waveformPowerMetrics() const
{
    return {};
}

// False comes back only for a null context. Other failures return true with a status text and
// without raising payloadReady, so callers must look at the context and not just at the return
// value.
bool AnalogPlaybackBusiness::buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context,
                                                           QString *error) const
{
    if (!resetExecutionContext(context, error))
        return false;
    const auto failWith = [context, error](const QString &text) { return reportContextStatus(context, error, text); };
    // A waveform still to come is no error: the context goes out without a payload and the error
    // text is emptied.
    if (!m_waveformReady) {
        if (error)
            error->clear();
        return true;
    }
    const double rate = waveformSampleRate();
    // Written as a negation so that a NaN rate is refused along with zero and negative ones.
    if (!(rate > 0))
        return failWith(tr("Sample rate is invalid"));

    QVector<short> words = waveformIqWords();
    Core::TxPowerMetrics metrics;
    if (!words.isEmpty()) {
        metrics = waveformPowerMetrics();
        const qint64 n = trimmedCount(words.size());
        const bool cut = n != words.size();
        words.resize(int(n));
        if (words.isEmpty())
            return failWith(tr("Waveform payload size is invalid after trimming"));
        // Metrics of the full waveform no longer fit once words were cut off, so they are computed
        // again from what is left.
        if (!metrics.valid || cut)
            metrics = calculateInterleavedIqPowerMetrics(words, 0);
    } else {
        const QVector<float> floats = waveformIqFloat();
        if (floats.isEmpty())
            return failWith(tr("Waveform payload is empty"));
        const qint64 n = trimmedCount(floats.size());
        if (n <= 0)
            return failWith(tr("Waveform payload size is invalid after trimming"));
        words.resize(int(n));
        // Cuts towards zero: 100.9 gives 100 and -100.9 gives -100. Nothing is scaled here, so the
        // floats must already lie within the range of a short.
        for (int i = 0; i < words.size(); ++i)
            words[i] = short(std::trunc(floats[i]));
        metrics = waveformPowerMetrics();
        if (!metrics.valid || n != floats.size())
            metrics = calculateInterleavedIqPowerMetrics(words, 0);
        if (n != floats.size())
            qWarning("[Analog %s] Playback payload trimmed from %d to %d words for runtime apply",
                     qPrintable(providerDebugName()), floats.size(), int(n));
    }

    // Set before the normalisation, so the metrics describe the waveform itself and not the words
    // prepared for download. They stay in the context even if that step fails.
    context->powerMetrics = metrics;
    QString normalizeError;
    if (!normalizePlaybackPayloadForDownload(words, rate, &normalizeError))
        return failWith(normalizeError);
    context->sampleRate = rate;
    context->payload = std::move(words);
    context->payloadReady = true;
    context->statusText.clear();
    if (error)
        error->clear();
    return true;
}

bool AnalogPlaybackBusiness::resetExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const
{
    if (!context) {
        if (error)
            *error = tr("Null playback execution context");
        return false;
    }
    *context = Core::TxProviderExecutionContext();
    // Set after the context was wiped, so the provider can be told apart on every later path,
    // including those that end without a payload.
    context->providerKind = providerKind();
    context->providerDebugName = providerDebugName();
    context->coreExecutable = true;
    return true;
}

bool AnalogPlaybackBusiness::reportContextStatus(Core::TxProviderExecutionContext *context, QString *error,
                                                 const QString &text)
{
    context->statusText = text;
    if (error)
        *error = text;
    return true;
}

bool AnalogPlaybackBusiness::buildPublishedWaveformContext(Core::TxProviderExecutionContext *context, QString *error,
                                                           const PublishedWaveform &waveform,
                                                           const QString &notReadyText,
                                                           const QString &exceedsText) const
{
    if (!resetExecutionContext(context, error))
        return false;
    if (!waveform.published) {
        if (error)
            error->clear();
        return true;
    }
    if (!(waveform.sampleRate > 0) || waveform.payload.isEmpty())
        return reportContextStatus(context, error, notReadyText);
    const Core::CurrentDeviceCapabilitySnapshot snapshot = deviceCapabilities();
    // The device may have changed since the waveform was made, so rate and size are held against
    // its present capabilities. Without a usable snapshot there is nothing to compare with and the
    // waveform goes through.
    if (snapshot.usable()) {
        const Core::PlaybackCapabilities &device = snapshot.capabilities.playback;
        // A word takes two bytes, so 1000 words need 2000. A payload that is too large is refused
        // here, not trimmed as in buildPlaybackExecutionContext().
        if (!device.sampleRates.contains(waveform.sampleRate)
            || 2 * waveform.payload.wordCount() > device.maxPayloadBytes)
            return reportContextStatus(context, error, exceedsText);
    }
    // Already at the download length: the pipeline takes it unchanged.
    context->sampleRate = waveform.sampleRate;
    context->payload = waveform.payload;
    context->powerMetrics = waveform.metrics;
    context->payloadReady = true;
    context->statusText.clear();
    if (error)
        error->clear();
    return true;
}

void AnalogPlaybackBusiness::startBusiness()
{
    if (!m_waveformReady && wantsWaveform())
        requestGenerateData();
}

// Active, shown, or the mode the output plays (its page may never have been shown).
bool AnalogPlaybackBusiness::wantsWaveform() const
{
    const Core::Panel *panel = existingControlPanel();
    const Core::Internal::TxSessionService *session = Core::Internal::TxSessionService::instance();
    // Panel and session may both be missing, in which case isActive() alone decides.
    return isActive() || (panel && panel->isVisible()) || (session && session->selectedBusiness() == this);
}

void AnalogPlaybackBusiness::beginTrimRequest(const TrimRequest &request, std::function<void()> setup)
{
    // fetch_add() returns the number before the increment, hence the + 1. The id equals the
    // counter until the next request begins, and that equality is what marks a request as the
    // latest.
    const quint64 id = m_requestCounter.fetch_add(1) + 1;
    m_pendingRequestId = id;
    m_requestCanceled.exchange(false);
    m_requestSampleRate = request.sampleRate;
    m_requestEstimatedSize = request.estimatedSize;
    m_requestParameterName = request.parameterName;
    m_requestNewValue = request.newValue;
    qDebug() << "[Trim] Request started, id:" << id << "sampleRate:" << request.sampleRate
             << "estimatedSize:" << Utils::humanReadableSize(double(request.estimatedSize));
    if (setup) {
        // The setup may change basic parameters, and their signal would cancel the request just
        // begun. While the flag is up, cancelPendingTrimRequest() returns at once, so it covers
        // only signals delivered before setup() returns.
        m_requestSetupRunning.exchange(true);
        setup();
        m_requestSetupRunning.exchange(false);
    }
}

bool AnalogPlaybackBusiness::hasPendingTrimRequest() const
{
    return !m_requestCanceled.load() && m_pendingRequestId != 0 && m_pendingRequestId == m_requestCounter.load();
}

void AnalogPlaybackBusiness::cancelPendingTrimRequest()
{
    if (m_requestSetupRunning.load() || m_requestCanceled.load() || m_pendingRequestId == 0
        || m_pendingRequestId != m_requestCounter.load())
        return;
    // The id is left alone: the flag by itself makes hasPendingTrimRequest() false until
    // beginTrimRequest() lowers it again.
    m_requestCanceled.exchange(true);
    qDebug() << "[Trim] Pending request canceled, id:" << m_pendingRequestId;
}

void AnalogPlaybackBusiness::applyWaveformStatus(bool ready, const QVector<short> &words)
{
    // Stored first, because updatePanelState() passes this flag on to the panel.
    m_waveformReady = ready;
    updatePanelState();
    if (ready && hasPendingTrimRequest()) {
        if (m_requestCanceled.load()) {
            qDebug() << "[Trim] Request was canceled, skipping trim";
        } else if (m_pendingRequestId == m_requestCounter.load()) {
            qDebug() << "[Trim] Data ready, proceeding with trim. DataSize:" << words.size()
                     << "SampleRate:" << m_requestSampleRate;
            // Zero stands for no request, so the next ready waveform does not answer this one a
            // second time.
            m_pendingRequestId = 0;
        } else {
            qDebug() << "[Trim] Request ID mismatch (newer request exists), skipping trim";
        }
    }
    // Sent for both outcomes, so listeners also learn that a waveform is no longer available.
    emit providerExecutionContextChanged();
}

void AnalogPlaybackBusiness::updatePanelState()
{
    updatePanelState(existingControlPanel());
}

void AnalogPlaybackBusiness::updatePanelState(Core::Panel *panel)
{
    // Without a panel there is nothing to show; connectPanel() brings one that arrives later up to
    // date.
    if (!panel)
        return;
    // The panel stays usable without a waveform, so settings can still be edited; only the data
    // status tells the two cases apart.
    panel->setEnabled(true);
    panel->onDataStatusChanged(m_waveformReady ? 1 : 0);
}

void AnalogPlaybackBusiness::connectPanel(Core::Panel *panel)
{
    updatePanelState(panel);
    connect(panel, &Core::Panel::widgetShowed, this, &AnalogPlaybackBusiness::onPanelShown);
}

void AnalogPlaybackBusiness::onPanelShown()
{
    updatePanelState();
    if (!m_waveformReady && wantsWaveform())
        requestGenerateData();
}

bool AnalogPlaybackBusiness::isRemoteMiniBarInteraction() const
{
    const Core::Panel *panel = existingControlPanel();
    // A property that was never set reads as an invalid QVariant, which toBool() turns into false,
    // so an unmarked panel counts as local use.
    return panel && panel->property("kestravaRemoteMiniBarInteraction").toBool();
}

} // namespace Analog
