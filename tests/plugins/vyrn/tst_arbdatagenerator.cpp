/*
 * Drives an ArbDataGenerator with small WAV files written to a temporary directory and compares
 * the words it would play, the values it kept and the signals it sent. The usual path is to give
 * the generator a device, name a file, check with QCOMPARE what is settled before the setter
 * returns, and wait with QTRY_COMPARE for status 1, because payloads are built on a worker thread.
 * firstPeriod then reduces the finished payload to one period for comparison. Refused files,
 * failed builds and stored profiles take the same path to a different end. Generators are local to
 * each test, while the temporary directory is shared.
 */
#include "signalwait.h"

#include <vyrn/arb/arbdatagenerator.h>

#include <core/txpipeline/iplaybackbusiness.h>
#include <core/txpipeline/wavplaybackpayload.h>
#include <utils/wavfile.h>
#include <wavfixtures/wavfixtures.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using Arb::ArbDataGenerator;
using Arb::ArbFileMode;
using Words = QVector<qint16>;

// QTest needs the metatype to carry a capability record as a data column in buildFailures_data.
// The macro has to stand at global scope and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(Core::PlaybackCapabilities)

namespace {

// The two arguments are the limits that tests vary. The byte count decides whether a file, or its
// padded period, fits; an alignment of 0 leaves no valid period, so the file is taken but its
// build fails.
Core::PlaybackCapabilities device(quint64 bytes = 131072000, quint32 alignment = 4)
{
    Core::PlaybackCapabilities caps;
    caps.sampleRates.ranges = {{1e3, 2e8}};
    caps.maxPayloadBytes = bytes;
    caps.alignmentBytes = alignment;
    return caps;
}

// Sample i is (i + 1, -(i + 1)).
Words countingSamples(int samples)
{
    Words words;
    for (int i = 1; i <= samples; ++i)
        words << qint16(i) << qint16(-i);
    return words;
}

// The words are copied inside the callback, so the result stays valid whatever later happens to
// the payload's storage. If the callback is not run, the result is empty.
Words payloadWords(const Core::PlaybackPayload &payload)
{
    Words words;
    payload.withStorageView([&](const short *data, quint64 count) {
        words = Words(data, data + count);
        return true;
    });
    return words;
}

// The first period of the payload, after checking that the rest repeats it.
Words firstPeriod(const Core::PlaybackPayload &payload, quint64 periodSamples, double rate)
{
    const Words words = payloadWords(payload);
    const quint64 step = 2 * periodSamples;
    // The length is checked against the pipeline's own rule for this period and rate before the
    // content. A mismatch gives an empty result, which fails the caller's comparison because the
    // expected periods all hold at least one sample.
    if (quint64(words.size()) != Core::IPlaybackBusiness::normalizedPlaybackPayloadWordCount(step, rate))
        return {};
    // Begins at the second period and compares every word with the one at the same place in the
    // first. A repeat that is shifted or cut off is caught here, although the first period alone
    // would look right.
    for (int k = int(step); k < words.size(); ++k) {
        if (words[k] != words[k % int(step)])
            return {};
    }
    return words.mid(0, int(step));
}

} // namespace

class tst_ArbDataGenerator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void playsWavFiles_data();
    void playsWavFiles();
    void programmedFileIsReadNotPlayed();
    void sampleWindow_data();
    void sampleWindow();
    void scaling_data();
    void scaling();
    void deviceCapacity();
    void capabilityChangeResetsOrRejects();
    void buildFailures_data();
    void buildFailures();
    void malformedFilesAreIgnored_data();
    void malformedFilesAreIgnored();
    void unreadableLayoutIsRefused_data();
    void unreadableLayoutIsRefused();
    void overtakenSectionReadIsRedone();
    void profiles();
    void askingAgainDoesNotRestartTheBuild();

