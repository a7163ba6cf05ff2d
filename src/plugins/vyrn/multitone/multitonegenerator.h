#pragma once

#include "multitonesynthesis.h"

#include <core/txpipeline/txapplytypes.h>

#include <QJsonObject>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>

QT_BEGIN_NAMESPACE
class QThread;
QT_END_NAMESPACE

namespace MultitoneModule {

// Holds the normalised multitone settings and the plan, and synthesises the period on
// its own worker thread whenever a regeneration is requested. A newer request
// supersedes the running synthesis, which stops within one polling interval; only the
// newest result is published.
class VYRN_EXPORT MultitoneGenerator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int phaseMode READ phaseMode WRITE setPhaseMode NOTIFY phaseModeChanged)
    Q_PROPERTY(double fixedPhaseOffset READ fixedPhaseOffset WRITE setFixedPhaseOffset NOTIFY fixedPhaseOffsetChanged)
    Q_PROPERTY(uint seed READ seed WRITE setSeed NOTIFY seedChanged)
    Q_PROPERTY(double notchWidth READ notchWidth WRITE setNotchWidth NOTIFY notchWidthChanged)
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(double freqSpacing READ freqSpacing WRITE setFreqSpacing NOTIFY freqSpacingChanged)
    Q_PROPERTY(bool discreteKeepToneMode READ discreteKeepToneMode WRITE setDiscreteKeepToneMode
                       NOTIFY discreteKeepToneModeChanged)
    Q_PROPERTY(QStringList enabledToneIndices READ enabledToneIndices WRITE setEnabledToneIndices
                       NOTIFY enabledToneIndicesChanged)
    Q_PROPERTY(double sampleRate READ sampleRate NOTIFY resultChanged)
    Q_PROPERTY(qulonglong sampleCount READ sampleCount NOTIFY resultChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    explicit MultitoneGenerator(QObject *parent = nullptr);
    // Supersedes a synthesis under way and joins the worker.
    ~MultitoneGenerator() override;

    int phaseMode() const;
    double fixedPhaseOffset() const;
    uint seed() const;
    double notchWidth() const;
    int count() const;
    double freqSpacing() const;
    bool discreteKeepToneMode() const;
    bool evenCountCenterToneMask() const;
    QStringList enabledToneIndices() const;
    double sampleRate() const;
    qulonglong sampleCount() const;
    int status() const;
    QString lastError() const;

    MultitoneGeneratorProfile profile() const;
    // Normalises and stores the settings, announcing each changed field; true on a change.
    bool applyProfile(const MultitoneGeneratorProfile &profile);
    void resetToDefaults();
    QJsonObject profileJson() const;
    void setProfileJson(const QJsonObject &json);

    QVector<CandidateToneView> candidateTones() const;
    MultitonePlan plan() const;
    // Before init() the plan is only kept; afterwards each plan starts a synthesis.
    void setPlan(const MultitonePlan &plan);
    // A synthesis of the current settings and plan; the first request starts the worker.
    void requestRegeneration();

    // The published period while status is 1, else empty (metrics all zero).
    Core::PlaybackPayload payload() const;
    Core::TxPowerMetrics powerMetrics() const;
    MultitoneSummary summary() const;
    MultitoneSpectrum spectrum() const;

    // One synthesis of the current settings and plan on the calling thread; nothing is published.
    MultitoneResult generateNow(QString *error) const;

signals:
    void phaseModeChanged();
    void fixedPhaseOffsetChanged();
    void seedChanged();
    void notchWidthChanged();
    void countChanged();
    void freqSpacingChanged();
    void discreteKeepToneModeChanged();
    void evenCountCenterToneMaskChanged();
    void enabledToneIndicesChanged();
    void resultChanged();
    void spectrumDataChanged();
    void statusChanged();
    void lastErrorChanged();

public slots:
    void setPhaseMode(int mode);
    void setFixedPhaseOffset(double offset);
    void setSeed(uint seed);
    void setNotchWidth(double width);
    void setCount(int count);
    void setFreqSpacing(double spacing);
    void setDiscreteKeepToneMode(bool on);
    void setEvenCountCenterToneMask(bool enabled);
    void setEnabledToneIndices(const QStringList &indices);
    // The first need of the period (its page shown, the output asking): the plan kept so
    // far is synthesised. Later calls do nothing.
    void init();

private:
    void ensureThread();
    void startWorker();
    void workerLoop();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<quint64> m_generation{0};
    MultitoneGeneratorProfile m_settings;
    MultitonePlan m_plan;
    MultitoneSummary m_summary;
    Core::PlaybackPayload m_payload;
    Core::TxPowerMetrics m_metrics;
    MultitoneSpectrum m_spectrum;
    QString m_lastError;
    int m_status = 0;
    bool m_dirty = false;
    bool m_quit = false;
    // GUI thread only: no synthesis was asked for yet, and whether a plan waits for it.
    bool m_initPending = true;
    bool m_planKept = false;
    QThread *m_thread = nullptr;
};

} // namespace MultitoneModule
