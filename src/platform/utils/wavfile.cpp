/*
 * Reads I/Q samples and their block, repeat and hop tables out of 16-bit two-channel WAV files.
 * openIqWav opens the file and checks the header, readTable loads a chunk with its record count,
 * and readIqsLayout or readSections turns the records into checked structs. Playback probes first
 * and hands the resulting PlaybackWavInfo back to readPlaybackWavIqData, which opens the file
 * again and compares layouts before it copies. Decoder instead keeps one file open between open
 * and close and reads by byte position. Helpers pass failure texts up through an error pointer
 * that may be null.
 */
#include "wavfile.h"

#include "fileutils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace Utils {

namespace {

constexpr qint64 BytesPerSample = 4; // one I and one Q word
// Version, block stride and record count, 4 bytes each. A block record then holds index, length,
// peak index and peak value.
constexpr int IqsHeaderSize = 12;
constexpr int IqsBlockSize = 16;
// Id, position, length and repeat count, 4 bytes each; a hop record is just one section id.
constexpr int RepSectionSize = 16;
constexpr int HopRecordSize = 4;
// Large reads go to the destination in pieces, below what one read(2) returns.
constexpr qint64 ReadPiece = 64 * 1024 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("Utils::WavFile", text);
}

// Returns false whatever it is given, so callers can report and leave in one statement; a null
// error drops the text.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

quint32 le32(const char *p) { return qFromLittleEndian<quint32>(p); }

// Converts in place, and does nothing on little-endian hosts, where the file's byte order is
// already the native one.
void wordsFromLittleEndian(qint16 *words, qint64 count)
{
    if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian)
        qFromLittleEndian<qint16>(words, count, words);
}

// One read may deliver fewer bytes than asked, so the loop goes on where the last one stopped. End
// of file and a read error both fail and may leave out partly written.
bool readFully(QFile &file, quint64 offset, char *out, qint64 size, QString *error)
{
    // The range test comes first because seek takes a signed position, and a larger offset would
    // turn negative in the cast.
    if (offset > quint64(std::numeric_limits<qint64>::max()) || !file.seek(qint64(offset)))
        return fail(error, tr("WAV data position %1 cannot be reached").arg(offset));
    while (size > 0) {
        const qint64 got = file.read(out, qMin(size, ReadPiece));
        if (got <= 0)
            return fail(error, tr("Unexpected end of WAV data"));
        out += got;
        size -= got;
    }
    return true;
}

// Opens a 16-bit two-channel PCM WAV file and parses its header.
bool openIqWav(QFile &file, const QString &path, WavHeader *header, QString *error,
               QIODevice::OpenMode extraMode = QIODevice::NotOpen)
{
    QString reason;
    if (!FileUtils::openRegularFile(file, path, extraMode, &reason))
        return fail(error, tr("Cannot open WAV file: %1").arg(reason));
    *header = WavHeader(&file);
    // The file stays open on this failure and the next. Decoder::open closes it itself; the other
    // callers let their local QFile go.
    if (!header->isValid())
        return fail(error, header->errorString());
    if (!header->isIq16()) {
        return fail(error, tr("Not an I/Q WAV file: %1 channel(s) of %2 bits, expected 2 of 16")
                               .arg(header->channels()).arg(header->bitsPerSample()));
    }
    return true;
}

// Reads a chunk whose payload is a fixed-size head ending in a record count,
// followed by that many records. A missing chunk counts as one without records.
bool readTable(QFile &file, const WavChunk &chunk, int headSize, int recordSize, QByteArray *payload,
               quint32 *count, QString *error)
{
    *count = 0;
    if (!chunk.isValid())
        return true;
    if (!WavHeader::readChunk(&file, chunk, payload, error))
        return false;
    if (payload->size() < headSize)
        return fail(error, tr("WAV chunk \"%1\" is too short").arg(QString::fromLatin1(chunk.id)));
    *count = le32(payload->constData() + headSize - 4);
    // The size must match exactly: an IQS head of 12 bytes declaring 3 blocks of 16 needs 60
    // bytes. The product is formed in 64 bits so that a huge count cannot wrap to a fitting size.
    // Afterwards count is bounded by the payload, which keeps the callers' int casts and record
    // offsets in range.
    if (quint64(payload->size()) != quint64(headSize) + quint64(*count) * quint64(recordSize))
        return fail(error, tr("WAV chunk \"%1\" holds %2 bytes, not the %3 records it declares")
                               .arg(QString::fromLatin1(chunk.id)).arg(payload->size()).arg(*count));
    return true;
}