private:
    // Gives an empty path when the file cannot be written. Names are reused between data rows and
    // tests, so a later write replaces the earlier file; a test that holds two files at once needs
    // two names.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        if (!WavFixtures::writeFile(path, bytes))
            return {};
        return path;
    }
    // Removes itself and the files in it when the test object is destroyed.
    QTemporaryDir m_dir;
};

void tst_ArbDataGenerator::playsWavFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("autoScale");
    QTest::addColumn<double>("iqScale");
    QTest::addColumn<int>("mode");
    QTest::addColumn<Words>("period");

    const Words plain{1000, -500, 250, 7, -3, 0};
    QTest::newRow("plain") << WavFixtures::plainIqWav(10000000, plain) << false << 100.0 << int(Arb::OrdinaryWav)
                           << plain;
    // Scaling drops the fraction toward zero: 7 becomes 3.5 and is kept as 3, while -3 becomes
    // -1.5 and is kept as -1. Rounding down would give -2 for the second.
    QTest::newRow("plain at 50%") << WavFixtures::plainIqWav(10000000, plain) << false << 50.0
                                  << int(Arb::OrdinaryWav) << Words{500, -250, 125, 3, -1, 0};
    // Auto scaling brings the largest magnitude, 1000, to 32767, a factor of 32.767. So -500
    // becomes -16383.5 and is cut to -16383, and 7 becomes 229.369 and is cut to 229.
    QTest::newRow("plain auto-scaled") << WavFixtures::plainIqWav(10000000, plain) << true << 100.0
                                       << int(Arb::OrdinaryWav) << Words{32767, -16383, 8191, 229, -98, 0};
    // The blocks in table order (second slot first); always auto-scaled, whatever was asked.
    QTest::newRow("iqs") << WavFixtures::iqsWav(10000000, 16, {{10, 0, 0, 0}, {1000, -500, 250, 7}}, {1, 0})
                         << false << 50.0 << int(Arb::IqsWav) << Words{327, 0, 0, 0, 32767, -16383, 8191, 229};
}

void tst_ArbDataGenerator::playsWavFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, autoScale);
    QFETCH(double, iqScale);
    QFETCH(int, mode);
    QFETCH(Words, period);

    ArbDataGenerator generator;
    // The device comes first because a WAV file is refused without one. Both scale settings also
    // precede the file, so the first build already uses them.
    generator.setPlaybackCapabilities(device());
    generator.setAutoScale(autoScale);
    generator.setIQScale(iqScale);
    // Has to exist before setFileName, which sends the mode signal before it returns.
    QSignalSpy modes(&generator, &ArbDataGenerator::arbFileModeChanged);
    const QString path = write(QStringLiteral("play.wav"), file);
    generator.setFileName(path);

    QCOMPARE(generator.fileName(), path);
    QCOMPARE(int(generator.arbFileMode()), mode);
    QCOMPARE(modes.count(), 1);
    QCOMPARE(generator.sampleRate(), 1e7); // the file's own rate
    // With no window set, the whole file is used: period and samplesToUse both start at the file's
    // sample count.
    QCOMPARE(generator.samplesInFile(), qulonglong(period.size() / 2));
    QCOMPARE(generator.period(), generator.samplesInFile());
    QCOMPARE(generator.samplesToUse(), generator.samplesInFile());
    QTRY_COMPARE(generator.status(), 1);
    QCOMPARE(firstPeriod(generator.playbackPayload(), generator.period(), 1e7), period);
    QVERIFY(generator.powerMetrics().valid);
    QVERIFY(generator.errorText().isEmpty());

    // For this format the row asked for no auto scaling and 50 percent, yet both settings read as
    // fixed. One peak also serves all blocks: 1000 in the second block sets the factor 32.767, so
    // the 10 in the first plays as 327 and not as full scale.
    if (mode == Arb::IqsWav) {
        QVERIFY(generator.autoScale());
        QCOMPARE(generator.iQScale(), 100.0);
        // The identity tells one built payload from another, so an equal value afterwards shows
        // that the refused edits did not cause a rebuild.
        const quint64 built = generator.playbackPayload().identity();
        generator.setAutoScale(false);
        generator.setIQScale(50);
        QVERIFY(generator.autoScale());
        QCOMPARE(generator.iQScale(), 100.0);
        // No new build was asked for: that would have dropped the payload at once.
        QCOMPARE(generator.status(), 1);
        QCOMPARE(generator.playbackPayload().identity(), built);
    }

    // Choosing the current file again reads nothing: the payload stays.
    const quint64 identity = generator.playbackPayload().identity();
    generator.setFileName(path);
    QCOMPARE(generator.status(), 1);
    QCOMPARE(generator.playbackPayload().identity(), identity);
}

