/*
 * Turns a list of WAV files into an endless run of scaled 16-bit sample chunks for a consumer on
 * another thread. The reader thread sleeps in dataGeneratingLoop until a flag is raised, copies
 * the settings and runs produce, which opens the files and feeds the bounded queue of DataSender.
 * The consumer calls processRequests again and again, and each call hands at most one chunk to the
 * send callback. Settings and flags are shared under the generator's mutex, while the queue has a
 * mutex of its own. A changed setting is not patched into a running cycle: the cycle ends, the
 * queue is emptied, and a new one starts at the top of the list.
 */
#include "streamingdatagenerator.h"

#include <core/businesses/profileserializer.h>
#include <utils/failuretext.h>
#include <utils/fileutils.h>
#include <utils/wavheader.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QThread>
#include <QtEndian>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace VYRN {
namespace Streaming {

namespace {

// Even, so no word is split between two pieces.
constexpr qint64 ScalePieceBytes = 256 * 1024;

// Reads exactly n bytes, or fails.
bool readFully(QFile *file, char *destination, qint64 n)
{
    // QFile::read may deliver less than asked, so it is repeated. End of file (0) and an error
    // (-1) both count as failure, and destination may then be partly filled.
    qint64 done = 0;
    while (done < n) {
        const qint64 got = file->read(destination + done, n - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// The block must hold at least one 4-byte I/Q sample and its peak sample must lie inside it. With
// 8 bytes, peak index 1 passes (4 + 4 = 8) and index 2 does not (12). The 64-bit product keeps a
// large index from wrapping into range.
bool usableBlock(const Utils::IqsBlock &block)
{
    return block.byteLength >= 4 && quint64(block.peakSampleIndex) * 4 + 4 <= block.byteLength;
}

// The magnitude of the block's peak sample as the file holds it; negative when unreadable.
double peakMagnitude(const StreamSource &source, const Utils::IqsBlock &block)
{
    // Blocks start at fixed strides whatever their used length. With stride 1000, block 2 and peak
    // sample 5, the sample lies 2020 bytes into the data.
    const quint64 position = source.iqs.dataOffset + quint64(source.iqs.blockStride) * block.index
                           + quint64(block.peakSampleIndex) * 4;
    // seek takes a signed offset, so a position beyond its range has to be refused before the
    // cast.
    if (position > quint64(std::numeric_limits<qint64>::max()) || !source.file->seek(qint64(position)))
        return -1;
    char sample[4];
    if (!readFully(source.file.data(), sample, 4))
        return -1;
    const double i = qFromLittleEndian<qint16>(sample);
    const double q = qFromLittleEndian<qint16>(sample + 2);
    return std::sqrt(i * i + q * q);
}

// Truncating to 32 bits and then saturating to 16 gives what clamping the product first
// gives, as long as the product fits 32 bits: it does for |gain| < 65536. Branch-free and
// in blocks of a fixed length, so the compiler vectorises it; where the processor has
// wider vectors a copy built for them is taken.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
__attribute__((target_clones("avx2", "default")))
#endif
#endif
void scaleWordsBounded(qint16 *words, qint64 count, double gain)
{
    // The callers' bound on gain is what makes the qint32 cast defined: -32768 * 65535 is
    // -2147450880, which still fits. The cast drops the fraction toward zero, as the slow loop in
    // scaleSamples does.
    const auto scaleOne = [gain](qint16 word) {
        return qint16(qBound<qint32>(-32768, qint32(double(word) * gain), 32767));
    };
    constexpr qint64 Lanes = 16;
    qint64 i = 0;
    for (; i + Lanes <= count; i += Lanes)
        for (qint64 k = 0; k < Lanes; ++k)
            words[i + k] = scaleOne(words[i + k]);
    // The up to 15 words left over after the last full group of 16.
    for (; i < count; ++i)
        words[i] = scaleOne(words[i]);
}

} // namespace

// Opens the files in list order and keeps them open for as long as the returned sources live. A
// file that cannot be used is skipped with a reason appended to unreadable, so the result may be
// shorter than the list, or empty. A path listed twice yields two sources, each with a file
// position of its own.
QVector<StreamSource> openStreamSources(const QStringList &files, QStringList *unreadable)
{
    QVector<StreamSource> sources;
    for (const QString &path : files) {
        StreamSource source;
        source.path = path;
        Utils::IqsWavInfo info;
        QString reason;
        const Utils::IqsKind kind = Utils::examineIqsWav(path, &info, &reason);
        // An empty reason stands for a readable file without samples and gets the generic
        // sentence, so unreadable receives a text for each file left out.
        const auto leaveOut = [&](const QString &why) {
            qWarning().noquote() << "StreamingDataGenerator: left out" << path << ":" << why;
            if (unreadable)
                unreadable->append(!why.isEmpty() ? why
                                                  : QCoreApplication::translate("StreamingPanel",
                                                                                "%1 holds no samples to stream")
                                                        .arg(QDir::toNativeSeparators(path)));
        };
        if (kind == Utils::IqsKind::Malformed) {
            // Not a plain file either: its data chunk holds the gaps between the blocks.
            leaveOut(reason);
            continue;
        }
        const bool iqs = kind == Utils::IqsKind::Iqs;
        source.file = QSharedPointer<QFile>::create();
        QString notOpened;
        if (!Utils::FileUtils::openRegularFile(*source.file, path, QIODevice::NotOpen, &notOpened)) {
            // What the examination said about the file takes precedence over the plain open error.
            leaveOut(!reason.isEmpty() ? reason : notOpened);
            continue;
        }
        if (!iqs) {
            const Utils::WavHeader header(source.file.data());
            const quint64 bytes = quint64(header.dataSize()) & ~quint64(3);
            if (!header.isValid() || bytes == 0) {
                leaveOut(!header.isValid() ? header.errorString() : QString());
                continue;
            }
            source.kind = StreamSourceKind::PlainWav;
            source.segments.append({quint64(header.dataOffset()), bytes});
            source.totalBytes = bytes;
        } else {
            source.kind = StreamSourceKind::IqsWav;
            source.iqs = info;
            for (const Utils::IqsBlock &block : qAsConst(info.blocks)) {
                if (block.byteLength == 0)
                    continue;
                const quint64 start = quint64(block.index) * info.blockStride;
                // Has to come before the subtraction below, which is unsigned and would wrap for a
                // block starting past the data.
                if (start >= info.dataBytes)
                    continue;
                // A last block cut short by the end of the data is shortened to whole samples:
                // with 10002 data bytes and a start at 8192, 1810 bytes remain and 1808 are used.
                const quint64 n = qMin(info.dataBytes - start, quint64(block.byteLength)) & ~quint64(3);
                if (n == 0)
                    continue;
                source.segments.append({info.dataOffset + start, n});
                source.totalBytes += n;
            }
            if (source.totalBytes == 0) {
                leaveOut(QString());
                continue;
            }
        }
        sources.append(source);
    }
    // Computed only once the whole list is open, because the IQS files share one gain taken from
    // the strongest peak among them. Their levels relative to each other are thereby kept.
    const double gain = iqsAutoscaleGain(sources);
    for (StreamSource &source : sources)
        if (source.kind == StreamSourceKind::IqsWav)
            source.gain = gain;
    return sources;
}

// Returns the factor that brings the strongest peak sample to 32767. A peak of I = 3000, Q = 4000
// has magnitude 5000 and gives 6.5534. Without an IQS file, or without a readable nonzero peak,
// the result is 1.0.
double iqsAutoscaleGain(const QVector<StreamSource> &sources)
{
    QVector<const StreamSource *> iqs;
    for (const StreamSource &source : sources)
        if (source.kind == StreamSourceKind::IqsWav && source.file && source.file->isOpen())
            iqs.append(&source);
    if (iqs.isEmpty())
        return 1.0;

    // The recorded peakValue only ranks the blocks; the gain comes from the stored sample it
    // points to. Normally a single sample is read, however many blocks there are.
    const StreamSource *bestSource = nullptr;
    const Utils::IqsBlock *best = nullptr;
    for (const StreamSource *source : qAsConst(iqs))
        for (const Utils::IqsBlock &block : source->iqs.blocks)
            if (usableBlock(block) && std::isfinite(block.peakValue) && (!best || block.peakValue > best->peakValue)) {
                best = &block;
                bestSource = source;
            }
    if (best) {
        const double magnitude = peakMagnitude(*bestSource, *best);
        if (magnitude > 0)
            return 32767.0 / magnitude;
    }
    // Reached when the ranking gave no candidate, or one that was unreadable or zero. Now the peak
    // sample of each usable block is read, and the -1 of an unreadable one loses against the
    // starting 0.
    double largest = 0;
    for (const StreamSource *source : qAsConst(iqs))
        for (const Utils::IqsBlock &block : source->iqs.blocks)
            if (usableBlock(block))
                largest = qMax(largest, peakMagnitude(*source, block));
    if (largest > 0)
        return 32767.0 / largest;
    qWarning() << "StreamingDataGenerator: IQS-WAV autoscale metadata did not yield a valid peak sample; using gain 1.0";
    return 1.0;
}

void scaleSamples(qint16 *words, qint64 bytes, double gain)
{
    if (!words || bytes <= 0 || gain == 1.0)
        return;
    const qint64 count = bytes / 2;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // Also false for a NaN or infinite gain, so those go to the loop below, which clamps in
    // floating point before it converts.
    if (std::abs(gain) < 65536.0) {
        scaleWordsBounded(words, count, gain);
        return;
    }
#endif
    // Clamping comes before the cast because converting an out-of-range double to qint16 is
    // undefined. A product of 40000.0 becomes 32767, and -3.7 becomes -3.
    for (qint64 i = 0; i < count; ++i) {
        const double product = double(qFromLittleEndian(words[i])) * gain;
        qint16 value = 0; // a NaN product (an infinite gain times 0, or a NaN gain)
        if (product > 32767.0)
            value = 32767;
        else if (product < -32768.0)
            value = -32768;
        else if (product == product)
            value = qint16(product); // toward zero
        words[i] = qToLittleEndian(value);
    }
}

// iqScale is a percentage. At 50, an IQS source with autoscale gain 6.5534 gets 3.2767 and a plain
// WAV gets 0.5; at 100 a plain WAV gets 1.0, which makes scaleSamples skip the work.
double sourceGain(const StreamSource &source, double iqScale)
{
    if (source.kind == StreamSourceKind::IqsWav)
        return iqScale * source.gain * 0.01;
    return iqScale == 100.0 ? 1.0 : iqScale * 0.01;
}

// Moves to the start of the next segment, or of the next source that has one, wrapping at the end
// of the list. Sources with 2 and 1 segments are visited as (0,0), (0,1), (1,0), (0,0).
void advanceStreamCursor(const QVector<StreamSource> &sources, StreamCursor *cursor)
{
    if (sources.isEmpty() || !cursor)
        return;
    cursor->offset = 0;
    cursor->segmentIndex += 1;
    if (cursor->sourceIndex >= 0 && cursor->sourceIndex < sources.size()
        && cursor->segmentIndex < sources[cursor->sourceIndex].segments.size())
        return;
    cursor->segmentIndex = 0;
    // At most one round over the list, so a list without segments ends the search instead of
    // looping forever. A single source wraps onto itself.
    for (int tried = 0; tried < sources.size(); ++tried) {
        cursor->sourceIndex = (cursor->sourceIndex + 1) % sources.size();
        if (cursor->sourceIndex < 0)
            cursor->sourceIndex = 0;
        if (!sources[cursor->sourceIndex].segments.isEmpty())
            return;
    }
}

// Fills exactly the bytes asked for, crossing segments and files and wrapping around the list as
// often as needed. The cursor is left behind the last byte delivered, so the next call continues
// without a gap. On failure destination may be partly filled; unreadable is set only when a file
// could not be read, not when there was nothing to read.
bool readStreamData(const QVector<StreamSource> &sources, StreamCursor *cursor, char *destination, qint64 bytes,
                    double iqScale, QString *unreadable)
{
    if (sources.isEmpty() || !cursor || !destination || bytes <= 0)
        return false;
    qint64 filled = 0;
    int emptyTurns = 0;
    while (filled < bytes) {
        // An index outside the list starts over with a default cursor rather than reaching past
        // the vector.
        if (cursor->sourceIndex < 0 || cursor->sourceIndex >= sources.size())
            *cursor = StreamCursor();
        const StreamSource &source = sources[cursor->sourceIndex];
        if (cursor->segmentIndex >= source.segments.size()) {
            // A whole pass over the list without a segment means there is nothing to read.
            if (++emptyTurns > sources.size() + 1)
                return false;
            advanceStreamCursor(sources, cursor);
            continue;
        }
        emptyTurns = 0;
        const StreamSegment &segment = source.segments[cursor->segmentIndex];
        if (quint64(cursor->offset) < segment.bytes) {
            // The smaller of what the request still needs and what the segment still holds. For
            // 100 bytes from two segments of 60, the turns read 60 and 40, and the cursor rests at
            // offset 40 of the second.
            const qint64 n = qMin(bytes - filled, qint64(segment.bytes) - cursor->offset);
            const qint64 position = qint64(segment.offset) + cursor->offset;
            bool read = source.file && source.file->seek(position);
            // Scaled piece by piece right after reading, while the piece is still in the cache.
            const double gain = sourceGain(source, iqScale);
            // One seek serves all pieces, since each read continues where the last one ended.
            for (qint64 done = 0; read && done < n; done += ScalePieceBytes) {
                char *piece = destination + filled + done;
                const qint64 length = qMin(ScalePieceBytes, n - done);
                read = readFully(source.file.data(), piece, length);
                if (read)
                    scaleSamples(reinterpret_cast<qint16 *>(piece), length, gain);
            }
            if (!read) {
                qWarning() << "StreamingDataGenerator: failed to read stream source" << source.path << "offset"
                           << position << "bytes" << n;
                if (unreadable)
                    *unreadable = source.path;
                return false;
            }
            filled += n;
            cursor->offset += n;
            // The segment has data left only because the request is full, so this ends the loop
            // with the cursor still inside the segment.
            if (quint64(cursor->offset) < segment.bytes)
                continue;
        }
        advanceStreamCursor(sources, cursor);
    }
    return true;
}

// Holds a short list in memory as a whole number of passes, so the same array can be sent
// repeatedly without a seam. Null means that chunks must be read one by one: the list is longer
// than threshold, is empty, or could not be read.
QSharedPointer<QByteArray> buildReplayCache(const QVector<StreamSource> &sources, qint64 threshold, double iqScale)
{
    quint64 total = 0;
    for (const StreamSource &source : sources)
        total += source.totalBytes;
    if (total == 0 || threshold <= 0 || total > quint64(threshold) || total % 4 != 0)
        return {};
    // Rounds up to full passes: with total 3000000 and threshold 8000000, three passes make
    // 9000000 bytes. As total is at most threshold, the result stays below twice threshold.
    const quint64 size = (quint64(threshold) + total - 1) / total * total;
    if (size > quint64(std::numeric_limits<int>::max()))
        return {};
    auto cache = QSharedPointer<QByteArray>::create(int(size), Qt::Uninitialized);
    StreamCursor cursor;
    // The failing path is not reported here. produce falls back to reading chunk by chunk, and a
    // failure that persists is reported there.
    if (!readStreamData(sources, &cursor, cache->data(), qint64(size), iqScale))
        return {};
    return cache;
}

} // namespace Streaming

// ---------------------------------------------------------------------------------

DataSender::DataSender(QObject *parent)
    : QObject(parent)
{
}

// A delivery already under way keeps the callback it copied; the new one counts from the next
// request.
void DataSender::setSendCallback(const SendCallback &callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = callback;
}

int DataSender::queuedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

bool DataSender::isAccepting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepting;
}

// Makes one processRequests call return without delivering. The flag outlasts the notification, so
// a wake sent before the consumer waits is not lost, and several such wakes merge into one.
void DataSender::wakeConsumer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wakePending = true;
    }
    m_notEmpty.notify_all();
}

