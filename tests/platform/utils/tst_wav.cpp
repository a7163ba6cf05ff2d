/*
 * Builds small I/Q WAV files in a temporary folder with the WavFixtures helpers and reads them
 * back through the header parser, the playback and IQS probes, the Decoder and the REP and HOP
 * readers in Utils. Well-formed files must give back the samples written, and damaged ones must be
 * refused with a message that holds the text in the row's error column. Two units run side by
 * side: the playback reader counts samples of four bytes, while Decoder::readIQByPos takes byte
 * positions in the file. The tests share one folder, and table rows reuse file names.
 */
#include <utils/fileutils.h>
#include <utils/wavfile.h>
#include <utils/wavheader.h>
#include <wavfixtures/wavfixtures.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace WavFixtures;

namespace {

QVector<qint16> ramp(int words, int start = 1)
{
    QVector<qint16> out(words);
    for (int i = 0; i < words; ++i)
        out[i] = qint16((start + i) * (i % 2 ? -7 : 3));
    return out;
}

// Reads count samples, two words each, and returns an empty vector both when the read fails and
// when it writes too far, so a caller comparing words sees either as a mismatch. error is filled
// only when the read itself fails. The info is passed on as given, which lets tests hand in
// records that are stale or forged.
QVector<qint16> readAll(const QString &path, const Utils::PlaybackWavInfo &info, quint64 first, quint64 count,
                        QString *error = nullptr)
{
    // One extra word holds a marker: for 1000 samples the buffer has 2001 words, and the last must
    // still be 0x5A5A afterwards.
    QVector<qint16> words(int(count * 2) + 1, qint16(0x5A5A));
    QString text;
    if (!Utils::readPlaybackWavIqData(path, info, first, count, words.data(), &text)) {
        if (error)
            *error = text;
        return {};
    }
    // Nothing is written past the samples asked for.
    if (words.takeLast() != qint16(0x5A5A))
        return {};
    return words;
}

} // namespace

Q_DECLARE_METATYPE(QVector<qint16>)

class tst_Wav : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void writtenFileRoundTripsThroughEveryReader_data();
    void writtenFileRoundTripsThroughEveryReader();
    void headerWriterRefuses_data();
    void headerWriterRefuses();
    void readersAcceptRealLayouts_data();
    void readersAcceptRealLayouts();
    void malformedFilesAreRefused_data();
    void malformedFilesAreRefused();
    void iqsBlockTableAndPeaks();
    void malformedIqsFilesAreRefused_data();
    void malformedIqsFilesAreRefused();
    void repeatAndHopSections();
    void malformedSectionsAreRefused_data();
    void malformedSectionsAreRefused();
    void readsOutsideTheDataFail();
    void nonRegularFilesAreRefusedAtOnce();

private:
    // Returns the full path of the file. A failure ends the whole run through qFatal, because
    // QVERIFY returns without a value and so cannot be used here.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QTemporaryDir m_dir;
};

void tst_Wav::writtenFileRoundTripsThroughEveryReader_data()
{
    QTest::addColumn<bool>("padded");
    QTest::newRow("as written") << true;
    QTest::newRow("without the pad byte") << false;
}