// Absent lets a caller go on with the file as a plain one; Invalid must stop it.
enum class IqsLayout { Absent, Valid, Invalid };

IqsLayout readIqsLayout(QFile &file, const QString &path, const WavHeader &header, IqsWavInfo *info, QString *error)
{
    const WavChunk chunk = header.chunk(WavChunkId::IqsHeader);
    if (!chunk.isValid())
        return IqsLayout::Absent;
    QByteArray payload;
    quint32 count = 0;
    if (!readTable(file, chunk, IqsHeaderSize, IqsBlockSize, &payload, &count, error))
        return IqsLayout::Invalid;
    const char *p = payload.constData();
    info->version = le32(p);
    info->blockStride = le32(p + 4);
    info->sampleRate = header.sampleRate();
    info->dataOffset = quint64(header.dataOffset());
    info->dataBytes = header.dataSize();
    if (info->version != IqsFormatVersion) {
        fail(error, tr("Unsupported IQS version %1").arg(info->version));
        return IqsLayout::Invalid;
    }
    // A zero stride would put each block at the start of the data, and one off the 4-byte grid
    // would split an I/Q pair.
    if (info->blockStride == 0 || info->blockStride % BytesPerSample != 0) {
        fail(error, tr("IQS block stride %1 is not a positive multiple of 4").arg(info->blockStride));
        return IqsLayout::Invalid;
    }
    info->blocks.resize(int(count));
    const QString name = QFileInfo(path).fileName();
    // A block is no longer than the stride, so two blocks overlap only when the table
    // names the same one twice; taken twice, it would count samples the data lacks.
    QSet<quint32> indexes;
    quint64 bytes = 0;
    for (quint32 i = 0; i < count; ++i) {
        const char *record = p + IqsHeaderSize + i * IqsBlockSize;
        IqsBlock &block = info->blocks[int(i)];
        block.index = le32(record);
        block.byteLength = le32(record + 4);
        block.peakSampleIndex = le32(record + 8);
        block.peakValue = qFromLittleEndian<float>(record + 12);
        // Formed in 64 bits, which hold even the largest index, stride and length. Stride 4096,
        // index 2 and length 1000 end at 9192, so the data may stop inside the last stride as long
        // as the block's own bytes are there.
        const quint64 end = quint64(block.index) * info->blockStride + block.byteLength;
        QString problem;
        // The first test that fails gives the message. An empty block is allowed, and its peak
        // index is not tested because there is no sample to point at.
        if (block.byteLength % BytesPerSample != 0 || block.byteLength > info->blockStride)
            problem = tr("IQS block %1 has a length of %2 bytes in %3")
                              .arg(block.index).arg(block.byteLength).arg(name);
        else if (end > info->dataBytes)
            problem = tr("IQS block %1 lies outside the data of %2").arg(block.index).arg(name);
        else if (block.byteLength > 0 && block.peakSampleIndex >= block.byteLength / BytesPerSample)
            problem = tr("IQS block %1 has its peak outside the block in %2").arg(block.index).arg(name);
        else if (indexes.contains(block.index))
            problem = tr("IQS block %1 is listed twice in %2").arg(block.index).arg(name);
        indexes.insert(block.index);
        if (!problem.isEmpty()) {
            fail(error, problem);
            return IqsLayout::Invalid;
        }
        bytes += block.byteLength;
    }
    // Counts only what the blocks hold: blocks 0 and 1 of 4000 bytes at stride 4096 give 2000
    // samples, though they span 8096 bytes of data.
    info->sampleCount = bytes / BytesPerSample;
    return IqsLayout::Valid;
}