// Blocks the reader while the queue is full, which paces reading to the speed of sending. Once the
// queue is closed the request is dropped and the call returns at once.
void DataSender::enqueueRequest(const DeviceDataRequest &request)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_notFull.wait(lock, [this] { return !m_accepting || m_queue.size() < Capacity; });
    if (!m_accepting) {
        m_queue.clear();
        return;
    }
    m_queue.append(request);
    lock.unlock();
    m_notEmpty.notify_one();
}

// Waits, then delivers one request or returns empty-handed after a wake, so the caller can look at
// its own state between calls. The callback runs without the lock, leaving the reader free to
// queue during a slow send.
void DataSender::processRequests()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Not accepting (a disabled or empty reader) waits too, instead of returning at once
    // to a caller that would only ask again.
    m_notEmpty.wait(lock, [this] { return m_wakePending || (m_accepting && !m_queue.isEmpty()); });
    // A wake goes before waiting data. If the queue is still accepting, that data stays for the
    // next call.
    if (m_wakePending) {
        m_wakePending = false;
        if (!m_accepting)
            m_queue.clear();
        return;
    }
    // Copied out before unlocking: the request's shared pointer keeps its chunk alive through the
    // callback even if the queue is cleared meanwhile.
    const DeviceDataRequest request = m_queue.takeFirst();
    const SendCallback callback = m_callback;
    lock.unlock();
    m_notFull.notify_one();
    if (callback && request.data && !request.data->isEmpty())
        callback(request);
}

