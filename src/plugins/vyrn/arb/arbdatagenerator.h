#pragma once

#include "arbprofile.h"

#include <core/txpipeline/devicecapabilities.h>
#include <core/txpipeline/playbackpayload.h>

#include <QJsonObject>
#include <QObject>
#include <QVector>

#include <condition_variable>
#include <functional>
#include <mutex>

QT_BEGIN_NAMESPACE
class QThread;
QT_END_NAMESPACE

namespace Arb {

// One section of a programmed file with its samples.
struct ArbSection
{
    quint32 id = 0;
    QVector<qint16> words; // I, Q, I, Q, ...
    quint32 repeatCount = 0;
    int hop = 0; // sections after a HOP record's section belong to the next hop
};

// Holds the state of the Playback mode and turns the chosen waveform file into what
// the instrument plays: one period of scaled samples of a WAV file, lengthened to the
// download minimum. Setters and getters run on the GUI thread; reading the file and
// building the payload run on the generator's own worker thread, where a newer
// request overtakes a running build, whose result is then dropped.
class VYRN_EXPORT ArbDataGenerator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY fileNameChanged)
    Q_PROPERTY(double sampleRate READ sampleRate WRITE setArbSampleRate NOTIFY sampleRateChanged)
    Q_PROPERTY(bool autoScale READ autoScale WRITE setAutoScale NOTIFY autoScaleChanged)
    Q_PROPERTY(double iQScale READ iQScale WRITE setIQScale NOTIFY iQScaleChanged)
    Q_PROPERTY(qulonglong sampleOffset READ sampleOffset WRITE setSampleOffset NOTIFY sampleOffsetChanged)
    Q_PROPERTY(qulonglong samplesToUse READ samplesToUse WRITE setSamplesToUse NOTIFY samplesToUseChanged)
    Q_PROPERTY(qulonglong period READ period WRITE setPeriod NOTIFY periodChanged)
    Q_PROPERTY(qulonglong samplesInFile READ samplesInFile NOTIFY samplesInFileChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool sampleOffsetEditable READ sampleOffsetEditable NOTIFY sampleOffsetEditableChanged)
    Q_PROPERTY(bool samplesToUseEditable READ samplesToUseEditable NOTIFY samplesToUseEditableChanged)
    Q_PROPERTY(bool periodEditable READ periodEditable NOTIFY periodEditableChanged)

public:
    explicit ArbDataGenerator(QObject *parent = nullptr);
    // Ends the worker and waits for it.
    ~ArbDataGenerator() override;

    QString fileName() const;
    double sampleRate() const;
    bool autoScale() const;
    double iQScale() const;
    qulonglong sampleOffset() const;
    qulonglong samplesToUse() const;
    qulonglong period() const;
    qulonglong samplesInFile() const;
    int status() const;
    // The three read one value: the file has a ".wav" name.
    bool sampleOffsetEditable() const;
    bool samplesToUseEditable() const;
    bool periodEditable() const;

    ArbFileMode arbFileMode() const;
    Core::PlaybackPayload playbackPayload() const;
    // Zero unless the status is 1.
    Core::TxPowerMetrics powerMetrics() const;
    QString errorText() const;
    QVector<ArbSection> loadedSections() const;
    Core::PlaybackCapabilities playbackCapabilities() const;

    ArbProfile currentProfile() const;
    QJsonObject profileJson() const;
    // A profile naming a file waits for usable capabilities when there are none yet.
    void applyProfileJson(const QJsonObject &json);
    void applyProfile(const ArbProfile &profile);
    void resetToDefaults();

    // Runs on the worker thread each time it has read a programmed file's sections,
    // before it stores them. Tests only; set it before choosing a file.
    void setSectionsReadHookForTesting(std::function<void()> hook) { m_sectionsReadHook = std::move(hook); }

signals:
    void fileNameChanged();
    void sampleRateChanged();
    void autoScaleChanged();
    void iQScaleChanged();
    void sampleOffsetChanged();
    void samplesToUseChanged();
    void periodChanged();
    void samplesInFileChanged();
    void statusChanged();
    void sampleOffsetEditableChanged();
    void samplesToUseEditableChanged();
    void periodEditableChanged();
    void arbFileModeChanged(Arb::ArbFileMode newMode);
    void fileRejectedByDeviceCapacity(qulonglong payloadBytes, qulonglong maxBytes);
    // A file was refused because its IQS block table or its programmed sections cannot
    // be read; reason is the reader's text. The previous file stays.
    void fileUnreadable(const QString &fileName, const QString &reason);
    void playbackParametersResetByDeviceCapacity();

public slots:
    void setFileName(const QString &fileName);
    void setArbSampleRate(double rate);
    void setAutoScale(bool flag);
    void setIQScale(double scale);
    void setSampleOffset(qulonglong offset);
    void setSamplesToUse(qulonglong count);
    void setPeriod(qulonglong period);
    void setPlaybackCapabilities(const Core::PlaybackCapabilities &capabilities);
    void preparePlaybackPayload();
    void rematerializePlaybackPayload();
    void discardPlaybackPayload();

private:
    void startWorker();
    void workerLoop();
    void requestBuild();
    // After a setter changed something: a build, or a note for the profile being applied.
    void changed();
    void dropPendingProfile();
    void emitEditableSignals();
    void clearFile();
    void chooseFile(const QString &name);
    // Releases the payload's words and empties it, with its metrics; mutex held.
    void dropPayloadLocked();
    quint64 sampleLimitLocked() const;
    bool wavNameLocked() const;

    // The settings as a profile; mutex held.
    ArbProfile profileLocked() const;
    static QString unplayableRateText();
    static Core::PlaybackPayload buildPayload(const ArbProfile &parameters, ArbFileMode mode,
                                              const Core::PlaybackCapabilities &capabilities,
                                              Core::TxPowerMetrics *metrics, QString *error);
    static QVector<ArbSection> readSections(const QString &fileName);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;

    QString m_fileName;
    double m_sampleRate = 5e7;
    bool m_autoScale = false;
    double m_iQScale = 100;
    quint64 m_sampleOffset = 0;
    quint64 m_samplesToUse = 0;
    quint64 m_period = 0;
    quint64 m_samplesInFile = 0;
    int m_status = 0;
    ArbFileMode m_mode = None;
    bool m_reload = false;
    bool m_buildRequested = false;
    bool m_building = false; // the worker is building
    bool m_quit = false;
    bool m_applyingProfile = false;
    bool m_changedWhileApplying = false;
    QVector<ArbSection> m_sections;
    Core::PlaybackPayload m_payload;
    Core::PlaybackCapabilities m_capabilities;
    quint64 m_capabilityRevision = 0;
    // Grows when a file is taken or a setting changes while a profile is applied.
    quint64 m_settingsGeneration = 0;
    quint64 m_fileDataBytes = 0;
    Core::TxPowerMetrics m_metrics;
    QString m_errorText;
    ArbProfile m_pendingProfile;
    bool m_hasPendingProfile = false;

    QThread *m_thread = nullptr;
    std::function<void()> m_sectionsReadHook;
};

} // namespace Arb