void tst_ArbDataGenerator::programmedFileIsReadNotPlayed()
{
    const Words first{1, 2, 3, 4, 5, 6, 7, 8};
    const Words second{9, 10, 11, 12};
    const Words third{-1, -2, -3, -4};
    const QString path = write(QStringLiteral("programmed.wav"),
                               WavFixtures::programmedWav(1000000, {{7, first, 3}, {9, second, 1}, {11, third, 2}},
                                                          {9}));
    ArbDataGenerator generator; // no device: a programmed file is taken all the same
    generator.setFileName(path);
    QCOMPARE(generator.arbFileMode(), Arb::ProgrammedArb);
    // Repeats count toward the length: 4 samples three times, 2 once and 2 twice make 12 + 2 + 4 =
    // 18.
    QCOMPARE(generator.samplesInFile(), qulonglong(4 * 3 + 2 + 2 * 2));
    QCOMPARE(generator.period(), generator.samplesInFile());
    // For a programmed file status 1 means that its sections have been read. The payload stays
    // empty, which the next check confirms.
    QTRY_COMPARE(generator.status(), 1);
    QCOMPARE(generator.playbackPayload().wordCount(), quint64(0));

    const QVector<Arb::ArbSection> sections = generator.loadedSections();
    QCOMPARE(sections.size(), 3);
    QCOMPARE(sections[0].words, first);
    QCOMPARE(sections[0].repeatCount, 3u);
    QCOMPARE(sections[1].words, second);
    QCOMPARE(sections[2].words, third);
    QCOMPARE(sections[2].repeatCount, 2u);
    // The 9 passed to the fixture separately shows up as hop 1 on the section that follows the one
    // numbered 9; the others have hop 0.
    QCOMPARE((QVector<int>{sections[0].hop, sections[1].hop, sections[2].hop}), (QVector<int>{0, 0, 1}));

    // A plain file afterwards replaces the sections by a payload.
    generator.setPlaybackCapabilities(device());
    generator.setFileName(write(QStringLiteral("after.wav"), WavFixtures::plainIqWav(1000000, first)));
    QTRY_COMPARE(generator.status(), 1);
    QVERIFY(generator.loadedSections().isEmpty());
    QVERIFY(generator.playbackPayload().wordCount() > 0);
}

void tst_ArbDataGenerator::sampleWindow_data()
{
    QTest::addColumn<qulonglong>("offset");
    QTest::addColumn<qulonglong>("period");
    QTest::addColumn<qulonglong>("samplesToUse");
    QTest::addColumn<qulonglong>("usedSamples"); // as the generator kept it
    QTest::addColumn<Words>("played");

    const Words file = countingSamples(10);
    // Offset 3 skips six words, and four used samples are the eight words after them. The period
    // of 6 is then filled up with two zero samples, which are the four zero words.
    QTest::newRow("window inside") << 3ull << 6ull << 4ull << 4ull << (file.mid(6, 8) + Words(4, 0));
    // 99 samples are asked for but the file has 10, so 10 are used. The other 6 samples of the
    // period are twelve zero words.
    QTest::newRow("period past the file") << 0ull << 16ull << 99ull << 10ull << (file + Words(12, 0));
    // A period of 0 is raised to 1, which in turn limits the 5 requested samples to 1.
    QTest::newRow("period 0 plays one sample") << 0ull << 0ull << 5ull << 1ull << file.mid(0, 2);
    // The offset is held at 10, the end of the file, so no samples are left to use and the period
    // of 4 is silence.
    QTest::newRow("offset past the end") << 50ull << 4ull << 3ull << 0ull << Words(8, 0);
}

