// The Brisal header scan over a folder of WAV files: cold (nothing cached, every
// header read in the background one file per step) and warm (the cache file read
// back and every entry checked against its file), in files per second.
//   bench_brisal_wavscan [files, default 1000] [folder, default a temporary one]
#include <benchsupport.h>

#include <brisal/wavinfocache.h>
#include <wavfixtures/wavfixtures.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

QVector<qint16> words(int samples, int seed)
{
    QVector<qint16> out;
    out.reserve(2 * samples);
    for (int k = 0; k < samples; ++k)
        out << qint16(k * 31 + seed) << qint16(-k * 17 - seed);
    return out;
}

// Seconds to read every file through the background scan.
double scanCold(const QStringList &files, const QString &cacheFile, int stepMs)
{
    Brisal::WavInfoCache cache(cacheFile);
    Brisal::WavHeaderScanner scanner(&cache);
    scanner.setStepInterval(stepMs);
    QEventLoop loop;
    QObject::connect(&scanner, &Brisal::WavHeaderScanner::scanFinished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    scanner.scan(files);
    {
        Bench::Deadline deadline(300, "the end of the header scan");
        loop.exec();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (cache.entries().size() != files.size()) {
        std::fprintf(stderr, "scan cached %d of %d files\n", int(cache.entries().size()), int(files.size()));
        std::exit(1);
    }
    cache.save();
    return seconds;
}

// Seconds to load the cache file and find every file current in it.
double lookupWarm(const QStringList &files, const QString &cacheFile)
{
    QElapsedTimer timer;
    timer.start();
    Brisal::WavInfoCache cache(cacheFile);
    cache.load();
    int found = 0;
    for (const QString &file : files)
        found += cache.lookup(file) ? 1 : 0;
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (found != files.size()) {
        std::fprintf(stderr, "warm cache knew %d of %d files\n", found, int(files.size()));
        std::exit(1);
    }
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : Bench::size(1000, 50);
    if (count <= 0 || count > 100000) {
        std::fprintf(stderr, "files must be 1 to 100000\n");
        return 2;
    }
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    QDir().mkpath(folder);

    // Plain and IQS files alternate, 4096 samples each.
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(folder).absoluteFilePath(QStringLiteral("scan_%1.wav").arg(i, 5, 10, QChar('0')));
        const QByteArray bytes = i % 2 == 0
                                     ? WavFixtures::plainIqWav(1000000, words(4096, i))
                                     : WavFixtures::iqsWav(2000000, 4096, {words(1024, i), words(1024, i + 1)});
        if (!WavFixtures::writeFile(path, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        files << path;
    }

    const QString cacheFile = QDir(folder).absoluteFilePath(QStringLiteral("bench_cache.ini"));
    QFile::remove(cacheFile);
    const double coldNoPause = scanCold(files, cacheFile, 0);
    QFile::remove(cacheFile);
    const double cold = scanCold(files, cacheFile, 1);
    const double warm = lookupWarm(files, cacheFile);
    if (argc <= 2)
        temp.remove();
    else
        QFile::remove(cacheFile);

    std::printf("WAV header scan of %d files (plain and IQS alternating)\n", count);
    std::printf("cold, 1 ms between steps (as shipped): %10.1f files/s\n", count / cold);
    std::printf("cold, no pause between steps:          %10.1f files/s\n", count / coldNoPause);
    std::printf("warm, cache file loaded and checked:   %10.1f files/s\n", count / warm);
    std::printf("ratio warm/cold:                       %10.1f\n", cold / warm);
    return 0;
}