// Closes the queue, discards its contents and frees both a blocked reader and a waiting consumer.
// A request already handed to the callback is not recalled.
void DataSender::interruptProcessing()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accepting = false;
        m_wakePending = true;
        m_queue.clear();
    }
    qDebug() << "DataSender:interruptProcessing";
    m_notEmpty.notify_all();
    m_notFull.notify_all();
}

// Opens the queue again but leaves a pending wake in place, so the consumer's next call may still
// return without data.
void DataSender::restartProcessing()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accepting = true;
    }
    qDebug() << "DataSender::restartProcessing";
    m_notEmpty.notify_all();
    m_notFull.notify_all();
}

// ---------------------------------------------------------------------------------

namespace {

const int s_registered = [] {
    qRegisterMetaType<DeviceDataRequest>("DeviceDataRequest");
    return Core::ProfileSerializer::registerProfile<StreamingWidgetProfile>("StreamingWidgetProfile");
}();

} // namespace

// m_sender is created in the initialiser list because the thread started below uses it unchecked.
StreamingDataGenerator::StreamingDataGenerator(QObject *parent)
    : QObject(parent)
    , m_sender(new DataSender(this))
{
    Q_UNUSED(s_registered)
    // Run as the thread's body rather than from its event loop: a quit() asked before
    // an event loop starts would be lost, and nothing here needs events.
    m_thread = QThread::create([this] { dataGeneratingLoop(); });
    m_thread->setObjectName(QStringLiteral("StreamingDataGenerator"));
    m_thread->setParent(this);
    m_thread->start(QThread::HighPriority);
}