void tst_ArbDataGenerator::sampleWindow()
{
    QFETCH(qulonglong, offset);
    QFETCH(qulonglong, period);
    QFETCH(qulonglong, samplesToUse);
    QFETCH(qulonglong, usedSamples);
    QFETCH(Words, played);

    ArbDataGenerator generator;
    generator.setPlaybackCapabilities(device());
    generator.setFileName(write(QStringLiteral("window.wav"), WavFixtures::plainIqWav(2000000, countingSamples(10))));
    QTRY_COMPARE(generator.status(), 1);
    // The setters run on a loaded file, since their limits come from its length. The order matters
    // too: samplesToUse is given last, when the offset and period that bound it are already in
    // place.
    generator.setSampleOffset(offset);
    generator.setPeriod(period);
    generator.setSamplesToUse(samplesToUse);
    QCOMPARE(generator.sampleOffset(), std::min<qulonglong>(offset, 10));
    QCOMPARE(generator.samplesToUse(), usedSamples);
    QTRY_COMPARE(generator.status(), 1);
    QCOMPARE(firstPeriod(generator.playbackPayload(), generator.period(), 2e6), played);
}

void tst_ArbDataGenerator::scaling_data()
{
    QTest::addColumn<bool>("autoScale");
    QTest::addColumn<double>("percent");
    QTest::addColumn<Words>("in");
    QTest::addColumn<Words>("out");

    // The factor is 32767 / 16384, so 8192 becomes 16383.5 and is cut to 16383.
    QTest::newRow("auto, peak 16384") << true << 100.0 << Words{16384, -16384, 8192} << Words{32767, -32767, 16383};
    // The peak is a magnitude, so -32768 counts as 32768 and the factor is just below 1. That
    // turns -32768 into -32767 and 100 into 99.997, which is cut to 99.
    QTest::newRow("auto, peak -32768") << true << 100.0 << Words{-32768, 100} << Words{-32767, 99};
    // Without a peak there is nothing to divide by; silence has to stay silence.
    QTest::newRow("auto, all zero") << true << 100.0 << Words{0, 0} << Words{0, 0};
    QTest::newRow("50 percent") << false << 50.0 << Words{3, -3, 32767, -32768} << Words{1, -1, 16383, -16384};
    // At 100 percent the words pass unchanged, including -32768, which auto scaling would move to
    // -32767.
    QTest::newRow("100 percent") << false << 100.0 << Words{3, -32768} << Words{3, -32768};
}

void tst_ArbDataGenerator::scaling()
{
    QFETCH(bool, autoScale);
    QFETCH(double, percent);
    QFETCH(Words, in);
    QFETCH(Words, out);
    // Works in place and takes a count of words, not of I/Q samples. QFETCH made a local copy, so
    // the data row itself is not altered.
    Core::scaleInterleavedIq(in.data(), quint64(in.size()), autoScale, percent);
    QCOMPARE(in, out);
}

void tst_ArbDataGenerator::deviceCapacity()
{
    // 100 samples of two 16-bit words are 400 bytes of data, the figure that the limits below are
    // set around.
    const QString plain = write(QStringLiteral("capacity.wav"), WavFixtures::plainIqWav(1000000, countingSamples(100)));
    ArbDataGenerator generator;
    // No device: a WAV file is refused with a log line and nothing changes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^\\[ArbFile\\] reject payload exceeding current device capacity: file=\".*capacity.wav\" "
            "payloadBytes=400 maxBytes=0$")));
    // ignoreMessage does more than hide the warning: the test fails if the expected line is not
    // logged. It has to be set up before the call that logs.
    generator.setFileName(plain);
    QVERIFY(generator.fileName().isEmpty());
    QCOMPARE(generator.arbFileMode(), Arb::None);

    // Data bytes equal to the capacity fit; one byte less does not.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("maxBytes=399$")));
    generator.setPlaybackCapabilities(device(399));
    generator.setFileName(plain);
    QVERIFY(generator.fileName().isEmpty());
    generator.setPlaybackCapabilities(device(400));
    generator.setFileName(plain);
    QCOMPARE(generator.fileName(), plain);
    // It is taken, but one period padded to the download minimum cannot be played.
    QTRY_COMPARE(generator.errorText(), QStringLiteral("Normalized ARB payload exceeds current device capacity"));
    // Two different sizes are compared with the same limit. The 400 data bytes decide whether the
    // file is taken, while the padded payload, far larger for so short a period, decides whether
    // it can be built.
    QCOMPARE(generator.status(), 0);
}

