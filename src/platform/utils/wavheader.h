#pragma once

#include "utils_global.h"

#include <QByteArray>
#include <QString>
#include <QVector>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Utils {

// Chunk ids of our I/Q WAV files besides "fmt " and "data"; docs/file-formats.md
// describes their layout.
namespace WavChunkId {
inline constexpr char Format[] = "fmt ";
inline constexpr char Data[] = "data";
inline constexpr char Profile[] = "prof";
inline constexpr char IqsHeader[] = "iqsh";
inline constexpr char Repeat[] = "REP ";
inline constexpr char Hop[] = "HOP ";
} // namespace WavChunkId

// What a header is written from: 16-bit fields as in the format chunk.
struct wavHeaderInfo
{
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint16 bitsPerSample = 0;
    quint32 dataSize = 0;
};

struct WavChunk
{
    QByteArray id;
    qint64 offset = -1; // of the chunk's payload in the file
    quint32 size = 0;   // of the payload, without a pad byte

    bool isValid() const { return offset >= 0; }
};

// The header of a PCM WAV file on a random-access device. The chunks may come in
// any order; unknown ones are skipped, odd-sized ones may or may not carry the
// RIFF pad byte. A header is valid only when it has a PCM format (plain or
// extensible) with channels, whole bytes per sample, and a data chunk that lies
// inside the file, so a sample count derived from it never divides by zero.
class UTILS_EXPORT WavHeader
{
public:
    WavHeader() = default;
    explicit WavHeader(QIODevice *file);

    bool isValid() const { return m_error.isEmpty() && m_dataOffset >= 0; }
    QString errorString() const { return m_error; }

    quint16 channels() const { return m_channels; }
    quint32 sampleRate() const { return m_sampleRate; }
    quint16 bitsPerSample() const { return m_bitsPerSample; }
    quint32 dataSize() const { return m_dataSize; }
    qint64 dataOffset() const { return m_dataOffset; }
    // Interleaved 16-bit I and Q, the only layout our I/Q readers take.
    bool isIq16() const { return isValid() && m_channels == 2 && m_bitsPerSample == 16; }

    // The first chunk with this id; invalid when the file has none.
    WavChunk chunk(const char *id) const;
    // Reads a chunk's payload; refuses chunks larger than limit bytes.
    static bool readChunk(QIODevice *file, const WavChunk &chunk, QByteArray *payload,
                          QString *error, qint64 limit = 16 * 1024 * 1024);

    // RIFF/WAVE header, PCM format chunk, the extra chunk as given (id, 32-bit
    // size, payload; written unchanged, then the RIFF pad byte when the payload
    // is odd, so that the data chunk starts on an even offset) and the data
    // chunk header. Throws std::invalid_argument for a description that no reader would
    // take or a malformed extra chunk, std::length_error when the file would not
    // fit the 32-bit RIFF size.
    static QByteArray toByteArray(const wavHeaderInfo &info, const QByteArray &extraChunk = QByteArray());
    // An extra chunk as toByteArray takes it: the 4-byte id, the payload's size as a
    // 32-bit little-endian number, the payload.
    static QByteArray makeChunk(const char *id, const QByteArray &payload);

private:
    void parse(QIODevice *file);
    bool parseFormat(QIODevice *file, const WavChunk &format);

    QString m_error;
    QVector<WavChunk> m_chunks;
    quint16 m_channels = 0;
    quint32 m_sampleRate = 0;
    quint16 m_bitsPerSample = 0;
    quint32 m_dataSize = 0;
    qint64 m_dataOffset = -1;
};

} // namespace Utils