// The thread body works on this object's members, so it must have ended before they are destroyed.
StreamingDataGenerator::~StreamingDataGenerator()
{
    stop();
}

QStringList StreamingDataGenerator::fileList() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileList;
}

double StreamingDataGenerator::iqScale() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iqScale;
}

double StreamingDataGenerator::sampleRate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sampleRate;
}

// Stores a setting and restarts the running cycle. An equal value changes nothing, so it does not
// cut the stream. The signal goes out after unlocking, since a slot calling a getter would
// otherwise deadlock on the non-recursive mutex.
template <typename T>
void StreamingDataGenerator::store(T *member, const T &value, void (StreamingDataGenerator::*changed)())
{
    bool restoring = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (*member == value)
            return;
        *member = value;
        restoring = m_restoring;
    }
    emit(this->*changed)();
    if (!restoring)
        interrupt();
}

void StreamingDataGenerator::setFileList(const QStringList &files)
{
    store(&m_fileList, files, &StreamingDataGenerator::fileListChanged);
}

void StreamingDataGenerator::setIqScale(double scale)
{
    store(&m_iqScale, scale, &StreamingDataGenerator::iqScaleChanged);
}

void StreamingDataGenerator::setSampleRate(double rate)
{
    store(&m_sampleRate, rate, &StreamingDataGenerator::sampleRateChanged);
}