void tst_Wav::writtenFileRoundTripsThroughEveryReader()
{
    QFETCH(bool, padded);
    // An odd-length JSON text: written with the RIFF pad byte after it; files from
    // before the pad was written have none, and read the same.
    const QJsonObject profile{{"Rate", 1000.5}, {"Shape", "Sine"}, {"Depth", 50}};
    const QByteArray json = QJsonDocument(profile).toJson(QJsonDocument::Compact);
    // The compact text is 41 bytes long. An even length would need no pad byte, and both rows
    // would then test the same layout.
    QCOMPARE(json.size() % 2, 1);
    const QVector<qint16> words = ramp(2000);
    const QByteArray bytes = padded ? plainIqWav(1500000, words, Utils::WavHeader::makeChunk("prof", json))
                                    : WavBuilder().format(2, 1500000, 16).chunk("prof", json, false).data(words).bytes();
    const QString path = write("round.wav", bytes);
    // Standard readers want every chunk on an even offset.
    QCOMPARE(bytes.indexOf("data") % 2, padded ? 0 : 1);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Utils::WavHeader header(&file);
    QVERIFY2(header.isValid(), qPrintable(header.errorString()));
    QCOMPARE(header.channels(), quint16(2));
    QCOMPARE(header.bitsPerSample(), quint16(16));
    QCOMPARE(header.sampleRate(), quint32(1500000));
    QCOMPARE(header.dataSize(), quint32(4000));
    QCOMPARE(header.dataOffset(), file.size() - 4000);
    QByteArray payload;
    QVERIFY(Utils::WavHeader::readChunk(&file, header.chunk(Utils::WavChunkId::Profile), &payload, nullptr));
    QCOMPARE(QJsonDocument::fromJson(payload).object(), profile);

    Utils::PlaybackWavInfo info;
    QString error;
    QVERIFY2(Utils::probePlaybackWav(path, &info, &error), qPrintable(error));
    QCOMPARE(info.format, qint32(Utils::PlaybackWavInfo::Plain));
    QCOMPARE(info.sampleRate, quint32(1500000));
    QCOMPARE(info.sampleCount, quint64(1000));
    QCOMPARE(info.dataBytes, quint64(4000));
    QCOMPARE(readAll(path, info, 0, 1000), words);
    QCOMPARE(readAll(path, info, 997, 3), words.mid(1994));

    Utils::Decoder decoder;
    QVERIFY(decoder.open(path));
    QCOMPARE(decoder.wavHeader().dataSize(), quint32(4000));
    // Here the position is in bytes: 8 bytes in is sample 2, or word 4, and 12 bytes are 6 words.
    QCOMPARE(decoder.readIQByPos(header.dataOffset() + 8, 12), words.mid(4, 6));

    QVERIFY(!Utils::probeIqsWav(path));
    // Starts with one entry to show that a file without a REP chunk counts as success and still
    // empties the list.
    QVector<Utils::RepSection> sections{{}};
    QVERIFY(Utils::readREPChunk(path, &sections));
    QVERIFY(sections.isEmpty());
}

void tst_Wav::headerWriterRefuses_data()
{
    QTest::addColumn<quint16>("channels");
    QTest::addColumn<quint16>("bits");
    QTest::addColumn<quint32>("dataSize");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("throws");
    // 44 header bytes, RIFF size = 36 + data.
    QTest::newRow("largest file") << quint16(2) << quint16(16) << quint32(0xFFFFFFFFu - 36) << QByteArray() << false;
    // 36 more than this data size is 2^32, one past what the 32-bit RIFF size can hold.
    QTest::newRow("4 GiB") << quint16(2) << quint16(16) << quint32(0xFFFFFFFFu - 35) << QByteArray() << true;
    QTest::newRow("4 GiB with chunk") << quint16(2) << quint16(16) << quint32(0xFFFFFFFFu - 36)
                                      << QByteArray("prof\0\0\0\0", 8) << true;
    // A 9-byte chunk takes 10 with its pad byte.
    QTest::newRow("largest file with odd chunk") << quint16(2) << quint16(16) << quint32(0xFFFFFFFFu - 46)
                                                 << QByteArray("prof\x01\0\0\0x", 9) << false;
    // 36 + 10 + data comes to 2^32. Counting 9 bytes for the chunk would just fit, so the pad byte
    // decides.
    QTest::newRow("odd chunk's pad passes 4 GiB") << quint16(2) << quint16(16) << quint32(0xFFFFFFFFu - 45)
                                                  << QByteArray("prof\x01\0\0\0x", 9) << true;
    QTest::newRow("no channels") << quint16(0) << quint16(16) << quint32(4) << QByteArray() << true;
    QTest::newRow("4 bits") << quint16(2) << quint16(4) << quint32(4) << QByteArray() << true;
    // The chunk declares 5 bytes and brings 2, which would send a reader past the start of
    // whatever follows.
    QTest::newRow("chunk size wrong") << quint16(2) << quint16(16) << quint32(4) << QByteArray("prof\x05\0\0\0{}", 10) << true;
    QTest::newRow("chunk too short") << quint16(2) << quint16(16) << quint32(4) << QByteArray("prof", 4) << true;
}

