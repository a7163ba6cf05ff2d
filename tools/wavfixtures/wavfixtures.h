#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

namespace WavFixtures {

// Builds a RIFF/WAVE file chunk by chunk, in the order given.
class WavBuilder
{
public:
    WavBuilder &format(quint16 channels, quint32 sampleRate, quint16 bitsPerSample);
    // WAVE_FORMAT_EXTENSIBLE with the given subformat tag (1 is PCM).
    WavBuilder &extensibleFormat(quint16 channels, quint32 sampleRate, quint16 bitsPerSample, quint16 subformat = 1);
    WavBuilder &data(const QVector<qint16> &words);
    // An odd payload gets the RIFF pad byte when pad is set. A declared size
    // other than -1 is written in place of the payload's size.
    WavBuilder &chunk(const QByteArray &id, const QByteArray &payload, bool pad = true, qint64 declaredSize = -1);

    // Where the payload of the next chunk will start in the file.
    qint64 nextPayloadOffset() const { return 12 + m_body.size() + 8; }
    QByteArray bytes() const;

private:
    QByteArray m_body;
};

QByteArray littleEndianWords(const QVector<qint16> &words);

// A plain I/Q file through Utils::WavHeader::toByteArray, the writers' own header.
QByteArray plainIqWav(quint32 sampleRate, const QVector<qint16> &words, const QByteArray &extraChunk = QByteArray());

// An IQS file: blocks[i] goes to the slot indices[i] (i when indices is empty) of
// the given stride; the table lists the blocks in the given order with their peaks.
QByteArray iqsWav(quint32 sampleRate, quint32 blockStride, const QVector<QVector<qint16>> &blocks,
                  const QVector<quint32> &indices = {});

struct Section
{
    quint32 id = 0;
    QVector<qint16> words;
    quint32 repeatCount = 1;
};

// A programmed file: the sections' samples one after another in the data chunk,
// then the REP chunk and, when hops are given, the HOP chunk (ids of the sections
// after which a hop starts).
QByteArray programmedWav(quint32 sampleRate, const QVector<Section> &sections, const QVector<quint32> &hopsAfter = {});

// A file whose layout chunk cannot be read, with the words that the reader's text
// uses for the fault.
struct MalformedFile
{
    QString fault;
    QByteArray bytes;
    QString readerText;
};

// Programmed files whose REP chunk cannot be given: a section past the end of the
// data, a repeat count of 0, an id listed twice, a position not on a whole sample,
// a record count the chunk cannot hold. Each holds a valid plain file besides.
QVector<MalformedFile> malformedProgrammedWavs();
// IQS files whose block table cannot be given: a stride that is no positive
// multiple of 4, a block past the data, a block longer than its stride, a peak
// outside its block, a block count of 0xFFFFFFFF.
QVector<MalformedFile> malformedIqsWavs();
// Both of the above, the faults named "programmed: ..." and "IQS: ...".
QVector<MalformedFile> malformedLayoutWavs();

bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace WavFixtures
