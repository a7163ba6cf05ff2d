/*
 * Parses the chunk structure of a RIFF/WAVE file and builds headers for new ones. The constructor
 * runs parse, which walks the chunks into m_chunks, lets parseFormat check and store the sample
 * format, and last records where the data lies; the first failure leaves its text in m_error and
 * stops. chunk then finds entries by id, and readChunk loads a payload from the device. In the
 * other direction, makeChunk packs an extra chunk that toByteArray puts between the format and
 * data chunks; bad input there throws instead of setting an error.
 */
#include "wavheader.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QtEndian>

#include <cstring>
#include <limits>
#include <stdexcept>

namespace Utils {

namespace {

constexpr quint16 FormatPcm = 0x0001;
constexpr quint16 FormatExtensible = 0xFFFE;
constexpr int PcmFormatSize = 16;
// The 16 basic bytes, a 2-byte extension size and 22 extension bytes.
constexpr int ExtensibleFormatSize = 40;
// The subformat GUID of extensible PCM after its leading 16-bit format tag.
constexpr char PcmSubformatTail[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
// Real files have a handful of chunks; a walk through millions of tiny ones would
// only stall the caller.
constexpr int MaxChunks = 1024;

QString trWavHeader(const char *text)
{
    return QCoreApplication::translate("Utils::WavHeader", text);
}

quint16 headerLe16(const char *p) { return qFromLittleEndian<quint16>(p); }
quint32 headerLe32(const char *p) { return qFromLittleEndian<quint32>(p); }

// A short read counts as a failure, after which out must not be used.
bool readExactly(QIODevice *file, qint64 offset, char *out, qint64 size)
{
    return file->seek(offset) && file->read(out, size) == size;
}

void appendLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void appendLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

WavHeader::WavHeader(QIODevice *file)
{
    parse(file);
}

void WavHeader::parse(QIODevice *file)
{
    // Parsing seeks to each chunk, which a sequential device such as a pipe cannot do.
    if (!file || !file->isOpen() || !file->isReadable() || file->isSequential()) {
        m_error = trWavHeader("WAV file is not open for random access");
        return;
    }
    const qint64 fileSize = file->size();
    char riff[12];
    if (!readExactly(file, 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0
            || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        m_error = trWavHeader("Not a RIFF/WAVE file");
        return;
    }

    // The RIFF size is often wrong in real files; the file's own size bounds the walk.
    qint64 pos = sizeof riff;
    // Fewer than 8 bytes cannot hold an id and a size and are ignored. Each pass moves pos on by
    // at least 8, even for an empty chunk, so the loop ends.
    while (pos + 8 <= fileSize) {
        if (m_chunks.size() == MaxChunks) {
            m_error = trWavHeader("WAV file has too many chunks");
            return;
        }
        char head[8];
        if (!readExactly(file, pos, head, sizeof head)) {
            m_error = trWavHeader("WAV file cannot be read");
            return;
        }
        WavChunk chunk{QByteArray(head, 4), pos + 8, headerLe32(head + 4)};
        // Signed 64-bit, so a declared size near 4 GiB is compared with the file size without
        // wrapping.
        const qint64 end = chunk.offset + qint64(chunk.size);
        if (end > fileSize) {
            // A cut-off chunk ends the walk; it is an error only if it is one we need.
            if (chunk.id == WavChunkId::Data || chunk.id == WavChunkId::Format
                    || chunk.id == WavChunkId::IqsHeader || chunk.id == WavChunkId::Repeat
                    || chunk.id == WavChunkId::Hop) {
                m_error = trWavHeader("WAV chunk \"%1\" runs past the end of the file (%2 bytes declared, %3 present)")
                              .arg(QString::fromLatin1(chunk.id)).arg(chunk.size).arg(fileSize - chunk.offset);
                return;
            }
            break;
        }
        m_chunks.append(chunk);
        pos = end;
        // Odd chunks may or may not be followed by a pad byte; a chunk id never
        // starts with a NUL, so a NUL there is the pad.
        if ((chunk.size & 1) && pos < fileSize) {
            char next = 1;
            if (!readExactly(file, pos, &next, 1)) {
                m_error = trWavHeader("WAV file cannot be read");
                return;
            }
            // A 5-byte payload at 20 ends at 25: a NUL there moves the next chunk head to 26,
            // otherwise it is read at 25.
            if (next == '\0')
                ++pos;
        }
    }

    // Looked up after the walk, so the format chunk may also stand behind the data.
    const WavChunk format = this->chunk(WavChunkId::Format);
    if (!format.isValid()) {
        m_error = trWavHeader("WAV file has no format chunk");
        return;
    }
    if (!parseFormat(file, format))
        return;
    const WavChunk data = this->chunk(WavChunkId::Data);
    if (!data.isValid()) {
        m_error = trWavHeader("WAV file has no data chunk");
        return;
    }
    m_dataOffset = data.offset;
    m_dataSize = data.size;
}

bool WavHeader::parseFormat(QIODevice *file, const WavChunk &format)
{
    if (format.size < PcmFormatSize) {
        m_error = trWavHeader("WAV format chunk is too short");
        return false;
    }
    char fmt[ExtensibleFormatSize] = {};
    // Takes 16 to 40 bytes and ignores what a longer chunk adds.
    const qint64 size = qMin<qint64>(format.size, sizeof fmt);
    if (!readExactly(file, format.offset, fmt, size)) {
        m_error = trWavHeader("WAV file cannot be read");
        return false;
    }
    const quint16 tag = headerLe16(fmt);
    bool pcm = tag == FormatPcm;
    if (tag == FormatExtensible) {
        // The size test comes first, because in a shorter chunk the later fields would be zero
        // filler from the buffer. The tail contains NULs, hence memcmp; sizeof minus 1 leaves out
        // the literal's terminator, and 14 bytes from offset 26 end at 40.
        pcm = size >= ExtensibleFormatSize && headerLe16(fmt + 16) >= 22 && headerLe16(fmt + 24) == FormatPcm
              && std::memcmp(fmt + 26, PcmSubformatTail, sizeof PcmSubformatTail - 1) == 0;
    }
    if (!pcm) {
        m_error = trWavHeader("Unsupported WAV sample format 0x%1").arg(tag, 4, 16, QLatin1Char('0'));
        return false;
    }
    m_channels = headerLe16(fmt + 2);
    m_sampleRate = headerLe32(fmt + 4);
    m_bitsPerSample = headerLe16(fmt + 14);
    if (m_channels == 0) {
        m_error = trWavHeader("WAV header has no channels");
        return false;
    }
    if (m_bitsPerSample < 8 || m_bitsPerSample > 32 || m_bitsPerSample % 8 != 0) {
        m_error = trWavHeader("Unsupported WAV sample size of %1 bits").arg(m_bitsPerSample);
        return false;
    }
    return true;
}

// With duplicate ids the first chunk in the file wins. A missing id gives a default WavChunk,
// which callers detect with isValid.
WavChunk WavHeader::chunk(const char *id) const
{
    for (const WavChunk &c : m_chunks) {
        if (c.id == id)
            return c;
    }
    return {};
}

// payload must not be null, while error may be. QByteArray is sized with int here, which caps the
// chunk however large limit is. On failure payload is emptied, so a partly read chunk does not
// reach the caller.
bool WavHeader::readChunk(QIODevice *file, const WavChunk &chunk, QByteArray *payload, QString *error,
                          qint64 limit)
{
    QString failure;
    if (!chunk.isValid()) {
        failure = trWavHeader("WAV chunk is missing");
    } else if (qint64(chunk.size) > qMin<qint64>(limit, std::numeric_limits<int>::max())) {
        failure = trWavHeader("WAV chunk \"%1\" is too large (%2 bytes)").arg(QString::fromLatin1(chunk.id)).arg(chunk.size);
    } else {
        payload->resize(int(chunk.size));
        if (!readExactly(file, chunk.offset, payload->data(), chunk.size))
            failure = trWavHeader("WAV chunk \"%1\" cannot be read").arg(QString::fromLatin1(chunk.id));
    }
    if (failure.isEmpty())
        return true;
    payload->clear();
    if (error)
        *error = failure;
    return false;
}

// id must have at least 4 characters. The size field counts the payload alone, and the pad byte is
// left to toByteArray: a 3-byte payload gives 11 bytes with a size of 3.
QByteArray WavHeader::makeChunk(const char *id, const QByteArray &payload)
{
    QByteArray chunk(id, 4);
    const quint32 length = quint32(payload.size());
    for (int shift = 0; shift < 32; shift += 8)
        chunk.append(char((length >> shift) & 0xFF));
    chunk.append(payload);
    return chunk;
}

// Returns only what precedes the samples; the caller has to write info.dataSize bytes after it.
QByteArray WavHeader::toByteArray(const wavHeaderInfo &info, const QByteArray &extraChunk)
{
    if (info.channels == 0 || info.bitsPerSample < 8 || info.bitsPerSample > 32 || info.bitsPerSample % 8 != 0)
        throw std::invalid_argument("WAV header needs channels and 8 to 32 whole-byte bits per sample");
    // The length test guards the read of the size at byte 4. A leading NUL is refused to keep the
    // rule parse relies on to tell a pad byte from an id.
    if (!extraChunk.isEmpty()
            && (extraChunk.size() < 8 || headerLe32(extraChunk.constData() + 4) != quint32(extraChunk.size() - 8)
                || extraChunk.at(0) == '\0'))
        throw std::invalid_argument("extra WAV chunk is not an id, a 32-bit size and that many bytes");

    // Two channels of 16 bits give 4 bytes per sample pair and, at a rate of 1000000, a byte rate
    // of 4000000. The products are wider than their 16-bit and 32-bit fields, so the check below
    // sees a value that would not fit.
    const quint32 blockAlign = quint32(info.channels) * (info.bitsPerSample / 8);
    const quint64 byteRate = quint64(info.sampleRate) * blockAlign;
    if (blockAlign > 0xFFFF || byteRate > 0xFFFFFFFFu)
        throw std::invalid_argument("WAV byte rate or block size does not fit the format chunk");

    // RIFF chunks start on even offsets: an odd payload is followed by a pad byte,
    // which its size does not count.
    const int pad = extraChunk.size() % 2;
    // Without an extra chunk the header is 44 bytes and the RIFF size 36 + dataSize, since that
    // size leaves out the RIFF id and itself.
    const quint64 headerSize = 12 + 8 + PcmFormatSize + quint64(extraChunk.size()) + pad + 8;
    const quint64 riffSize = headerSize - 8 + info.dataSize;
    if (riffSize > 0xFFFFFFFFu)
        throw std::length_error("WAV file would reach 4 GiB");

    QByteArray out;
    out.reserve(int(headerSize));
    out.append("RIFF", 4);
    appendLe32(out, quint32(riffSize));
    out.append("WAVE", 4);
    out.append(WavChunkId::Format, 4);
    appendLe32(out, PcmFormatSize);
    appendLe16(out, FormatPcm);
    appendLe16(out, info.channels);
    appendLe32(out, info.sampleRate);
    appendLe32(out, quint32(byteRate));
    appendLe16(out, quint16(blockAlign));
    appendLe16(out, info.bitsPerSample);
    out.append(extraChunk);
    if (pad)
        out.append('\0');
    out.append(WavChunkId::Data, 4);
    appendLe32(out, info.dataSize);
    return out;
}

} // namespace Utils