void tst_Wav::headerWriterRefuses()
{
    QFETCH(quint16, channels);
    QFETCH(quint16, bits);
    QFETCH(quint32, dataSize);
    QFETCH(QByteArray, extra);
    QFETCH(bool, throws);
    bool threw = false;
    try {
        Utils::WavHeader::toByteArray({channels, 48000, bits, dataSize}, extra);
    } catch (const std::exception &e) {
        threw = true;
        QVERIFY(qstrlen(e.what()) > 0);
    }
    QCOMPARE(threw, throws);
}

void tst_Wav::readersAcceptRealLayouts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QVector<qint16> words = ramp(8);
    const QByteArray odd("abc");
    // The format is not known yet when the data chunk is met, so the parser has to go on before
    // judging the samples.
    QTest::newRow("data before format")
        << WavBuilder().data(words).chunk("LIST", odd).format(2, 8000, 16).bytes();
    QTest::newRow("odd chunk with pad") << WavBuilder().format(2, 8000, 16).chunk("junk", odd).data(words).bytes();
    // The next chunk then starts at an odd offset, and a reader that skips a pad byte blindly
    // would miss it.
    QTest::newRow("odd chunk without pad")
        << WavBuilder().format(2, 8000, 16).chunk("junk", odd, false).data(words).bytes();
    QTest::newRow("extensible PCM") << WavBuilder().extensibleFormat(2, 8000, 16).data(words).bytes();
    // The chunk claims 4000 bytes and has 3. It comes after the format and the data, so the file
    // still counts as readable.
    QTest::newRow("cut-off trailing chunk")
        << WavBuilder().format(2, 8000, 16).data(words).chunk("LIST", odd, false, 4000).bytes();
    QByteArray wrongRiffSize = WavBuilder().format(2, 8000, 16).data(words).bytes();
    // Bytes 4 to 7 hold the RIFF size; with 0 there the readers must go by the chunks and the file
    // itself.
    qToLittleEndian<quint32>(0, wrongRiffSize.data() + 4);
    QTest::newRow("RIFF size 0") << wrongRiffSize;
}

void tst_Wav::readersAcceptRealLayouts()
{
    QFETCH(QByteArray, bytes);
    const QString path = write("layout.wav", bytes);
    Utils::PlaybackWavInfo info;
    QString error;
    QVERIFY2(Utils::probePlaybackWav(path, &info, &error), qPrintable(error));
    QCOMPARE(info.sampleRate, quint32(8000));
    QCOMPARE(info.sampleCount, quint64(4));
    QCOMPARE(readAll(path, info, 0, 4), ramp(8));
    Utils::Decoder decoder;
    QVERIFY(decoder.open(path));
}