// One bad record rejects the whole list, so a caller does not get part of it.
bool readSections(QFile &file, const WavHeader &header, QVector<RepSection> *sections, QString *error)
{
    sections->clear();
    QByteArray payload;
    quint32 count = 0;
    if (!readTable(file, header.chunk(WavChunkId::Repeat), 4, RepSectionSize, &payload, &count, error))
        return false;
    const quint64 dataBegin = quint64(header.dataOffset());
    const quint64 dataEnd = dataBegin + header.dataSize();
    QSet<quint32> ids;
    sections->reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        const char *record = payload.constData() + 4 + i * RepSectionSize;
        const RepSection section{le32(record), le32(record + 4), le32(record + 8), le32(record + 12)};
        // Positions count from the start of the file, not of the data. The lower bound is tested
        // before the subtraction, which is unsigned and would wrap for a position ahead of the
        // data.
        if (section.length == 0 || section.length % BytesPerSample != 0 || section.position < dataBegin
                || (section.position - dataBegin) % BytesPerSample != 0
                || section.position + section.length > dataEnd) {
            sections->clear();
            return fail(error, tr("REP section %1 does not lie on whole samples inside the data").arg(section.id));
        }
        // HOP records name sections by id, so an id must stand for one section.
        if (section.repeatCount == 0 || ids.contains(section.id)) {
            sections->clear();
            return fail(error, tr("REP section %1 is repeated 0 times or listed twice").arg(section.id));
        }
        ids.insert(section.id);
        sections->append(section);
    }
    return true;
}

// Compares in play order and leaves the peaks out, as they do not affect where samples are read.
bool sameBlocks(const QVector<IqsBlock> &a, const QVector<IqsBlock> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].index != b[i].index || a[i].byteLength != b[i].byteLength)
            return false;
    }
    return true;
}

// True when the open file still has the data chunk and block layout of the record.
bool layoutMatches(QFile &file, const QString &path, const WavHeader &header, const PlaybackWavInfo &info)
{
    if (header.dataOffset() != info.dataOffset || header.dataSize() != info.dataBytes)
        return false;
    IqsWavInfo iqs;
    // The error text is dropped, since the caller gives its own message for a mismatch.
    const IqsLayout layout = readIqsLayout(file, path, header, &iqs, nullptr);
    // A file that has gained a block table, even an unusable one, no longer matches a plain
    // record.
    if (info.format == PlaybackWavInfo::Plain)
        return layout == IqsLayout::Absent;
    return layout == IqsLayout::Valid && iqs.blockStride == info.blockStride && sameBlocks(iqs.blocks, info.blocks);
}

} // namespace

// info is written only for a well-formed file, so its earlier content survives the other results.
// NotIqs comes with an error text when the file could not be opened as I/Q, and without one when
// it merely lacks the block table.
IqsKind examineIqsWav(const QString &path, IqsWavInfo *info, QString *error)
{
    QFile file;
    WavHeader header;
    if (!openIqWav(file, path, &header, error))
        return IqsKind::NotIqs;
    IqsWavInfo parsed;
    switch (readIqsLayout(file, path, header, &parsed, error)) {
    case IqsLayout::Absent:
        return IqsKind::NotIqs;
    case IqsLayout::Invalid:
        return IqsKind::Malformed;
    case IqsLayout::Valid:
        break;
    }
    if (info)
        *info = parsed;
    return IqsKind::Iqs;
}

bool probeIqsWav(const QString &path, IqsWavInfo *info)
{
    return examineIqsWav(path, info, nullptr) == IqsKind::Iqs;
}

