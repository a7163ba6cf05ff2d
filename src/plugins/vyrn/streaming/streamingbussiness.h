#pragma once

#include "../vyrn_global.h"
#include "streamingdatagenerator.h"

#include <core/businesses/ibusiness.h>
#include <core/txpipeline/txapplytypes.h>

#include <QPointer>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

QT_BEGIN_NAMESPACE
class QThread;
QT_END_NAMESPACE

namespace PropertySystem {
class IProperty;
}

class StreamingPanel;

namespace VYRN {

// Where the endless loop over the list stands, in percent of the list, when the stream
// started at startUs and it is now nowUs (microseconds); 100 for a list of at most one second.
VYRN_EXPORT double streamingPlaybackPosition(quint64 totalSamples, double sampleRate, qint64 startUs, qint64 nowUs);

} // namespace VYRN

// The output mode "Streaming": while active, the device's TX channel runs in stream mode
// and the samples of a list of WAV files go to it in real time, repeated without end. A
// worker thread of its own sends what the reader queues, only under a stream configured
// for a request the session handed over; it configures the device only for such a request,
// through the device I/O queue, and an edit of the rate reaches the device only as one.
class VYRN_EXPORT StreamingBussiness : public Core::IBusiness
{
    Q_OBJECT

public:
    StreamingBussiness();
    // Returns once the worker has left any device call and ended.
    ~StreamingBussiness() override;

    QString name() const override;
    QString fullName() const override;
    Core::BasebandProviderKind providerKind() const override;
    Core::BasebandProviderCapabilities providerCapabilities() const override;
    // The rate the stream is to play at (the page's), so a rate edit is a request of its own.
    bool buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const override;
    void setBridgedApplyRequest(const Core::TxApplyRequest &request) override;
    bool reportsBridgedApply() const override { return true; }
    // Ends the stream with a message naming the refusal.
    void bridgedApplyRefused(const QString &error, OutputLeft left) override;
    void showTakenRequest(const Core::TxApplyRequest &request) override;
    void reset() override;
    bool singleTriggerEnabled() const override;
    QMap<QString, QVariant> getProfile() const override;
    void setProfile(const QMap<QString, QVariant> &profile) override;
    // For stored profiles: FileList (file names), IQScale and SampleRate (finite
    // numbers), nothing else. Remote edits are checked field by field below.
    Core::ProfileSchema profileSchema() const override;
    bool endThreadsBeforeDeletion() override;
    bool applyRemoteEditorAction(const QString &action, const QJsonObject &payload, QString *error) override;

    VYRN::StreamingDataGenerator *generator() const { return m_generator; }
    QSet<QString> pendingTemporaryFiles() const { return m_pendingTempFiles; }
    // Tests only: the worker calls hook each time it wakes, in no device call and not
    // holding the business's lock, as a worker that is slow to be scheduled. Inline, so
    // the shipped plugin exports no such entry.
    void setWakeHookForTesting(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wakeHookForTesting = std::move(hook);
    }

signals:
    void playbackPosChanged(double pos);
    void stopFinished();

public slots:
    void workerLoop();
    void onFileListEditingFinished();
    void onIQScaleEditingFinished();
    void onSampleRateEditingFinished();
    void onRequestDeleteTempFiles(const QStringList &files);
    void onFilesReleased();

protected:
    Core::Panel *createControlPanel() override;
    void startBusiness() override;
    // Asks the worker to stop sending and returns; the stop finishes (stopFinished) when
    // the worker has left its device call. A device dropped meanwhile stays alive until
    // that call ends (its lease).
    void stopBusiness() override;

private:
    struct PositionTracker
    {
        bool started = false;
        qint64 startUs = 0;
        qint64 lastReportUs = 0;
        double sampleRate = 0;
        quint64 totalSamples = 0;
    };

    void sendRequest(const DeviceDataRequest &request);
    // Up to 50 ms, until a configuration is asked for or the stream stops.
    void waitForConfiguration();
    // runsAgain: refused, the stream that ran runs again as it was (its samples go on).
    bool configureDevice(QString *error, bool *runsAgain);
    // A request that changes only the clock output of the stream configured: its record goes
    // alone on the device I/O thread, the samples flowing on. False when it is not such a
    // request.
    bool sendClockOutputAlone(const Core::TxApplyRequest &request);
    void requestReconfiguration();
    // A configuration at `refused` was refused and the instrument plays another rate: the
    // page and the reader go back to the rate that plays (GUI thread; an edit made since
    // stays).
    void followRatePlaying(double refused);
    void wakeWorker();
    // Ends the running stream from any thread: nothing more is sent, the user reads
    // message and the page shows streaming off, until the stream is started again.
    void endStream(const QString &message);
    // What ends a stream whose reading or sending stopped on a failure.
    static QString failureMessage(const QString &why);
    // The stream's end at a lost link; where the output may have been on, it says, as every
    // page does, that the instrument may still transmit.
    static QString lossMessage();
    // Tells the user, once per stream, why it ended (the message endStream kept).
    void reportStreamEnd();
    void finishStop();
    void onStreamEnded();
    void onCurrentDeviceLost();
    static qint64 nowUs();

    std::mutex m_mutex;
    std::condition_variable m_wake;     // the worker: flags changed
    bool m_configurationPending = false;
    // The request the stream was last configured for whole; none while another is owed.
    std::optional<Core::TxApplyRequest> m_configured;
    bool m_running = false;
    bool m_quitRequested = false;
    bool m_workerBusy = false; // the worker may be inside a device call
    bool m_stopPending = false; // stopBusiness waits for the worker to go idle
    std::function<void()> m_wakeHookForTesting;
    QString m_endMessage; // set once the stream has ended on its own
    bool m_endReported = false;
    // An edit of the samples (files, scale): the position starts again at the next send.
    std::atomic<bool> m_samplesEdited{false};
    int m_underruns = 0;             // worker thread: blocks not delivered in this stream
    int m_consecutiveUndelivered = 0; // worker thread
    std::atomic<int> m_senderLoopIdle{0};
    QThread *m_worker = nullptr;
    PositionTracker m_position; // worker thread
    QPointer<StreamingPanel> m_panel;
    std::shared_ptr<std::atomic<quint64>> m_totalSamples;
    VYRN::StreamingDataGenerator *m_generator = nullptr;
    QPointer<PropertySystem::IProperty> m_fileListProperty;
    QPointer<PropertySystem::IProperty> m_iqScaleProperty;
    QPointer<PropertySystem::IProperty> m_sampleRateProperty;
    QSet<QString> m_pendingTempFiles;
};