StreamingWidgetProfile StreamingDataGenerator::currentProfile() const
{
    StreamingWidgetProfile profile;
    profile.FileList = fileList();
    profile.IQScale = iqScale();
    profile.SampleRate = sampleRate();
    return profile;
}

void StreamingDataGenerator::setSendCallback(const DataSender::SendCallback &callback)
{
    m_sender->setSendCallback(callback);
}

// The interrupt flag is raised for enabling too, because it is what wakes the sleeping loop. Flags
// are set before the queue is touched: a reader freed from enqueueRequest asks keepProducing next
// and has to find them.
void StreamingDataGenerator::setEnabled(bool enabled)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_enabled = enabled;
        m_stopRequested = false;
        m_interruptRequested = true;
    }
    m_wake.notify_one();
    if (enabled)
        m_sender->restartProcessing();
    else
        m_sender->interruptProcessing();
    qDebug() << "StreamingDataGenerator : " << enabled;
}

// Does nothing while disabled, as setEnabled raises the flag itself and the loop then takes the
// current settings. Emptying the queue keeps chunks made with the old settings from being sent
// first.
void StreamingDataGenerator::interrupt()
{
    if (!m_enabled.load())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_interruptRequested = true;
    }
    m_wake.notify_one();
    m_sender->interruptProcessing();
}

