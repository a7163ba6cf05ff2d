// Every WAV reader over one outside file. Besides crashes and over-reads it
// checks that what a probe accepts can then be read.
#include <utils/wavfile.h>
#include <utils/wavheader.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Each input is parsed as a header from memory, then written to a temporary file that the playback
// and section readers open by path. The path is built once and holds the process id, so parallel
// runs do not overwrite each other's file. The file is removed after both readers return, while a
// failed check aborts and leaves it in place.
const QString &inputPath()
{
    static const QString path =
        QDir::temp().filePath(QStringLiteral("fuzz_wav_readers_%1.wav").arg(QCoreApplication::applicationPid()));
    return path;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void readPlayback(const QString &path)
{
    Utils::PlaybackWavInfo info;
    QString error;
    if (!Utils::probePlaybackWav(path, &info, &error)) {
        check(!error.isEmpty());
        return;
    }
    // A sample takes two 16-bit words, so 10 data bytes allow at most 2 samples. Dividing avoids
    // the overflow that multiplying the count could cause.
    check(info.sampleCount <= info.dataBytes / 4);
    Utils::IqsWavInfo iqs;
    check(Utils::probeIqsWav(path, &iqs) == (info.format == Utils::PlaybackWavInfo::Iqs));
    const quint64 count = qMin<quint64>(info.sampleCount, 1 << 16);
    // The two extra words keep the buffer non-empty when the count is 0, and leave room for the
    // single-sample reads below.
    std::vector<qint16> words(size_t(count * 2) + 2);
    check(Utils::readPlaybackWavIqData(path, info, 0, count, words.data(), &error));
    if (info.sampleCount > 0)
        check(Utils::readPlaybackWavIqData(path, info, info.sampleCount - 1, 1, words.data(), &error));
    // The first position past the end must be refused: with 3 samples, position 2 reads and
    // position 3 fails.
    check(!Utils::readPlaybackWavIqData(path, info, info.sampleCount, 1, words.data(), &error));
}

void readSections(const QString &path)
{
    Utils::Decoder decoder;
    if (!decoder.open(path))
        return;
    QVector<Utils::RepSection> sections;
    if (Utils::readREPChunk(path, &sections)) {
        for (int i = 0; i < qMin(sections.size(), 64); ++i) {
            const Utils::RepSection &section = sections.at(i);
            // A section must give half its length in elements, rounded down, so a short read
            // aborts.
            check(decoder.readIQByPos(qint64(section.position), section.length).size() == int(section.length / 2));
        }
    }
    QVector<Utils::HopRecord> hops;
    Utils::readHOPChunk(path, &hops);
    Utils::getTotalSize4Sections(path, 16384, 131072000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // QCoreApplication keeps references to argc and argv, so they must live as long as the
    // application.
    static int argc = 1;
    static char name[] = "fuzz_wav_readers";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const Utils::WavHeader header(&buffer);
    if (header.isValid())
        check(header.channels() > 0 && header.bitsPerSample() >= 8
              && header.dataOffset() + qint64(header.dataSize()) <= qint64(size));

    QFile file(inputPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return 0;
    // Closing flushes the buffered bytes before the readers open the file by its path.
    file.close();
    readPlayback(inputPath());
    readSections(inputPath());
    QFile::remove(inputPath());
    return 0;
}