void tst_ArbDataGenerator::capabilityChangeResetsOrRejects()
{
    ArbDataGenerator generator;
    generator.setPlaybackCapabilities(device());
    generator.setFileName(write(QStringLiteral("shrink.wav"), WavFixtures::plainIqWav(1000000, countingSamples(100))));
    // A nonzero offset gives the reset below something to change, so that sampleOffsetChanged can
    // be counted.
    generator.setSampleOffset(10);
    QTRY_COMPARE(generator.status(), 1);

    // The padded period (32800 words) no longer fits: offset 0 and the longest period.
    QSignalSpy reset(&generator, &ArbDataGenerator::playbackParametersResetByDeviceCapacity);
    QSignalSpy offsets(&generator, &ArbDataGenerator::sampleOffsetChanged);
    QTest::ignoreMessage(QtWarningMsg, "[ArbFile] reset padded payload after device capability change: "
                                       "payloadBytes=65600 maxBytes=60000");
    // The file's 400 bytes still fit into 60000. The padded payload does not: 164 repeats of the
    // 200-word period are 32800 words, or 65600 bytes. So the file stays and only its window is
    // reset.
    generator.setPlaybackCapabilities(device(60000));
    QCOMPARE(reset.count(), 1);
    QCOMPARE(offsets.count(), 1);
    QCOMPARE(generator.sampleOffset(), qulonglong(0));
    QCOMPARE(generator.period(), qulonglong(100));
    QCOMPARE(generator.samplesToUse(), qulonglong(100));
    QCOMPARE(generator.status(), 0);
    QVERIFY(!generator.playbackPayload().hasStorage());

    // Less memory than the file's data: the file goes, and the rejection is the last word.
    QStringList order;
    // Makes a slot that appends its label to the shared list. The list shows the order across
    // different signals, which separate spies could not.
    const auto note = [&order](const char *what) { return [&order, what] { order << QLatin1String(what); }; };
    connect(&generator, &ArbDataGenerator::fileNameChanged, this, note("fileName"));
    connect(&generator, &ArbDataGenerator::arbFileModeChanged, this, note("mode"));
    connect(&generator, &ArbDataGenerator::statusChanged, this, note("status"));
    QSignalSpy rejected(&generator, &ArbDataGenerator::fileRejectedByDeviceCapacity);
    connect(&generator, &ArbDataGenerator::fileRejectedByDeviceCapacity, this, note("rejected"));
    // 396 bytes is one sample less than the 400 the file holds.
    generator.setPlaybackCapabilities(device(396));
    // With the rejection sent last, whoever handles it already sees the empty file name and the
    // cleared mode.
    QCOMPARE(order, QStringList({"fileName", "mode", "status", "rejected"}));
    QCOMPARE(rejected.takeFirst(), QVariantList({400ull, 396ull}));
    QVERIFY(generator.fileName().isEmpty());
    QCOMPARE(generator.samplesInFile(), qulonglong(0));
    QCOMPARE(generator.arbFileMode(), Arb::None);
}

