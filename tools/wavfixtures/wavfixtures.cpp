/*
 * Builds WAV files in memory, both well formed and with one chosen fault each, and can write them
 * to disk. WavBuilder gathers chunks in m_body and bytes() puts the RIFF header in front, so sizes
 * come from what was really added. The layouts with tables store positions or slots that refer to
 * the data chunk, so the order in which chunks are added is part of the result. The malformed sets
 * go through withTable, which fills in the data's real offset.
 */
#include "wavfixtures.h"

#include <utils/wavfile.h>
#include <utils/wavheader.h>

#include <QDataStream>
#include <QFile>
#include <QtEndian>

#include <cmath>

namespace WavFixtures {

namespace {

// Little-endian fields appended to a byte array.
class LittleEndian
{
public:
    explicit LittleEndian(QByteArray *out) : m_stream(out, QIODevice::Append)
    {
        m_stream.setByteOrder(QDataStream::LittleEndian);
        // Without this QDataStream writes a float as 8 bytes, and the peak value in an IQS record
        // would take two fields' room.
        m_stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
    }
    // The type of the value sets the width of the field, hence the casts at the calls: a quint16
    // gives 2 bytes, a quint32 gives 4.
    template <typename T>
    LittleEndian &operator<<(T value)
    {
        m_stream << value;
        return *this;
    }

private:
    QDataStream m_stream;
};

QByteArray pcmFormat(quint16 tag, quint16 channels, quint32 sampleRate, quint16 bitsPerSample)
{
    QByteArray fmt;
    // Bytes of one sample over all channels: 2 channels of 16 bits give 4, and at 1000000 samples
    // a second a byte rate of 4000000.
    const quint16 blockAlign = quint16(channels * (bitsPerSample / 8));
    LittleEndian(&fmt) << tag << channels << sampleRate << quint32(sampleRate * blockAlign) << blockAlign
                       << bitsPerSample;
    return fmt;
}

} // namespace

WavBuilder &WavBuilder::format(quint16 channels, quint32 sampleRate, quint16 bitsPerSample)
{
    return chunk(Utils::WavChunkId::Format, pcmFormat(1, channels, sampleRate, bitsPerSample));
}

WavBuilder &WavBuilder::extensibleFormat(quint16 channels, quint32 sampleRate, quint16 bitsPerSample,
                                         quint16 subformat)
{
    QByteArray fmt = pcmFormat(0xFFFE, channels, sampleRate, bitsPerSample);
    // Extension size, valid bits, front left and right, subformat GUID.
    LittleEndian(&fmt) << quint16(22) << bitsPerSample << quint32(0x3) << subformat;
    // The length is given because the literal holds zero bytes. With the 2 bytes of subformat
    // these 14 complete the GUID, and 2 + 4 + 16 make the 22 declared above.
    fmt.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return chunk(Utils::WavChunkId::Format, fmt);
}

WavBuilder &WavBuilder::data(const QVector<qint16> &words)
{
    return chunk(Utils::WavChunkId::Data, littleEndianWords(words));
}

// A declaredSize of 0 or more is written as it stands, even where it contradicts the payload; a
// negative one stands for the true size. The pad byte is not counted: 3 bytes of payload declare 3
// and take 4.
WavBuilder &WavBuilder::chunk(const QByteArray &id, const QByteArray &payload, bool pad, qint64 declaredSize)
{
    m_body.append(id.left(4));
    LittleEndian(&m_body) << quint32(declaredSize < 0 ? payload.size() : declaredSize);
    m_body.append(payload);
    if (pad && (payload.size() & 1))
        m_body.append('\0');
    return *this;
}

QByteArray WavBuilder::bytes() const
{
    QByteArray out("RIFF");
    // Counts "WAVE" and the chunks but not the 8 bytes before them: a lone 16-byte format chunk
    // makes a body of 24, a size of 28 and a file of 36 bytes.
    LittleEndian(&out) << quint32(4 + m_body.size());
    out.append("WAVE");
    out.append(m_body);
    return out;
}

QByteArray littleEndianWords(const QVector<qint16> &words)
{
    QByteArray out(words.size() * 2, Qt::Uninitialized);
    qToLittleEndian<qint16>(words.constData(), words.size(), out.data());
    return out;
}

QByteArray plainIqWav(quint32 sampleRate, const QVector<qint16> &words, const QByteArray &extraChunk)
{
    // The header comes from the library's own writer, not from WavBuilder; the data size leaves
    // extraChunk out.
    const Utils::wavHeaderInfo info{2, sampleRate, 16, quint32(words.size() * 2)};
    return Utils::WavHeader::toByteArray(info, extraChunk) + littleEndianWords(words);
}

// Block b goes to slot indices[b], or to slot b when indices is empty; otherwise indices needs an
// entry for every block. A block's words must fit in blockStride bytes, since the copy below does
// not cut them.
QByteArray iqsWav(quint32 sampleRate, quint32 blockStride, const QVector<QVector<qint16>> &blocks,
                  const QVector<quint32> &indices)
{
    QByteArray table;
    LittleEndian(&table) << Utils::IqsFormatVersion << blockStride << quint32(blocks.size());
    QByteArray data;
    for (int b = 0; b < blocks.size(); ++b) {
        const QVector<qint16> &words = blocks.at(b);
        const quint32 index = indices.isEmpty() ? quint32(b) : indices.at(b);
        quint32 peakIndex = 0;
        // Below any magnitude, so a silent block still takes its first sample; an empty block
        // keeps -1, which is written as 0. Of equal peaks the first stays: words 3, 4, 0, 5 give
        // index 0 and peak 5.
        double peak = -1;
        for (int s = 0; s + 1 < words.size(); s += 2) {
            const double magnitude = std::hypot(double(words.at(s)), double(words.at(s + 1)));
            if (magnitude > peak) {
                peak = magnitude;
                peakIndex = quint32(s / 2);
            }
        }
        LittleEndian(&table) << index << quint32(words.size() * 2) << peakIndex << float(qMax(peak, 0.0));

        // Slots may come in any order, so the data grows only when needed: stride 16 and index 2
        // give offset 32 and at least 48 bytes.
        const int slot = int(index * blockStride);
        if (data.size() < slot + int(blockStride))
            data.append(QByteArray(slot + int(blockStride) - data.size(), '\0'));
        const QByteArray bytes = littleEndianWords(words);
        std::copy(bytes.cbegin(), bytes.cend(), data.begin() + slot);
    }
    // Slots that no block fills stay zero.
    WavBuilder builder;
    builder.format(2, sampleRate, 16).chunk(Utils::WavChunkId::IqsHeader, table);
    return builder.chunk(Utils::WavChunkId::Data, data).bytes();
}

QByteArray programmedWav(quint32 sampleRate, const QVector<Section> &sections, const QVector<quint32> &hopsAfter)
{
    WavBuilder builder;
    builder.format(2, sampleRate, 16);
    // Taken while only the format chunk is there, so data must be the next chunk added. The
    // payload then starts at byte 44, and a first section of 8 words puts the second at 60.
    qint64 position = builder.nextPayloadOffset();
    QVector<qint16> words;
    QByteArray rep;
    LittleEndian(&rep) << quint32(sections.size());
    for (const Section &section : sections) {
        LittleEndian(&rep) << section.id << quint32(position) << quint32(section.words.size() * 2)
                           << section.repeatCount;
        words += section.words;
        position += section.words.size() * 2;
    }
    builder.data(words).chunk(Utils::WavChunkId::Repeat, rep);
    if (!hopsAfter.isEmpty()) {
        QByteArray hop;
        LittleEndian(&hop) << quint32(hopsAfter.size());
        for (quint32 after : hopsAfter)
            LittleEndian(&hop) << after;
        builder.chunk(Utils::WavChunkId::Hop, hop);
    }
    return builder.bytes();
}

namespace {

// Eight samples of data (32 bytes) and a chunk of u32 fields after it; positions
// in the fields may name the data's payload offset as kData.
constexpr quint32 kData = 0xDA7A0000u;

QByteArray withTable(const char *chunkId, bool tableFirst, QVector<quint32> fields)
{
    QVector<qint16> words;
    for (int k = 1; k <= 16; ++k)
        words << qint16(k * 100);
    WavBuilder builder;
    builder.format(2, 1000000, 16);
    // A table in front moves the data by its 8-byte chunk header and its fields: 7 fields give 44
    // + 8 + 28 = 80.
    const qint64 dataAt = builder.nextPayloadOffset() + (tableFirst ? 8 + 4 * fields.size() : 0);
    QByteArray table;
    for (quint32 field : fields) {
        // The upper half marks a position and the lower half is the distance into the data: with
        // the data at 44, kData + 16 becomes 60.
        if ((field & 0xFFFF0000u) == kData)
            field = quint32(dataAt) + (field & 0xFFFFu);
        LittleEndian(&table) << field;
    }
    if (tableFirst)
        builder.chunk(chunkId, table).data(words);
    else
        builder.data(words).chunk(chunkId, table);
    return builder.bytes();
}

} // namespace

// Each file breaks one rule and keeps the others. The impossible count, 0x10000000 records of 16
// bytes, comes to exactly 2^32 bytes, which is 0 in 32-bit arithmetic.
QVector<MalformedFile> malformedProgrammedWavs()
{
    const auto rep = [](QVector<quint32> fields) { return withTable(Utils::WavChunkId::Repeat, false, fields); };
    const QString outside = QStringLiteral("does not lie on whole samples inside the data");
    const QString twice = QStringLiteral("is repeated 0 times or listed twice");
    // Records: id, byte position, byte length, repeat count.
    return {{QStringLiteral("section past the end of the data"), rep({1, 1, kData + 16, 32, 1}), outside},
            {QStringLiteral("repeat count 0"), rep({1, 1, kData, 16, 0}), twice},
            {QStringLiteral("duplicate ids"), rep({2, 1, kData, 16, 1, 1, kData + 16, 16, 1}), twice},
            {QStringLiteral("position not on a whole sample"), rep({1, 1, kData + 2, 16, 1}), outside},
            {QStringLiteral("impossible record count"), rep({0x10000000u, 1, kData, 16, 1}),
             QStringLiteral("not the 268435456 records it declares")}};
}

// The data holds 32 bytes, so block 2 at stride 16 starts just past its end. A block of 8 bytes
// has samples 0 and 1, so a peak index of 2 is the first one outside.
QVector<MalformedFile> malformedIqsWavs()
{
    const auto iqsh = [](QVector<quint32> fields) {
        return withTable(Utils::WavChunkId::IqsHeader, true, QVector<quint32>{Utils::IqsFormatVersion} + fields);
    };
    // Stride, block count, then records: index, byte length, peak sample index, peak value bits.
    return {{QStringLiteral("stride not a positive multiple of 4"), iqsh({6, 1, 0, 4, 0, 0}),
             QStringLiteral("stride 6 is not a positive multiple of 4")},
            {QStringLiteral("block past the data"), iqsh({16, 1, 2, 4, 0, 0}),
             QStringLiteral("block 2 lies outside the data")},
            {QStringLiteral("block longer than its stride"), iqsh({8, 1, 0, 12, 0, 0}),
             QStringLiteral("block 0 has a length of 12 bytes")},
            {QStringLiteral("peak outside its block"), iqsh({16, 1, 0, 8, 2, 0}),
             QStringLiteral("block 0 has its peak outside the block")},
            {QStringLiteral("block count 0xFFFFFFFF"), iqsh({16, 0xFFFFFFFFu, 0, 16, 0, 0}),
             QStringLiteral("not the 4294967295 records it declares")}};
}

QVector<MalformedFile> malformedLayoutWavs()
{
    QVector<MalformedFile> files;
    // Taken by value, as the prefix is written into the copy.
    for (MalformedFile file : malformedProgrammedWavs()) {
        file.fault.prepend(QStringLiteral("programmed: "));
        files << file;
    }
    for (MalformedFile file : malformedIqsWavs()) {
        file.fault.prepend(QStringLiteral("IQS: "));
        files << file;
    }
    return files;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // The flush brings out a write error that QFile's buffer would otherwise hide until the file
    // closes, so true means all bytes were handed to the system.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace WavFixtures