void tst_Wav::malformedFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("headerValid");
    QTest::addColumn<QString>("error");
    const QVector<qint16> words = ramp(8);
    QTest::newRow("empty file") << QByteArray() << false << "Not a RIFF/WAVE";
    QTest::newRow("not RIFF") << QByteArray("RIFX\0\0\0\0WAVE", 12) << false << "Not a RIFF/WAVE";
    QTest::newRow("no channels") << WavBuilder().format(0, 8000, 16).data(words).bytes() << false << "no channels";
    QTest::newRow("4 bits") << WavBuilder().format(2, 8000, 4).data(words).bytes() << false << "4 bits";
    QTest::newRow("float samples") << WavBuilder().chunk("fmt ", QByteArray("\x03\0\x02\0\x40\x1f\0\0\0\0\0\0\x08\0\x20\0", 16))
                                          .data(words).bytes()
                                   << false << "sample format";
    QTest::newRow("extensible float") << WavBuilder().extensibleFormat(2, 8000, 16, 3).data(words).bytes() << false
                                      << "sample format";
    // A PCM format chunk has 16 bytes; 14 leave out the bits per sample.
    QTest::newRow("format too short") << WavBuilder().chunk("fmt ", QByteArray(14, '\1')).data(words).bytes() << false
                                      << "too short";
    QTest::newRow("no format") << WavBuilder().data(words).bytes() << false << "no format";
    QTest::newRow("no data") << WavBuilder().format(2, 8000, 16).bytes() << false << "no data";
    QTest::newRow("data beyond the file")
        << WavBuilder().format(2, 8000, 16).chunk("data", QByteArray(16, '\0'), true, 1 << 20).bytes() << false
        << "past the end";
    // The chunk's payload starts at 44, and in 32 bits 44 + 0xFFFFFFFF wraps to 43, back near the
    // start of the file. The search has to end at this chunk instead, so the data chunk behind it
    // stays unfound and the message is about missing data.
    QTest::newRow("chunk size overflows")
        << WavBuilder().format(2, 8000, 16).chunk("junk", {}, true, 0xFFFFFFFFu).data(words).bytes() << false
        << "no data";
    // 12 bytes of RIFF header, 24 of format chunk, 8 of data header and 16 of data make 60.
    // Keeping 57 cuts the data, keeping 30 the format chunk, which ends at 36.
    const QByteArray whole = WavBuilder().format(2, 8000, 16).data(words).bytes();
    QTest::newRow("truncated in the data") << whole.left(whole.size() - 3) << false << "past the end";
    QTest::newRow("truncated in the format") << whole.left(30) << false << "past the end";
    // A valid WAV header, but not two channels of 16 bits as playback needs, so the parser takes
    // it and the probe refuses it.
    QTest::newRow("mono 8 bit") << WavBuilder().format(1, 8000, 8).data(words).bytes() << true << "expected 2 of 16";
}

void tst_Wav::malformedFilesAreRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, headerValid);
    QFETCH(QString, error);
    const QString path = write("bad.wav", bytes);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Utils::WavHeader header(&file);
    QCOMPARE(header.isValid(), headerValid);
    if (!headerValid)
        QVERIFY2(header.errorString().contains(error), qPrintable(header.errorString()));

    Utils::PlaybackWavInfo info;
    QString text;
    QVERIFY(!Utils::probePlaybackWav(path, &info, &text));
    QVERIFY2(text.contains(error), qPrintable(text));
    Utils::Decoder decoder;
    QVERIFY(!decoder.open(path));
    QVERIFY(!decoder.isOpen());
    // The decoder must refuse with the very words of the probe, so that both ways of opening a
    // file report the same.
    QCOMPARE(decoder.errorString(), text);
    QVERIFY(!Utils::probeIqsWav(path));
}

void tst_Wav::iqsBlockTableAndPeaks()
{
    // Blocks listed out of slot order, one shorter than the stride, one empty.
    const QVector<qint16> a{1, 2, 3, 4, -300, 400, 5, 6};   // peak: sample 2, 500
    const QVector<qint16> b{7, 8, 0, -10};                  // peak: sample 0 (|7,8| > |0,-10|)
    // -32768 has no positive counterpart in 16 bits, so its magnitude of 32768 must be worked out
    // in a wider type.
    const QVector<qint16> c{-32768, 0, 11, 12, 13, 14, 15, 16};
    // The last list gives each block's slot in the data: a lies in slot 2, b in 0, the empty one
    // in 3 and c in 1.
    const QString path = write("blocks.wav", iqsWav(250000, 16, {a, b, {}, c}, {2, 0, 3, 1}));

    Utils::IqsWavInfo info;
    QVERIFY(Utils::probeIqsWav(path, &info));
    QCOMPARE(info.version, Utils::IqsFormatVersion);
    QCOMPARE(info.sampleRate, quint32(250000));
    QCOMPARE(info.blockStride, quint32(16));
    QCOMPARE(info.dataBytes, quint64(64));
    // 4 + 2 + 0 + 4 samples are in use, although the 64 data bytes, four slots of 16, have room
    // for 16.
    QCOMPARE(info.sampleCount, quint64(10));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(qint64(info.dataOffset), Utils::WavHeader(&file).dataOffset());
    QCOMPARE(info.blocks.size(), 4);
    // One row for each table entry, in table order. The peak index counts samples from the start
    // of its block: in a, sample 2 is (-300, 400) with magnitude 500. An empty block has index 0
    // and peak 0.
    const struct { quint32 index, length, peakIndex; float peak; } expected[] = {
        {2, 16, 2, 500.0f}, {0, 8, 0, float(std::hypot(7.0, 8.0))}, {3, 0, 0, 0.0f}, {1, 16, 0, 32768.0f}};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(info.blocks[i].index, expected[i].index);
        QCOMPARE(info.blocks[i].byteLength, expected[i].length);
        QCOMPARE(info.blocks[i].peakSampleIndex, expected[i].peakIndex);
        QCOMPARE(info.blocks[i].peakValue, expected[i].peak);
    }

    Utils::PlaybackWavInfo playback;
    QString error;
    QVERIFY2(Utils::probePlaybackWav(path, &playback, &error), qPrintable(error));
    QCOMPARE(playback.format, qint32(Utils::PlaybackWavInfo::Iqs));
    QCOMPARE(playback.sampleCount, quint64(10));
    QCOMPARE(playback.dataBytes, info.dataBytes);
    // Samples come in table order, across block boundaries.
    const QVector<qint16> all = a + b + c;
    QCOMPARE(readAll(path, playback, 0, 10), all);
    // Samples 3 to 6 are words 6 to 13: the last sample of a, both of b and the first of c.
    QCOMPARE(readAll(path, playback, 3, 4), all.mid(6, 8));

    // An IQS file is still an ordinary I/Q WAV file to the decoder.
    Utils::Decoder decoder;
    QVERIFY(decoder.open(path));
}