void tst_ArbDataGenerator::buildFailures_data()
{
    QTest::addColumn<Core::PlaybackCapabilities>("caps");
    QTest::addColumn<QString>("damage"); // done to the file once its payload is ready
    QTest::addColumn<QString>("error");

    Core::PlaybackCapabilities noRates = device();
    // An empty domain contains no rate. The file is still taken, as only the byte limit is checked
    // at that point; the build is what fails.
    noRates.sampleRates = Core::SampleRateDomain();
    QTest::newRow("no rate") << noRates << QString() << "ARB sample rate is unsupported by the current device";
    QTest::newRow("no sample limit") << device(131072000, 0) << QString() << "ARB period is invalid";
    QTest::newRow("file removed") << device() << "remove" << "Cannot open WAV file";
    // The 64 samples need 256 bytes, so cutting the whole file to 100 bytes leaves the data chunk
    // shorter than it declares.
    QTest::newRow("file cut short") << device() << "truncate" << "runs past the end of the file";
}

void tst_ArbDataGenerator::buildFailures()
{
    QFETCH(Core::PlaybackCapabilities, caps);
    QFETCH(QString, damage);
    QFETCH(QString, error);

    const QString path = write(QStringLiteral("failing.wav"), WavFixtures::plainIqWav(1000000, countingSamples(64)));
    ArbDataGenerator generator;
    generator.setPlaybackCapabilities(caps);
    generator.setFileName(path);
    QCOMPARE(generator.fileName(), path);
    if (!damage.isEmpty()) {
        // The damage waits for a finished build. Otherwise the worker might still be reading the
        // file, and it would be open which build met the damage.
        QTRY_COMPARE(generator.status(), 1);
        if (damage == QLatin1String("remove"))
            QVERIFY(QFile::remove(path));
        else
            QVERIFY(QFile::resize(path, 100));
        generator.setIQScale(50); // a new build of the changed file
    }
    // Waits on the text rather than the status, because status 0 also holds while a build is
    // running and would not show that it had failed.
    QTRY_VERIFY2(generator.errorText().contains(error), qPrintable(generator.errorText()));
    QCOMPARE(generator.status(), 0);
    QCOMPARE(generator.playbackPayload().wordCount(), quint64(0));
    QCOMPARE(generator.powerMetrics(), Core::TxPowerMetrics());
    // No retry on demand until something changes: a new build would clear the text at once.
    generator.preparePlaybackPayload();
    QVERIFY(generator.errorText().contains(error));
}

void tst_ArbDataGenerator::malformedFilesAreIgnored_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");

    // 8 samples are 32 bytes; the first row declares 64 for them, which gives the two numbers in
    // its message.
    const QByteArray samples = WavFixtures::littleEndianWords(countingSamples(8));
    QTest::newRow("data chunk cut short")
            << WavFixtures::WavBuilder().format(2, 1000000, 16).chunk("data", samples, true, 64).bytes()
            << "WAV chunk \"data\" runs past the end of the file (64 bytes declared, 32 present)";
    QTest::newRow("zero channels") << WavFixtures::WavBuilder().format(0, 1000000, 16).chunk("data", samples).bytes()
                                   << "WAV header has no channels";
    QTest::newRow("8-bit mono") << WavFixtures::WavBuilder().format(1, 1000000, 8).chunk("data", samples).bytes()
                                << "Not an I/Q WAV file: 1 channel(s) of 8 bits, expected 2 of 16";
}

void tst_ArbDataGenerator::malformedFilesAreIgnored()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);

    const QString bad = write(QStringLiteral("bad.wav"), file);
    // The reader is asked directly for its message, since the generator is only checked for
    // leaving its state alone.
    Utils::Decoder decoder;
    QVERIFY(!decoder.open(bad));
    QCOMPARE(decoder.errorString(), message);

    ArbDataGenerator generator;
    generator.setPlaybackCapabilities(device());
    const QString good = write(QStringLiteral("good.wav"), WavFixtures::plainIqWav(1000000, countingSamples(8)));
    generator.setFileName(good);
    QTRY_COMPARE(generator.status(), 1);
    generator.setFileName(bad);
    // A refused name changes nothing: the earlier file, its length and its finished payload remain
    // in use.
    QCOMPARE(generator.fileName(), good);
    QCOMPARE(generator.samplesInFile(), qulonglong(8));
    QCOMPARE(generator.status(), 1);
}

