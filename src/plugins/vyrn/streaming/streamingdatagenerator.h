#pragma once

#include "../vyrn_global.h"

#include <utils/wavfile.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

QT_BEGIN_NAMESPACE
class QFile;
class QThread;
QT_END_NAMESPACE

// One block of real-time stream data: interleaved little-endian int16 I, Q words, four
// bytes per complex sample. Copies share the array.
struct DeviceDataRequest
{
    QSharedPointer<QByteArray> data;
    double sampleRate = 0;
};
Q_DECLARE_METATYPE(DeviceDataRequest)

// The streaming settings as one record.
class VYRN_EXPORT StreamingWidgetProfile
{
    Q_GADGET
    Q_PROPERTY(QStringList FileList MEMBER FileList)
    Q_PROPERTY(double IQScale MEMBER IQScale)
    Q_PROPERTY(double SampleRate MEMBER SampleRate)

public:
    QStringList FileList;
    double IQScale = 100.0;      // percent
    double SampleRate = 50000000.0; // Hz
};
Q_DECLARE_METATYPE(QSharedPointer<StreamingWidgetProfile>)
Q_DECLARE_METATYPE(QSharedPointer<const StreamingWidgetProfile>)

namespace VYRN {

namespace Streaming {

// Bytes of every chunk request, and the size below which the whole list is replayed
// from one cached array.
inline constexpr qint64 ChunkBytes = 8000000;

enum class StreamSourceKind { PlainWav = 0, IqsWav = 1 };

struct StreamSegment
{
    quint64 offset = 0; // byte position in the file
    quint64 bytes = 0;  // a non-zero multiple of 4
};

struct StreamSource
{
    StreamSourceKind kind = StreamSourceKind::PlainWav;
    QString path;
    QSharedPointer<QFile> file;
    QVector<StreamSegment> segments;
    Utils::IqsWavInfo iqs; // IqsWav only
    double gain = 1.0;
    quint64 totalBytes = 0;
};

struct StreamCursor
{
    int sourceIndex = 0;
    int segmentIndex = 0;
    qint64 offset = 0;
};

// The usable files of the list, in order, each opened for reading; the IQS autoscale
// gain is set on every IQS source. Why each other file cannot be streamed goes to
// unreadable, in words, when given.
VYRN_EXPORT QVector<StreamSource> openStreamSources(const QStringList &files, QStringList *unreadable = nullptr);
// 32767 over the peak magnitude that the IQS block tables point at; 1.0 when none is usable.
VYRN_EXPORT double iqsAutoscaleGain(const QVector<StreamSource> &sources);
// Multiplies bytes / 2 int16 words by gain, saturating at the int16 range and truncating
// toward zero; nothing for a gain of exactly 1.0.
VYRN_EXPORT void scaleSamples(qint16 *words, qint64 bytes, double gain);
// The gain a block read from this source gets at the given I/Q scale (percent).
VYRN_EXPORT double sourceGain(const StreamSource &source, double iqScale);
// Fills bytes bytes from the cursor on, scaled, wrapping from the last file to the first.
// A file that can no longer be read fails the whole read and is named in unreadable.
VYRN_EXPORT bool readStreamData(const QVector<StreamSource> &sources, StreamCursor *cursor, char *destination,
                                qint64 bytes, double iqScale, QString *unreadable = nullptr);
VYRN_EXPORT void advanceStreamCursor(const QVector<StreamSource> &sources, StreamCursor *cursor);
// The whole list, scaled, repeated to the smallest whole number of passes of at least
// threshold bytes; null when the list is larger than threshold or cannot be read.
VYRN_EXPORT QSharedPointer<QByteArray> buildReplayCache(const QVector<StreamSource> &sources, qint64 threshold,
                                                        double iqScale);

} // namespace Streaming

// The bounded hand-off between the file reader (producer) and the thread that sends
// to the device (consumer): at most Capacity requests wait.
class VYRN_EXPORT DataSender : public QObject
{
    Q_OBJECT

public:
    using SendCallback = std::function<void(const DeviceDataRequest &)>;
    static constexpr int Capacity = 10;

    explicit DataSender(QObject *parent = nullptr);

    void setSendCallback(const SendCallback &callback);
    int queuedCount() const;
    bool isAccepting() const;
    // Lets a consumer that waits in processRequests() return once, so it can look at
    // its own state; a consumer that is not waiting returns at its next call.
    void wakeConsumer();

public slots:
    // Blocks while accepting and full; drops the request (and the queue) when not accepting.
    void enqueueRequest(const DeviceDataRequest &request);
    // Hands at most one request to the callback on the calling thread. Waits for a
    // request, or for an interruption or wake-up, which return without sending.
    void processRequests();
    void interruptProcessing();
    void restartProcessing();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    QList<DeviceDataRequest> m_queue;
    bool m_accepting = false;
    bool m_wakePending = false;
    SendCallback m_callback;
};

// Reads the listed WAV files on a thread of its own and queues their samples, scaled,
// in blocks for the sender, repeating the list until told to stop or to read its
// settings again.
class VYRN_EXPORT StreamingDataGenerator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList fileList READ fileList WRITE setFileList NOTIFY fileListChanged)
    Q_PROPERTY(double iqScale READ iqScale WRITE setIqScale NOTIFY iqScaleChanged)
    Q_PROPERTY(double sampleRate READ sampleRate WRITE setSampleRate NOTIFY sampleRateChanged)

public:
    explicit StreamingDataGenerator(QObject *parent = nullptr);
    ~StreamingDataGenerator() override;

    QStringList fileList() const;
    double iqScale() const;
    double sampleRate() const;
    void setFileList(const QStringList &files);
    void setIqScale(double scale);
    void setSampleRate(double rate);

    StreamingWidgetProfile currentProfile() const;
    void setSendCallback(const DataSender::SendCallback &callback);
    DataSender *sender() const { return m_sender; }

    Q_INVOKABLE void setEnabled(bool enabled);
    Q_INVOKABLE bool isEnabled() const { return m_enabled.load(); }
    Q_INVOKABLE void interrupt();
    // Ends the reading thread for good; a consumer waiting for data is released.
    Q_INVOKABLE void stop();
    Q_INVOKABLE QJsonObject saveSettings() const;
    Q_INVOKABLE void restoreSettings(const QJsonObject &settings);
    Q_INVOKABLE void resetSettings();

signals:
    void fileListChanged();
    void iqScaleChanged();
    void sampleRateChanged();
    // The reading thread closed every file of its cycle.
    void filesReleased();
    // A listed file could no longer be read (cut or replaced while in play); the cycle
    // ended with it. Emitted from the reading thread.
    void sourceUnreadable(const QString &path);
    // Reading stopped on a failure (why: memory that could not be had, say); the cycle
    // ended with it. Emitted from the reading thread.
    void readingFailed(const QString &why);

public slots:
    void processRequests();

private:
    template <typename T>
    void store(T *member, const T &value, void (StreamingDataGenerator::*changed)());
    void applyProfile(const StreamingWidgetProfile &profile);
    void dataGeneratingLoop();
    void produce(const QStringList &files, double iqScale, double sampleRate);
    bool keepProducing();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QStringList m_fileList;
    double m_iqScale = 100.0;
    double m_sampleRate = 50000000.0;
    std::atomic<bool> m_enabled{false};
    bool m_stopRequested = false;
    bool m_interruptRequested = false;
    bool m_restoring = false;
    DataSender *m_sender = nullptr;
    QThread *m_thread = nullptr;
};

} // namespace VYRN