void tst_Wav::malformedIqsFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("error");
    // Lays out a block table: version, stride and record count as little-endian words, then the
    // records of four words each. The count is taken from the records, so a false one has to be
    // patched in afterwards.
    const auto table = [](quint32 version, quint32 stride, QVector<quint32> block) {
        QByteArray out(12, '\0');
        qToLittleEndian(version, out.data());
        qToLittleEndian(stride, out.data() + 4);
        qToLittleEndian(quint32(block.size() / 4), out.data() + 8);
        for (quint32 v : block) {
            out.resize(out.size() + 4);
            qToLittleEndian(v, out.data() + out.size() - 4);
        }
        return out;
    };
    // Each record: index, byte length, peak sample index, peak value bits. 32 data bytes.
    QTest::newRow("version") << table(406, 16, {0, 16, 0, 0}) << "version 406";
    QTest::newRow("stride 0") << table(405, 0, {0, 0, 0, 0}) << "stride 0";
    QTest::newRow("stride 6") << table(405, 6, {0, 4, 0, 0}) << "stride 6";
    // Slot 2 starts at 2 x 16 = 32, just behind the 32 data bytes.
    QTest::newRow("block past data") << table(405, 16, {2, 4, 0, 0}) << "block 2 lies outside the data of badiqs.wav";
    QTest::newRow("huge index") << table(405, 16, {0xFFFFFFFFu, 4, 0, 0}) << "lies outside the data of badiqs.wav";
    QTest::newRow("longer than stride") << table(405, 8, {0, 12, 0, 0}) << "length of 12 bytes in badiqs.wav";
    QTest::newRow("odd length") << table(405, 16, {0, 6, 0, 0}) << "length of 6";
    // 8 bytes hold samples 0 and 1, so index 2 is the first one outside.
    QTest::newRow("peak outside") << table(405, 16, {0, 8, 2, 0}) << "peak outside the block in badiqs.wav";
    // Each block alone lies inside the data; twice over, it would make 10 samples of 8.
    QTest::newRow("block listed twice") << table(405, 32, {0, 20, 0, 0, 0, 20, 0, 0})
                                        << "block 0 is listed twice in badiqs.wav";
    QByteArray lying = table(405, 16, {0, 16, 0, 0});
    // 2^28 records of 16 bytes make 2^32 bytes, which is 0 in 32 bits; a length check done that
    // narrowly would accept the table.
    qToLittleEndian<quint32>(0x10000000, lying.data() + 8);
    QTest::newRow("count beyond chunk") << lying << "records it declares";
    QTest::newRow("too short") << QByteArray(8, '\0') << "too short";
}