void tst_ArbDataGenerator::unreadableLayoutIsRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("readerText");
    for (const WavFixtures::MalformedFile &bad : WavFixtures::malformedLayoutWavs())
        QTest::newRow(qPrintable(bad.fault)) << bad.bytes << bad.readerText;
}

// Each file is a valid plain WAV file besides its layout chunk: taking it as one would
// play its raw data chunk.
void tst_ArbDataGenerator::unreadableLayoutIsRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, readerText);
    ArbDataGenerator generator;
    generator.setPlaybackCapabilities(device());
    const QString good = write(QStringLiteral("good.wav"), WavFixtures::plainIqWav(1000000, countingSamples(8)));
    generator.setFileName(good);
    QTRY_COMPARE(generator.status(), 1);

    // Both spies start after the good file is loaded, so they count only what the bad file causes.
    QSignalSpy refused(&generator, &ArbDataGenerator::fileUnreadable);
    QSignalSpy modes(&generator, &ArbDataGenerator::arbFileModeChanged);
    const QString bad = write(QStringLiteral("bad.wav"), file);
    generator.setFileName(bad);
    // The refusal is sent before setFileName returns, so it is checked without waiting. Its first
    // argument is the refused path and its last the reason.
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.first().first().toString(), bad);
    const QString reason = refused.first().last().toString();
    QVERIFY2(reason.contains(readerText), qPrintable(reason));
    QCOMPARE(generator.fileName(), good);
    QCOMPARE(generator.arbFileMode(), Arb::OrdinaryWav);
    QCOMPARE(generator.status(), 1);
    QCOMPARE(modes.count(), 0);
}

void tst_ArbDataGenerator::overtakenSectionReadIsRedone()
{
    const Words first{1, 2, 3, 4};
    const Words second{5, 6, 7, 8, 9, 10};
    const QString path =
            write(QStringLiteral("sections.wav"), WavFixtures::programmedWav(1000000, {{3, first, 2}, {4, second, 1}}));
    // The two semaphores fix the order of the threads: the reader releases read when it has
    // reached the hook, then waits on resume until the test has changed a setting.
    QSemaphore read;
    QSemaphore resume;
    std::atomic<int> reads{0};
    ArbDataGenerator generator;
    // Declared after the generator and so run before its destructor. If a check returns early, the
    // blocked reader is let go first and cannot hold up the destruction.
    const auto letGo = qScopeGuard([&resume] { resume.release(); }); // also when a check fails
    // The first read waits until a setter has overtaken it.
    generator.setSectionsReadHookForTesting([&] {
        // Only the first read stops here. The repeated one finds the counter at 1 and passes, so a
        // single release is enough.
        if (reads++ == 0) {
            read.release();
            resume.acquire();
        }
    });
    generator.setFileName(path);
    // The time limit turns a read that never starts into a failed check instead of a hang.
    QVERIFY(read.tryAcquire(1, 5000));
    // Any setter that outdates the running read would do. The scale suits because it leaves
    // section words alone, as the unscaled words compared below show.
    generator.setIQScale(50);
    resume.release();

    QTRY_COMPARE(generator.status(), 1);
    // One read that was overtaken and one that replaced it. A count of 1 would mean that the
    // outdated result had been accepted.
    QCOMPARE(reads.load(), 2);
    const QVector<Arb::ArbSection> sections = generator.loadedSections();
    QCOMPARE(sections.size(), 2);
    QCOMPARE(sections[0].words, first);
    QCOMPARE(sections[1].words, second);
}