bool probePlaybackWav(const QString &path, PlaybackWavInfo *info, QString *error)
{
    QFile file;
    WavHeader header;
    if (!openIqWav(file, path, &header, error))
        return false;
    IqsWavInfo iqs;
    const IqsLayout layout = readIqsLayout(file, path, header, &iqs, error);
    if (layout == IqsLayout::Invalid)
        return false;
    PlaybackWavInfo probed;
    probed.sampleRate = header.sampleRate();
    probed.dataBytes = header.dataSize();
    probed.dataOffset = header.dataOffset();
    if (layout == IqsLayout::Valid) {
        probed.format = PlaybackWavInfo::Iqs;
        probed.sampleCount = iqs.sampleCount;
        probed.blockStride = iqs.blockStride;
        probed.blocks = iqs.blocks;
    } else {
        // The format stays Plain and the block list empty. The division drops a trailing part of a
        // sample: 4002 data bytes give 1000 samples.
        probed.sampleCount = probed.dataBytes / BytesPerSample;
    }
    if (info)
        *info = probed;
    return true;
}

// Treats the blocks, or the one plain run, as a single stream: skip counts the bytes still to pass
// over, remaining those still to copy. With blocks of 800 and 400 bytes, firstSample 150 and
// sampleCount 100 set skip to 600 and remaining to 400; the first block gives its last 200 bytes
// and the second its first 200. On failure destination may be partly filled.
bool readPlaybackWavIqData(const QString &path, const PlaybackWavInfo &info, quint64 firstSample,
                           quint64 sampleCount, qint16 *destination, QString *error)
{
    // Compares with a difference so that firstSample + sampleCount cannot overflow; the first test
    // keeps that difference from going below zero.
    if (firstSample > info.sampleCount || sampleCount > info.sampleCount - firstSample)
        return fail(error, tr("%1 samples from sample %2 lie outside the file's %3 samples")
                               .arg(sampleCount).arg(firstSample).arg(info.sampleCount));
    if (sampleCount == 0)
        return true;
    if (!destination)
        return fail(error, tr("No buffer for the WAV samples"));
    // Keeps the byte length of the plain run, computed below from sampleCount, within the data
    // chunk.
    if (info.format == PlaybackWavInfo::Plain && info.sampleCount > info.dataBytes / BytesPerSample)
        return fail(error, tr("The WAV playback record does not match its data"));

    QFile file;
    WavHeader header;
    if (!openIqWav(file, path, &header, error, QIODevice::Unbuffered))
        return false;
    // The file may have been replaced or rewritten since it was probed: reading at the
    // probed positions would then hand out bytes that are not its samples.
    if (!layoutMatches(file, path, header, info))
        return fail(error, tr("The WAV file changed since it was examined; choose it again"));

    char *out = reinterpret_cast<char *>(destination);
    quint64 skip = firstSample * BytesPerSample;
    quint64 remaining = sampleCount * BytesPerSample;
    // Copies the wanted part of one run of samples; false on a read failure.
    const auto take = [&](quint64 offset, quint64 length) {
        // Also passes over an empty block, as skip is then at least its length.
        if (skip >= length) {
            skip -= length;
            return true;
        }
        const quint64 n = qMin(length - skip, remaining);
        if (!readFully(file, offset + skip, out, qint64(n), error))
            return false;
        out += n;
        remaining -= n;
        skip = 0;
        return true;
    };
    if (info.format == PlaybackWavInfo::Plain) {
        if (!take(quint64(info.dataOffset), info.sampleCount * BytesPerSample))
            return false;
    } else {
        for (const IqsBlock &block : info.blocks) {
            if (remaining == 0)
                break;
            // The block's index, not its place in the list, gives its position, so blocks play in
            // table order even where the data holds them in another.
            if (!take(quint64(info.dataOffset) + quint64(block.index) * info.blockStride, block.byteLength))
                return false;
        }
    }
    // Reached when the record's sampleCount is larger than its blocks together hold.
    if (remaining != 0)
        return fail(error, tr("The WAV playback record does not match its data"));
    // Waits for the full copy, because the bytes land in destination as they stand in the file.
    // Each sample is two words.
    wordsFromLittleEndian(destination, qint64(sampleCount) * 2);
    return true;
}

bool readREPChunk(const QString &path, QVector<RepSection> *sections, QString *error)
{
    QFile file;
    WavHeader header;
    QVector<RepSection> read;
    // A failure leaves read empty, so the caller's list is emptied too rather than keeping old
    // sections.
    const bool ok = openIqWav(file, path, &header, error) && readSections(file, header, &read, error);
    if (sections)
        *sections = read;
    return ok;
}

