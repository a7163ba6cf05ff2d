#pragma once

#include "utils_global.h"
#include "wavheader.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QVector>

// Readers of our I/Q WAV files: 16-bit two-channel PCM holding I, Q, I, Q, ...
// Plain files keep their samples in one run; IQS files keep them in blocks of a
// fixed stride described by an "iqsh" chunk; programmed files list sections of
// the data with repeat counts ("REP ") and group them into hops ("HOP ").
// docs/file-formats.md gives the layouts.
namespace Utils {

inline constexpr quint32 IqsFormatVersion = 405;

struct IqsBlock
{
    quint32 index = 0;           // position in the data is index x block stride
    quint32 byteLength = 0;      // bytes of samples at the block's start
    quint32 peakSampleIndex = 0; // sample of the largest magnitude within the block
    float peakValue = 0;         // that magnitude, sqrt(I^2 + Q^2)
};

struct IqsWavInfo
{
    quint32 sampleRate = 0;
    quint32 blockStride = 0;
    quint64 dataOffset = 0; // byte position of the data chunk's payload
    quint64 dataBytes = 0;  // size of the data chunk
    quint64 sampleCount = 0;
    QVector<IqsBlock> blocks; // in play order
    quint32 version = IqsFormatVersion;
};

enum class IqsKind {
    NotIqs,   // no "iqsh" chunk, or no I/Q WAV file at all (error says why)
    Iqs,      // a well-formed IQS file
    Malformed // an IQS file whose block table cannot be used (error says why)
};

// What kind of file path is to an IQS reader; fills info for a well-formed one.
// A malformed IQS file must not be taken for a plain one: its data chunk holds
// the gaps between the blocks too.
UTILS_EXPORT IqsKind examineIqsWav(const QString &path, IqsWavInfo *info, QString *error = nullptr);
// True when the file is a well-formed IQS WAV file; fills info when given.
UTILS_EXPORT bool probeIqsWav(const QString &path, IqsWavInfo *info = nullptr);

struct PlaybackWavInfo
{
    enum Format : qint32 { Plain = 0, Iqs = 1 };

    qint32 format = Plain;
    quint32 sampleRate = 0;
    quint64 dataBytes = 0; // size of the data chunk
    quint64 sampleCount = 0;
    qint64 dataOffset = 0;
    quint32 blockStride = 0;  // IQS only
    QVector<IqsBlock> blocks; // IQS only
};

// True when the file is a plain or IQS I/Q WAV file; otherwise error says why.
UTILS_EXPORT bool probePlaybackWav(const QString &path, PlaybackWavInfo *info, QString *error);
// Writes 2 x sampleCount words (I, Q, ...) of the samples from firstSample on,
// in play order, to destination.
UTILS_EXPORT bool readPlaybackWavIqData(const QString &path, const PlaybackWavInfo &info, quint64 firstSample,
                                        quint64 sampleCount, qint16 *destination, QString *error);

struct RepSection
{
    quint32 id = 0;
    quint64 position = 0; // byte position of the section's samples in the file
    quint32 length = 0;   // bytes, a multiple of 4
    quint32 repeatCount = 0;
};

struct HopRecord
{
    quint32 afterSection = 0; // id of the section after which the hop starts
};

// A file without the chunk gives true and an empty list.
UTILS_EXPORT bool readREPChunk(const QString &path, QVector<RepSection> *sections, QString *error = nullptr);
UTILS_EXPORT bool readHOPChunk(const QString &path, QVector<HopRecord> *hops, QString *error = nullptr);
// Device memory the expanded sections take when each section's bytes are rounded
// up to alignment: the sum of rounded length x repeat count. Counting stops as
// soon as the sum passes limit, which is then returned; 0 for a file whose
// sections cannot be read.
UTILS_EXPORT quint64 getTotalSize4Sections(const QString &path, quint32 alignment, quint64 limit);

// An open I/Q WAV file whose samples are read by byte position.
class UTILS_EXPORT Decoder : public QObject
{
    Q_OBJECT
public:
    explicit Decoder(QObject *parent = nullptr);
    ~Decoder() override;

    // True for a file with a valid 16-bit two-channel PCM header.
    bool open(const QString &path);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    QString errorString() const { return m_error; }

    const WavHeader &wavHeader() const { return m_header; }
    // The words of length bytes at a byte position inside the data chunk; empty
    // on failure.
    QVector<qint16> readIQByPos(qint64 position, qint64 length);

private:
    QFile m_file;
    WavHeader m_header;
    QString m_error;
};

} // namespace Utils