void tst_Wav::malformedIqsFilesAreRefused()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, error);
    const QString path = write("badiqs.wav", WavBuilder().format(2, 8000, 16).chunk("iqsh", table).data(ramp(16)).bytes());
    Utils::PlaybackWavInfo playback;
    QString text;
    QVERIFY2(!Utils::probePlaybackWav(path, &playback, &text),
             qPrintable(QStringLiteral("taken with %1 samples").arg(playback.sampleCount)));
    QVERIFY2(text.contains(error), qPrintable(text));
    Utils::IqsWavInfo info;
    QVERIFY(!Utils::probeIqsWav(path, &info));
    // Not to be taken for a plain file, which the decoder alone would.
    QString examined;
    QCOMPARE(Utils::examineIqsWav(path, &info, &examined), Utils::IqsKind::Malformed);
    QCOMPARE(examined, text);
}

void tst_Wav::repeatAndHopSections()
{
    const QVector<Section> sections{{10, ramp(6), 3}, {11, ramp(20000, 5), 1}, {12, ramp(2, 9), 65536}};
    const QString path = write("programmed.wav", programmedWav(1000000, sections, {10, 11}));

    QVector<Utils::RepSection> rep;
    QString error;
    QVERIFY2(Utils::readREPChunk(path, &rep, &error), qPrintable(error));
    QCOMPARE(rep.size(), 3);
    Utils::Decoder decoder;
    QVERIFY(decoder.open(path));
    QCOMPARE(rep[0].position, quint64(decoder.wavHeader().dataOffset()));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(rep[i].id, sections[i].id);
        QCOMPARE(rep[i].repeatCount, sections[i].repeatCount);
        QCOMPARE(rep[i].length, quint32(sections[i].words.size() * 2));
        QCOMPARE(decoder.readIQByPos(qint64(rep[i].position), rep[i].length), sections[i].words);
    }

    QVector<Utils::HopRecord> hops;
    QVERIFY2(Utils::readHOPChunk(path, &hops, &error), qPrintable(error));
    QCOMPARE(hops.size(), 2);
    QCOMPARE(hops[0].afterSection, quint32(10));
    QCOMPARE(hops[1].afterSection, quint32(11));

    // Each section takes whole 16 KiB units: 3 x 1 + 3 x 1 + 65536 x 1.
    constexpr quint64 unit = 16384;
    // 12 bytes fill one unit three times, 40000 bytes take three units of 16384, and 4 bytes take
    // one unit 65536 times. The limit is passed only in the last section, so the full sum still
    // comes out.
    QCOMPARE(Utils::getTotalSize4Sections(path, 16384, 131072000), (3 + 3 + 65536) * unit);
    QCOMPARE(Utils::getTotalSize4Sections(path, 1, 131072000), quint64(12 * 3 + 40000 + 4 * 65536));
    // Counting stops once the limit is passed.
    QVERIFY(Utils::getTotalSize4Sections(path, 16384, 6 * unit) > 6 * unit);

    // A file without a HOP chunk has no hops; a plain file no sections and no size.
    const QString noHops = write("nohops.wav", programmedWav(1000000, sections));
    // hops still holds the two records read above, so this also shows that the reader clears it.
    QVERIFY(Utils::readHOPChunk(noHops, &hops));
    QVERIFY(hops.isEmpty());
    const QString plain = write("plain.wav", plainIqWav(1000, ramp(4)));
    QCOMPARE(Utils::getTotalSize4Sections(plain, 16384, 131072000), quint64(0));
}