void tst_ArbDataGenerator::profiles()
{
    const QString path = write(QStringLiteral("profile.wav"), WavFixtures::plainIqWav(4000000, countingSamples(20)));
    ArbDataGenerator generator;

    // A profile naming a file waits for a usable device.
    QJsonObject stored{{"FileName", path}, {"SampleRate", 5e6},    {"AutoScale", false}, {"IQScale", 50},
                       {"SampleOffset", 2}, {"SamplesToUse", 6}, {"Period", 8}};
    generator.applyProfileJson(stored);
    QVERIFY(generator.fileName().isEmpty());
    generator.setPlaybackCapabilities(device());
    QTRY_COMPARE(generator.fileName(), path);
    // The profile comes back unchanged, so its rate of 5e6 won over the 4e6 in the file.
    QCOMPARE(generator.profileJson(), stored);
    generator.preparePlaybackPayload(); // WAV payloads are built on demand
    QTRY_COMPARE(generator.status(), 1);
    // Offset 2 skips four words and 6 samples are twelve, which leaves (3, -3) to (8, -8). The
    // period of 8 adds two zero samples in the comparison below.
    const Words window = countingSamples(8).mid(4, 12);
    Words half;
    for (qint16 word : window)
        half << qint16(word / 2);
    QCOMPARE(firstPeriod(generator.playbackPayload(), 8, 5e6), half + Words(4, 0));

    // The same file with other settings: the built payload is stale and is made again.
    TestSupport::SignalCounter statuses(&generator, &ArbDataGenerator::statusChanged);
    stored["IQScale"] = 100;
    generator.applyProfileJson(stored);
    // The old payload is dropped inside applyProfileJson, so stale words cannot be fetched between
    // the new settings and the next build.
    QCOMPARE(generator.status(), 0);
    QVERIFY(statuses.count() >= 1);
    generator.preparePlaybackPayload();
    QTRY_COMPARE(generator.status(), 1);
    QCOMPARE(firstPeriod(generator.playbackPayload(), 8, 5e6), window + Words(4, 0));

    // A map without keys is the zero of every field.
    generator.applyProfileJson({});
    QVERIFY(generator.fileName().isEmpty());
    QCOMPARE(generator.arbFileMode(), Arb::None);
    QCOMPARE(generator.sampleRate(), 0.0);
    // A missing scale counts as 0 and is then raised to 0.01, the lowest value the generator
    // keeps.
    QCOMPARE(generator.iQScale(), 0.01);
    QTRY_COMPARE(generator.status(), 1);
}

void tst_ArbDataGenerator::askingAgainDoesNotRestartTheBuild()
{
    // The TX session asks for the payload again on every status change while it is built.
    const QString path = write(QStringLiteral("large.wav"), WavFixtures::plainIqWav(1000000, Words(8 << 20, 3)));
    ArbDataGenerator generator;
    generator.setPlaybackCapabilities(device());
    // The slot shares ownership of the counter, so the count stays valid for as long as the
    // connection does, even once this function's own pointer is gone. It is atomic because two
    // threads add to it.
    const auto statuses = std::make_shared<std::atomic<int>>(0); // counted on the worker thread too
    // A direct connection runs the slot on the thread that sends the signal. A queued one would
    // need an event loop, and the loop below does not run one.
    connect(&generator, &ArbDataGenerator::statusChanged, this, [statuses] { ++*statuses; }, Qt::DirectConnection);
    generator.setFileName(path);
    QElapsedTimer clock;
    clock.start();
    // The file holds 8 << 20 words, 16 MiB, so that the build lasts long enough for many requests
    // to fall into it.
    while (generator.status() != 1 && clock.elapsed() < 30000) { // the worker shares a loaded machine with this loop
        generator.preparePlaybackPayload();
        QThread::usleep(50);
    }
    QCOMPARE(generator.status(), 1);
    // A request that restarted the build would announce its status again and push the count past
    // 2.
    QTRY_COMPARE(statuses->load(), 2); // asked for once, built once (announced just after)
    QVERIFY(QFile::remove(path));
}

// No widgets are used here, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(tst_ArbDataGenerator)
#include "tst_arbdatagenerator.moc"
