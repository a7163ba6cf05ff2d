#pragma once

#include "../corvane_global.h"
#include "generationplan.h"

#include <core/txpipeline/iplaybackbusiness.h>

#include <QString>
#include <QVector>

#include <atomic>
#include <functional>

namespace Analog {

// Base of the plugin's playback businesses: a default execution context built from the
// waveform accessors, the bookkeeping of trim requests (a regeneration whose waveform
// the device's memory will cut), the waveform-ready flag and the panel's wiring.
// GUI thread only; the request counter and flags are atomic because the checks run
// re-entrantly from signal handlers.
class CORVANE_EXPORT AnalogPlaybackBusiness : public Core::IPlaybackBusiness
{
    Q_OBJECT

public:
    struct TrimRequest
    {
        double sampleRate = 0;
        qint64 estimatedSize = 0;
        QString parameterName;
        QString newValue;
    };

    AnalogPlaybackBusiness();
    ~AnalogPlaybackBusiness() override;

    bool buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const override;

    // Starts a request that replaces any earlier one; a parameter change that `setup`
    // makes does not cancel it.
    void beginTrimRequest(const TrimRequest &request, std::function<void()> setup);
    // Takes over the modulator's status and announces the new execution context.
    void applyWaveformStatus(bool ready, const QVector<short> &words);
    bool isWaveformReady() const { return m_waveformReady; }
    bool hasPendingTrimRequest() const;
    // Set on the panel while the minibar bridge applies a change from the minibar.
    bool isRemoteMiniBarInteraction() const;

signals:
    // A parameter that changes the waveform changed.
    void basicParamsChanged();

public slots:
    void cancelPendingTrimRequest();

protected:
    void startBusiness() override;
    // Called by each kind's createControlPanel() with the panel it made.
    void connectPanel(Core::Panel *panel);
    // The start of every kind's execution context: false with its text for a null
    // context, else the context reset for this playback provider.
    bool resetExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const;
    // A context without payload that says why: the text goes to the context and the error.
    static bool reportContextStatus(Core::TxProviderExecutionContext *context, QString *error, const QString &text);

    // A modulator's published waveform (already at its download length) as the kind
    // reads it for the execution context.
    struct PublishedWaveform
    {
        bool published = false; // status 1
        double sampleRate = 0;
        Core::PlaybackPayload payload;
        Core::TxPowerMetrics metrics;
    };
    // What a modulator with status(), sampleRate(), currentPayload() and powerMetrics()
    // has published; nothing without a modulator.
    template <class Modulator>
    static PublishedWaveform publishedWaveformOf(const Modulator *modulator)
    {
        PublishedWaveform waveform;
        waveform.published = modulator && modulator->status() == 1;
        if (waveform.published) {
            waveform.sampleRate = modulator->sampleRate();
            waveform.payload = modulator->currentPayload();
            waveform.metrics = modulator->powerMetrics();
        }
        return waveform;
    }
    // The context of a modulator's waveform: nothing and no text while none is
    // published; otherwise the payload when the device at hand can play it, else
    // notReadyText (no rate or words) or exceedsText (rate or size beyond the device).
    bool buildPublishedWaveformContext(Core::TxProviderExecutionContext *context, QString *error,
                                       const PublishedWaveform &waveform, const QString &notReadyText,
                                       const QString &exceedsText) const;
    void updatePanelState();
    void updatePanelState(Core::Panel *panel);

protected slots:
    virtual QVector<float> waveformIqFloat() const = 0;
    virtual QVector<short> waveformIqWords() const;
    virtual Core::TxPowerMetrics waveformPowerMetrics() const;
    virtual double waveformSampleRate() const = 0;

private slots:
    void onPanelShown();

private:
    bool wantsWaveform() const;

    std::atomic<quint64> m_requestCounter{0};
    quint64 m_pendingRequestId = 0;
    std::atomic<bool> m_requestCanceled{false};
    std::atomic<bool> m_requestSetupRunning{false};
    double m_requestSampleRate = 0;
    qint64 m_requestEstimatedSize = 0;
    QString m_requestParameterName;
    QString m_requestNewValue;
    bool m_waveformReady = false;
};

} // namespace Analog