// Ends the reader thread and waits for it. The wait can last as long as the read of a chunk, since
// readStreamData does not look at the flags. A second call, such as the destructor's, finds the
// thread finished and returns.
void StreamingDataGenerator::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_enabled = false;
        m_stopRequested = true;
        m_interruptRequested = true;
    }
    m_wake.notify_all();
    // A reader blocked on a full queue, and a consumer waiting for data, both return.
    m_sender->interruptProcessing();
    if (m_thread)
        m_thread->wait();
}

// QVariant::toMap on a custom type works only through a registered converter; without one the
// result would be an empty object.
QJsonObject StreamingDataGenerator::saveSettings() const
{
    const auto profile = QSharedPointer<StreamingWidgetProfile>::create(currentProfile());
    return QJsonObject::fromVariantMap(QVariant::fromValue(profile).toMap());
}

// Emits the changed signals but suppresses the restart that each of the three setters would cause.
// A running cycle therefore keeps its old copies until something else interrupts it; both callers
// disable the generator afterwards.
void StreamingDataGenerator::applyProfile(const StreamingWidgetProfile &profile)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_restoring = true;
    }
    setFileList(profile.FileList);
    setIqScale(profile.IQScale);
    setSampleRate(profile.SampleRate);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_restoring = false;
    }
}

// Settings that do not convert give a null pointer and fall back to the default profile. Restoring
// leaves the generator disabled, even if it was streaming before.
void StreamingDataGenerator::restoreSettings(const QJsonObject &settings)
{
    const auto profile = QVariant(settings.toVariantMap()).value<QSharedPointer<StreamingWidgetProfile>>();
    applyProfile(profile ? *profile : StreamingWidgetProfile());
    if (isEnabled())
        setEnabled(false);
}

void StreamingDataGenerator::resetSettings()
{
    applyProfile(StreamingWidgetProfile());
    setEnabled(false);
}

void StreamingDataGenerator::processRequests()
{
    m_sender->processRequests();
}

// Only looks at the flags. Clearing m_interruptRequested is left to dataGeneratingLoop, so once
// this has turned false for an interrupt it stays false until the cycle is over.
bool StreamingDataGenerator::keepProducing()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_interruptRequested && m_enabled.load() && !m_stopRequested;
}

void StreamingDataGenerator::dataGeneratingLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_interruptRequested || m_stopRequested; });
        // The settings are copied and the flag is cleared under one lock. An edit made later
        // raises the flag again and leads to another turn, so none is missed.
        const QStringList files = m_fileList;
        const double iqScale = m_iqScale;
        const double sampleRate = m_sampleRate;
        m_interruptRequested = false;
        const bool stopping = m_stopRequested;
        const bool enabled = m_enabled.load();
        // produce and the slots reached by its signals take this mutex themselves, so it must not
        // be held while they run.
        lock.unlock();
        if (stopping)
            return;
        // Drops what the previous cycle left in the queue; produce opens it again.
        m_sender->interruptProcessing();
        if (!enabled || files.isEmpty()) {
            qDebug() << "no file or unenabled, back to waiting  " << files;
            emit filesReleased();
        } else {
            // On a failure produce does not reach its own filesReleased, so the handler sends it
            // for those waiting to delete the files.
            Utils::catchingFailure([&] { produce(files, iqScale, sampleRate); }, [this](const QString &why) {
                emit readingFailed(why);
                emit filesReleased();
            });
        }
        lock.lock();
    }
}