void tst_Wav::malformedSectionsAreRefused_data()
{
    QTest::addColumn<QByteArray>("rep");
    QTest::addColumn<QByteArray>("hop");
    QTest::addColumn<QString>("error");
    // The data chunk (16 bytes) follows the 24-byte format chunk: payload at 44.
    const auto records = [](QVector<quint32> values, int fields) {
        QByteArray out(4, '\0');
        qToLittleEndian(quint32(values.size() / fields), out.data());
        for (quint32 v : values) {
            out.resize(out.size() + 4);
            qToLittleEndian(v, out.data() + out.size() - 4);
        }
        return out;
    };
    // A REP record is id, position in the file, length in bytes and repeat count. With data from
    // 44 up to 60, position 40 lies in the header.
    QTest::newRow("before the data") << records({1, 40, 4, 1}, 4) << QByteArray() << "inside the data";
    QTest::newRow("past the data") << records({1, 48, 16, 1}, 4) << QByteArray() << "inside the data";
    // In 32 bits 0xFFFFFFFC + 8 wraps to 4, so a sum that narrow would hide the overrun.
    QTest::newRow("position overflow") << records({1, 0xFFFFFFFCu, 8, 1}, 4) << QByteArray() << "inside the data";
    QTest::newRow("half a sample") << records({1, 44, 6, 1}, 4) << QByteArray() << "inside the data";
    QTest::newRow("misaligned") << records({1, 46, 4, 1}, 4) << QByteArray() << "inside the data";
    QTest::newRow("repeat 0") << records({1, 44, 4, 0}, 4) << QByteArray() << "0 times";
    QTest::newRow("same id twice") << records({1, 44, 4, 1, 1, 48, 4, 1}, 4) << QByteArray() << "listed twice";
    QTest::newRow("hop names no section") << records({1, 44, 4, 1}, 4) << records({2}, 1) << "does not list";
    // The count is 1, yet two values follow, where the row above gives one value for the same
    // count.
    QTest::newRow("hop count beyond chunk") << records({1, 44, 4, 1}, 4) << records({1, 1}, 2) << "records it declares";
}

void tst_Wav::malformedSectionsAreRefused()
{
    QFETCH(QByteArray, rep);
    QFETCH(QByteArray, hop);
    QFETCH(QString, error);
    WavBuilder builder;
    builder.format(2, 8000, 16).data(ramp(8)).chunk("REP ", rep);
    if (!hop.isEmpty())
        builder.chunk("HOP ", hop);
    const QString path = write("badrep.wav", builder.bytes());
    QVector<Utils::RepSection> sections;
    QVector<Utils::HopRecord> hops;
    QString text;
    const bool repOk = Utils::readREPChunk(path, &sections, &text);
    if (!repOk)
        QVERIFY(sections.isEmpty());
    // Hops refer to sections, so a damaged REP chunk must make the HOP reader fail too. Its
    // message is the one compared with the row.
    QVERIFY(!Utils::readHOPChunk(path, &hops, &text));
    QVERIFY2(text.contains(error), qPrintable(text));
    QVERIFY(hops.isEmpty());
    QCOMPARE(repOk, hop.size() > 0);
    if (!repOk)
        QCOMPARE(Utils::getTotalSize4Sections(path, 16384, 131072000), quint64(0));
}

