#pragma once

#include "brisal_global.h"
#include "brisalloadjob.h"
#include "brisalprofile.h"

#include <core/txpipeline/iplaybackbusiness.h>

#include <QMutex>
#include <QPointer>

class BrisalPanel;

#include <array>

QT_BEGIN_NAMESPACE
template <typename T>
class QFutureWatcher;
QT_END_NAMESPACE

namespace PropertySystem {
class IProperty;
}

// Plays one WAV file of interleaved 16-bit I/Q samples from the plugin's data folder.
// The parameters live in the Brisal_* properties; every change, a new device or new
// capabilities make the waveform again in a background load, and only the newest
// load's result is kept. GUI thread; Core may call buildPlaybackExecutionContext,
// requestGenerateData and sampleRate from its own threads, which payloadMutex covers.
class BRISAL_EXPORT BrisalBusiness : public Core::IPlaybackBusiness
{
    Q_OBJECT

public:
    BrisalBusiness();
    ~BrisalBusiness() override;

    QString name() const override;
    QString fullName() const override;
    QString providerDebugName() const override;
    bool buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const override;
    QMap<QString, QVariant> getProfile() const override;
    // A profile with a value of a wrong type, not finite or out of range, or with a key
    // of no field, is refused as a whole and changes nothing.
    void setProfile(const QMap<QString, QVariant> &profile) override;
    Core::ProfileSchema profileSchema() const override;
    QString remoteEditorKind() const override;
    QJsonObject remoteEditorState() const override;
    QHash<QString, std::pair<double, double>> remoteEntryLimits() const override;
    QHash<QString, EntryPieces> remoteEntryPieces() const override;
    bool applyRemoteEditorAction(const QString &action, const QJsonObject &args, QString *error) override;

    // The data folder the browser shows: BrisalData, or filePath without that property.
    QString rootFolder() const;
    // The canonical path of an existing WAV file inside folder (also through links and
    // "..", which are resolved first); empty for anything else.
    static QString canonicalWavInside(const QString &folder, const QString &path);

    // The job body: reads, fits, scales and publishes one waveform. Any thread.
    static BrisalLoadResult loadWaveform(const BrisalLoadRequest &request);
    // The supported rate to use for a wanted rate; 0 when there is none.
    static double snapSampleRate(const Core::CurrentDeviceCapabilitySnapshot &snapshot, double rate);
    // In place: by percent, or with autoScale so that the peak magnitude becomes 32767.
    static void scaleIqSamples(qint16 *words, quint64 count, bool autoScale, double percent);

    QString filePath() const { return m_filePath; }
    QString loadedFilePath() const { return m_loadedFilePath; }
    bool loadInProgress() const { return m_loadInProgress; }
    QString loadError() const { return m_loadError; }
    bool iqsWavLoaded() const;
    Core::PlaybackPayload payload() const;
    Core::TxPowerMetrics powerMetrics() const;

    bool autoScale() const;
    double iQScale() const;
    quint64 samplesToUse() const;
    quint64 sampleOffset() const;
    quint64 samplesInFile() const;
    quint64 period() const;
    QString fileName() const;
    double signalLength() const;
    double periodLength() const;

public slots:
    void setFilePath(const QString &path);
    // A file the user picked: its own rate and the longest period that fits.
    void onFileSelected(const QString &filePath);
    void reset() override;
    void requestGenerateData() override;
    double sampleRate() const;

    void setSampleRate(double rate);
    void setAutoScale(bool enabled);
    void setIQScale(double scale);
    void setSamplesToUse(qulonglong samples);
    void setSampleOffset(qulonglong offset);
    void setPeriod(qulonglong period);

signals:
    void waveformLoaded(bool success, const QString &error);
    void loadedFileChanged(const QString &filePath);
    void signalLengthChanged(double length);
    void periodLengthChanged(double length);
    void sampleRateChanged(double rate);
    void autoScaleChanged(bool enabled);
    void iQScaleChanged(double scale);
    void samplesToUseChanged(qulonglong samples);
    void sampleOffsetChanged(qulonglong offset);
    void fileNameChanged(const QString &fileName);
    void periodChanged(qulonglong period);

protected:
    Core::Panel *createControlPanel() override;
    void applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot) override;

    // Starts a load of path; an empty path clears the loaded file.
    void startLoad(const QString &path, bool freshFile);
    // Writes a restored profile's values into the properties for a file of N samples.
    void applyProfileValues(const BrisalProfile &profile, quint64 samplesInFile);
    void applyProfileObject(const QJsonObject &object);

    struct ProbedFile
    {
        QString path;
        quint64 sampleCount = 0;
        double sampleRate = 0;
        bool iqs = false;
    };
    static ProbedFile probeFile(const QString &path);
    // The profile's file, accepted only inside root.
    static QString resolveProfileFile(const BrisalProfile &profile, const QString &root);

    // Set by a restored profile until the next successful load applies it.
    BrisalProfile m_pendingProfile;
    bool m_profileRestorePending = false;

private:
    enum Handle { SampleRateHandle, AutoScaleHandle, IQScaleHandle, SampleOffsetHandle, SamplesToUseHandle,
                  SamplesInFileHandle, FileNameHandle, PeriodHandle, DataFolderHandle, HandleCount };

    void onLoadFinished(QFutureWatcher<BrisalLoadResult> *watcher, const QString &path, quint64 generation,
                        bool freshFile);
    // Tells of a load that produced no waveform; a pending profile goes with it.
    void reportFailedLoad(const QString &path, const QString &error);
    Q_INVOKABLE void reloadIfPayloadMissing();
    // Drops the payload and what belongs to it; payloadMutex must be held.
    void discardPayloadLocked();
    // No file: no payload, no loaded path and every parameter at its default.
    void forgetFile();
    void refresh(bool lengths);
    quint64 capacityBytes() const;
    quint64 periodFit(quint64 wanted, quint64 capacity) const;
    static quint64 samplesToUseLimit(quint64 samplesInFile, quint64 offset, quint64 period);
    void setSamplesToUseMaximum(quint64 limit);
    void lowerSamplesToUse(quint64 limit);
    void write(Handle handle, const QVariant &value);
    QVariant read(Handle handle, const QVariant &fallback) const;
    quint64 readCount(Handle handle) const;

    std::array<QPointer<PropertySystem::IProperty>, HandleCount> m_properties;
    QPointer<BrisalPanel> m_panel;
    QString m_filePath;
    QString m_loadedFilePath;
    quint64 m_loadGeneration = 0;
    bool m_loadInProgress = false;
    QString m_loadError;

    mutable QMutex m_payloadMutex;
    // Guarded by m_payloadMutex:
    Core::PlaybackPayload m_payload;
    Core::TxPowerMetrics m_powerMetrics;
    double m_effectiveSampleRate = 0;
    quint64 m_deviceUid = 0;
    quint64 m_capabilityRevision = 0;
    QString m_resultError;
    bool m_loadRunning = false;
    mutable bool m_reloadRequested = false;
    // The waveforms loaded are for a request under way, chosen page or not, until taken.
    mutable bool m_loadForRequest = false;
    bool m_iqsWavLoaded = false;
};
