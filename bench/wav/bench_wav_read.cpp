// Reading the I/Q samples of a large WAV file with readPlaybackWavIqData, against a
// plain sequential read of the same file in the same run.
//   bench_wav_read [MiB of samples, default 1024] [folder, default the temp folder]
#include <benchsupport.h>

#include <utils/wavfile.h>
#include <utils/wavheader.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr qint64 Piece = 64 * 1024 * 1024;
constexpr int Rounds = 3;

// Creates or truncates the file and writes the header, then dataBytes bytes of samples. One 64 MiB
// block is filled once and written again and again, so memory use does not grow with the file
// size.
bool writeSampleFile(const QString &path, quint32 dataBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray header = Utils::WavHeader::toByteArray({2, 125000000, 16, dataBytes});
    std::vector<qint16> words(size_t(Piece / 2));
    // The cast keeps the low 16 bits: index 5 gives 39595, stored as -25941.
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = qint16(i * 7919);
    if (file.write(header) != header.size())
        return false;
    // The last piece may be short: 100 MiB goes out as 64 MiB and then 36 MiB.
    for (qint64 left = dataBytes; left > 0; left -= Piece) {
        const qint64 n = std::min(left, Piece);
        if (file.write(reinterpret_cast<const char *>(words.data()), n) != n)
            return false;
    }
    return file.flush();
}

// Returns the seconds taken, opening included, or -1 on failure. The buffer must hold the given
// number of bytes.
double plainRead(const QString &path, char *buffer, qint64 bytes)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return -1;
    for (qint64 done = 0; done < bytes;) {
        const qint64 got = file.read(buffer + done, std::min(bytes - done, Piece));
        // Zero means the file ended before bytes were read; without this exit the loop would never
        // advance.
        if (got <= 0)
            return -1;
        done += got;
    }
    return timer.nsecsElapsed() / 1e9;
}

// Times the probe together with the read, since the read needs the info that the probe fills in.
// Returns -1 on failure, like plainRead.
double playbackRead(const QString &path, qint16 *buffer)
{
    QElapsedTimer timer;
    timer.start();
    Utils::PlaybackWavInfo info;
    QString error;
    if (!Utils::probePlaybackWav(path, &info, &error)
            || !Utils::readPlaybackWavIqData(path, info, 0, info.sampleCount, buffer, &error)) {
        std::fprintf(stderr, "read failed: %s\n", qPrintable(error));
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : Bench::size<qint64>(1024, 8);
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    // Text that is not a number becomes 0 in atoll and is refused here. The upper limit keeps the
    // byte count within quint32: 4096 MiB would be 2^32 and wrap to 0.
    if (mib <= 0 || mib >= 4096) {
        std::fprintf(stderr, "size must be 1 to 4095 MiB\n");
        return 2;
    }
    const quint32 dataBytes = quint32(mib * 1024 * 1024);
    const QString path = QDir(folder).filePath(QStringLiteral("bench_wav_read.wav"));
    if (!writeSampleFile(path, dataBytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    const qint64 fileBytes = QFile(path).size();
    // Sized for the whole file, header included, because plainRead fills it from the first byte;
    // the extra word covers an odd size.
    std::vector<qint16> buffer(size_t(fileBytes / 2 + 1));

    // The first plain read also brings the file into the page cache for both.
    plainRead(path, reinterpret_cast<char *>(buffer.data()), fileBytes);
    double plainBest = 1e30;
    double playbackBest = 1e30;
    // The two reads alternate, so a slow spell of the machine is less likely to fall on one of
    // them alone.
    for (int round = 0; round < Rounds; ++round) {
        const double plain = plainRead(path, reinterpret_cast<char *>(buffer.data()), fileBytes);
        const double playback = playbackRead(path, buffer.data());
        if (plain < 0 || playback < 0)
            return 1;
        plainBest = std::min(plainBest, plain);
        playbackBest = std::min(playbackBest, playback);
    }
    QFile::remove(path);

    // Decimal megabytes: 1024 MiB is about 1073.7 MB.
    const double mb = dataBytes / 1e6;
    std::printf("I/Q samples: %.0f MB (%lld MiB), best of %d\n", mb, static_cast<long long>(mib), Rounds);
    std::printf("plain sequential read:  %8.1f MB/s\n", fileBytes / 1e6 / plainBest);
    std::printf("readPlaybackWavIqData:  %8.1f MB/s (probe included)\n", mb / playbackBest);
    // Above 1 the playback read was the faster one. Its rate counts sample bytes only, the plain
    // rate the whole file.
    std::printf("ratio playback/plain:   %8.2f\n", (mb / playbackBest) / (fileBytes / 1e6 / plainBest));
    return 0;
}