void tst_Wav::readsOutsideTheDataFail()
{
    const QByteArray bytes = plainIqWav(8000, ramp(40));
    const QString path = write("range.wav", bytes);
    Utils::PlaybackWavInfo info;
    QVERIFY(Utils::probePlaybackWav(path, &info, nullptr));
    QString error;
    // The file holds 20 samples, and 18 + 3 = 21.
    QVERIFY(readAll(path, info, 18, 3, &error).isEmpty());
    QVERIFY2(error.contains("outside"), qPrintable(error));
    // The start is 2^64 - 1, so adding 2 wraps to 1; a check on the plain sum would let this
    // through.
    QVERIFY(readAll(path, info, ~quint64(0), 2, &error).isEmpty());
    QVERIFY(!Utils::readPlaybackWavIqData(path, info, 0, 1, nullptr, &error));
    qint16 none = 0;
    QVERIFY(Utils::readPlaybackWavIqData(path, info, 20, 0, &none, &error));

    // A record that claims more samples than its data holds is refused.
    Utils::PlaybackWavInfo forged = info;
    // 2^62 samples of 4 bytes are 2^64, which is 0 in 64 bits. The range asked for lies within the
    // claimed count, so the count has to be checked against the data size.
    forged.sampleCount = quint64(1) << 62;
    QVERIFY(readAll(path, forged, (quint64(1) << 62) - 2, 2, &error).isEmpty());
    QVERIFY2(error.contains("does not match"), qPrintable(error));

    // The file shrank after the probe.
    write("range.wav", bytes.left(bytes.size() - 8));
    QVERIFY(readAll(path, info, 0, 20, &error).isEmpty());
    QVERIFY2(error.contains("runs past the end"), qPrintable(error));
    // Replaced by a file whose samples lie elsewhere (a longer header), or that is IQS now.
    write("range.wav", plainIqWav(8000, ramp(40), WavFixtures::WavBuilder().chunk("note", "abcd").bytes().mid(12)));
    // The bare note chunk, 8 bytes of header and 4 of text, moves the samples 12 bytes on while
    // their number stays the same; the old offset would read the wrong bytes.
    QVERIFY(readAll(path, info, 0, 20, &error).isEmpty());
    QVERIFY2(error.contains("changed since"), qPrintable(error));
    write("range.wav", WavFixtures::iqsWav(8000, 80, {ramp(20), ramp(20)}));
    QVERIFY(readAll(path, info, 0, 20, &error).isEmpty());
    QVERIFY2(error.contains("changed since"), qPrintable(error));
    write("range.wav", bytes);
    QCOMPARE(readAll(path, info, 0, 20, &error), ramp(40));

    Utils::Decoder decoder;
    QVERIFY(decoder.readIQByPos(44, 4).isEmpty());
    QVERIFY(decoder.open(write("range2.wav", bytes)));
    const qint64 begin = decoder.wavHeader().dataOffset();
    QCOMPARE(decoder.readIQByPos(begin + 156, 4), ramp(40).mid(78));
    // Some of these start in the header, split an I/Q pair or ask for 6 bytes, one and a half
    // samples. A length of 0 is refused here, unlike in readPlaybackWavIqData, and the last start
    // plus 4 would overflow a qint64.
    for (const auto &range : {std::pair<qint64, qint64>{begin - 4, 4}, {begin + 2, 4}, {begin, 6}, {begin + 156, 8},
                              {begin, 0}, {begin, -4}, {std::numeric_limits<qint64>::max() - 3, 4}}) {
        QVERIFY(decoder.readIQByPos(range.first, range.second).isEmpty());
        QVERIFY(!decoder.errorString().isEmpty());
    }
}

void tst_Wav::nonRegularFilesAreRefusedAtOnce()
{
#ifndef Q_OS_UNIX
    QSKIP("needs named pipes");
#else
    // Opening a named pipe for reading would wait for a writer that never comes.
    const QString pipe = m_dir.filePath("pipe");
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    // The link has an ordinary file name, so the check has to look at what the link leads to.
    const QString link = m_dir.filePath("piped.wav");
    QVERIFY(QFile::link(pipe, link));
    for (const QString &path : {pipe, link, m_dir.path()}) {
        QString text;
        Utils::PlaybackWavInfo info;
        QVERIFY(!Utils::probePlaybackWav(path, &info, &text));
        QVERIFY2(text.contains("is not a regular file"), qPrintable(text));
        QCOMPARE(Utils::examineIqsWav(path, nullptr), Utils::IqsKind::NotIqs);
        Utils::Decoder decoder;
        QVERIFY(!decoder.open(path));
        QFile file;
        QVERIFY(!Utils::FileUtils::openRegularFile(file, path));
        QVERIFY(!file.isOpen());
    }
    QFile file;
    QString error;
    // NotOpen adds no mode bits; the function supplies ReadOnly by itself, as the open mode
    // compared below shows.
    QVERIFY(!Utils::FileUtils::openRegularFile(file, m_dir.filePath("missing.wav"), QIODevice::NotOpen, &error));
    QVERIFY2(error.contains("does not exist"), qPrintable(error));
    // A regular file opens for reading, with the extra mode asked for.
    const QString plain = write("plain.wav", plainIqWav(8000, ramp(4)));
    QVERIFY(Utils::FileUtils::openRegularFile(file, plain, QIODevice::Unbuffered, &error));
    QCOMPARE(file.openMode(), QIODevice::ReadOnly | QIODevice::Unbuffered);
    QCOMPARE(file.readAll(), plainIqWav(8000, ramp(4)));
#endif
}

QTEST_GUILESS_MAIN(tst_Wav)
#include "tst_wav.moc"