// Needs the REP list first, since each hop must name a section there; hop records without a REP
// chunk therefore fail. hops is emptied at the start and filled only once the whole table has
// passed.
bool readHOPChunk(const QString &path, QVector<HopRecord> *hops, QString *error)
{
    if (hops)
        hops->clear();
    QFile file;
    WavHeader header;
    QVector<RepSection> sections;
    if (!openIqWav(file, path, &header, error) || !readSections(file, header, &sections, error))
        return false;
    QByteArray payload;
    quint32 count = 0;
    if (!readTable(file, header.chunk(WavChunkId::Hop), 4, HopRecordSize, &payload, &count, error))
        return false;
    QSet<quint32> ids;
    for (const RepSection &section : qAsConst(sections))
        ids.insert(section.id);
    QVector<HopRecord> read;
    read.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        const HopRecord hop{le32(payload.constData() + 4 + i * HopRecordSize)};
        if (!ids.contains(hop.afterSection))
            return fail(error, tr("HOP record names section %1, which the REP chunk does not list").arg(hop.afterSection));
        read.append(hop);
    }
    if (hops)
        *hops = read;
    return true;
}

// An alignment of 0 counts as 1. At alignment 64, a section of 100 bytes repeated 3 times takes
// 128 x 3 = 384 bytes. A file without sections gives 0 as well.
quint64 getTotalSize4Sections(const QString &path, quint32 alignment, quint64 limit)
{
    QVector<RepSection> sections;
    if (!readREPChunk(path, &sections))
        return 0;
    const quint64 align = qMax<quint32>(alignment, 1);
    quint64 total = 0;
    for (const RepSection &section : qAsConst(sections)) {
        const quint64 rounded = (section.length + align - 1) / align * align;
        quint64 term = 0;
        // A sum that does not fit in 64 bits becomes the largest value instead of wrapping to a
        // small one that would seem to fit.
        if (__builtin_mul_overflow(rounded, quint64(section.repeatCount), &term)
                || __builtin_add_overflow(total, term, &total))
            return std::numeric_limits<quint64>::max();
        if (total > limit)
            return total;
    }
    return total;
}

Decoder::Decoder(QObject *parent) : QObject(parent) {}

Decoder::~Decoder() = default;

// Closes first, so a failed open leaves the decoder closed rather than on the previous file.
bool Decoder::open(const QString &path)
{
    close();
    QString error;
    if (openIqWav(m_file, path, &m_header, &error))
        return true;
    // close() empties m_error, so the text waits in a local and is stored only afterwards.
    close();
    m_error = error;
    return false;
}

void Decoder::close()
{
    m_file.close();
    m_header = WavHeader();
    m_error.clear();
}

QVector<qint16> Decoder::readIQByPos(qint64 position, qint64 length)
{
    const qint64 dataBegin = m_header.dataOffset();
    const qint64 dataEnd = dataBegin + qint64(m_header.dataSize());
    if (!isOpen()) {
        // Inside the class, tr is the static member that Q_OBJECT declares, not the helper above,
        // so these texts belong to another translation context.
        m_error = tr("No WAV file is open");
        return {};
    }
    // length is compared with the bytes left after position, as position + length could overflow.
    // With 400 data bytes starting at 44, position 440 allows a length of 4 and refuses 8.
    if (length <= 0 || length % BytesPerSample != 0 || position < dataBegin
            || (position - dataBegin) % BytesPerSample != 0 || length > dataEnd - position) {
        m_error = tr("%1 bytes at %2 are not whole samples inside the WAV data").arg(length).arg(position);
        return {};
    }
    if (length / 2 > std::numeric_limits<int>::max()) {
        m_error = tr("A read of %1 bytes is too large").arg(length);
        return {};
    }
    QVector<qint16> words(int(length / 2));
    if (!readFully(m_file, quint64(position), reinterpret_cast<char *>(words.data()), length, &m_error))
        return {};
    wordsFromLittleEndian(words.data(), words.size());
    return words;
}

} // namespace Utils