namespace {

// Chunk arrays for one cycle, used again once nothing refers to them any longer (sent,
// or dropped from the queue), so a chunk is read into memory that is already mapped
// instead of into a fresh 8 MB allocation.
class ChunkPool
{
public:
    // Hands out an array with undefined contents, which the caller must fill completely. The
    // pointer's deleter returns the array to the pool instead of freeing it.
    QSharedPointer<QByteArray> take()
    {
        QByteArray *block = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (!m_state->free.empty()) {
                block = m_state->free.back();
                m_state->free.pop_back();
            }
        }
        if (!block)
            block = new QByteArray(int(Streaming::ChunkBytes), Qt::Uninitialized);
        else if (block->size() != int(Streaming::ChunkBytes))
            block->resize(int(Streaming::ChunkBytes)); // a consumer changed it
        // The deleter owns a share of the state, so a chunk still held by the consumer after the
        // pool is gone can be given back. The last owner then frees the spare arrays.
        const std::shared_ptr<State> state = m_state;
        return QSharedPointer<QByteArray>(block, [state](QByteArray *returned) { state->giveBack(returned); });
    }

private:
    struct State
    {
        std::mutex mutex;
        std::vector<QByteArray *> free;

        ~State() { qDeleteAll(free); }
        // Called on whichever thread drops the last reference, often the consumer's, hence the
        // lock. Arrays beyond the limit are deleted after it is released.
        void giveBack(QByteArray *block)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The queue, the chunk in the sender's hands and the one being read.
                if (free.size() < size_t(DataSender::Capacity + 2)) {
                    free.push_back(block);
                    return;
                }
            }
            delete block;
        }
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace

// Runs one cycle, from opening the files to releasing them, and returns when keepProducing turns
// false or a read fails.
void StreamingDataGenerator::produce(const QStringList &files, double iqScale, double sampleRate)
{
    // The loop has just closed the queue, and a closed one would drop each request. If an
    // interrupt came in between, its flag is still set and ends the cycle although the queue is
    // open again.
    m_sender->restartProcessing();
    qDebug() << " entering data generating loop , the file list is  " << files;
    // These reasons reach the user only if no file at all could be opened; otherwise the stream
    // runs with the remaining files and the log names those left out.
    QStringList unreadable;
    QVector<Streaming::StreamSource> sources = Streaming::openStreamSources(files, &unreadable);
    if (sources.isEmpty()) {
        qWarning() << "StreamingDataGenerator: no valid streaming sources in file list" << files;
        // Nothing to stream from the files listed: the stream ends in the files' words.
        if (!unreadable.isEmpty() && keepProducing())
            emit readingFailed(unreadable.join(QLatin1Char('\n')));
        emit filesReleased();
        return;
    }
    // The scale is baked into the cache, which is fine because an edit of it starts a new cycle
    // and with it a new cache.
    const QSharedPointer<QByteArray> cache = Streaming::buildReplayCache(sources, Streaming::ChunkBytes, iqScale);
    if (cache)
        qDebug() << "StreamingDataGenerator: using replay cache, bytes =" << cache->size();
    Streaming::StreamCursor cursor;
    ChunkPool pool;
    while (keepProducing()) {
        DeviceDataRequest request;
        request.sampleRate = sampleRate;
        // Each request shares the one cached array, so repeating a short list needs neither file
        // reads nor copies.
        if (cache) {
            request.data = cache;
        } else {
            request.data = pool.take();
            QString unreadable;
            if (!Streaming::readStreamData(sources, &cursor, request.data->data(), Streaming::ChunkBytes, iqScale,
                                           &unreadable)) {
                // Told, unless the cycle was being ended anyway.
                if (!unreadable.isEmpty() && keepProducing())
                    emit sourceUnreadable(unreadable);
                break;
            }
            // Settings may have changed during the read, in which case the chunk is outdated and
            // is not queued.
            if (!keepProducing())
                break;
        }
        m_sender->enqueueRequest(request);
    }
    // Closes the files before filesReleased goes out, because a receiver may delete them and some
    // platforms refuse that for open files.
    sources.clear();
    emit filesReleased();
    qDebug() << "out generator loop, will  checking  filelist samplerate and iqscale";
}

} // namespace VYRN
