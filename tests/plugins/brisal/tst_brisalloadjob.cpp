/*
 * Runs the load job of BrisalBusiness directly on WAV files from a fixture folder and checks what
 * reaches the device payload. A request carries the file, the wanted window and a device snapshot;
 * the result carries the window as it was really used, the repeated words and an error text. Most
 * of the tests are tables, where a _data() function lists the rows and the function of the same
 * name runs once for each. Rate snapping and sample scaling are also called on their own, without
 * a file.
 */
#include "brisalcaps.h"
#include "brisalfixtures.h"

#include <brisal/brisalbusiness.h>

#include <QLoggingCategory>
#include <QTest>

#include <cmath>

using BrisalTest::FixtureFolder;
using BrisalTest::playableDevice;
using BrisalTest::ramp;


namespace {

// The words are copied inside the callback, so the returned vector does not depend on the
// payload's storage afterwards.
QVector<qint16> wordsOf(const Core::PlaybackPayload &payload)
{
    QVector<qint16> words;
    payload.withStorageView([&](const short *data, quint64 count) {
        words = QVector<qint16>(data, data + count);
        return true;
    });
    return words;
}

} // namespace

// The job body and its helpers, away from any business.
class tst_BrisalLoadJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }

    void fitsTheFileToTheDevice_data()
    {
        QTest::addColumn<int>("fileSamples");
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<quint64>("offset");
        QTest::addColumn<quint64>("toUse");
        QTest::addColumn<quint64>("period");
        QTest::addColumn<quint64>("capacity");
        QTest::addColumn<QString>("error");
        QTest::addColumn<quint64>("gotOffset");
        QTest::addColumn<quint64>("gotPeriod");
        QTest::addColumn<quint64>("gotRead");
        QTest::addColumn<quint64>("words");

        const quint64 ample = 1ull << 30;
        // The window asked for is ignored, because a fresh file is taken whole from its start.
        // 32780 words are 16390 samples, the 10-sample file 1639 times over: it is repeated in
        // whole periods.
        QTest::newRow("fresh short file repeats to the minimum")
            << 10 << true << quint64(5) << quint64(5) << quint64(5) << ample << QString() << quint64(0)
            << quint64(10) << quint64(10) << quint64(32780);
        // 50000 samples of 4 bytes make 200000 bytes. Period and samples read stay 0 in this
        // refusal.
        QTest::newRow("fresh file larger than the memory")
            << 50000 << true << quint64(0) << quint64(0) << quint64(0) << quint64(40000)
            << "File payload exceeds current device capacity: 200000 > 40000 bytes" << quint64(0) << quint64(0)
            << quint64(0) << quint64(0);
        // The file's 8000 bytes fit, but 40000 bytes hold 10000 samples, fewer than the 16390 the
        // first row is filled up to. Period and samples read are already set when this fails; the
        // payload stays empty.
        QTest::newRow("fresh file whose repetitions do not fit")
            << 2000 << true << quint64(0) << quint64(0) << quint64(0) << quint64(40000)
            << "Normalized waveform exceeds current device capacity" << quint64(0) << quint64(2000)
            << quint64(2000) << quint64(0);
        // 50 samples are asked for from offset 100 but the file ends at 120, so 20 are read and
        // the other 980 of the period are silence. 34000 words are 17 such periods.
        QTest::newRow("window with silence after it")
            << 120 << false << quint64(100) << quint64(50) << quint64(1000) << ample << QString() << quint64(100)
            << quint64(1000) << quint64(20) << quint64(34000);
        // The offset is pulled back to the end of the file. Nothing is left to read there, yet the
        // load succeeds with a payload of silence.
        QTest::newRow("offset beyond the file")
            << 120 << false << quint64(500) << quint64(50) << quint64(1000) << ample << QString() << quint64(120)
            << quint64(1000) << quint64(0) << quint64(34000);
        QTest::newRow("nothing to use") << 120 << false << quint64(0) << quint64(0) << quint64(100) << ample
                                        << QString() << quint64(0) << quint64(100) << quint64(0) << quint64(32800);
        // 100000 bytes hold 25000 samples, so the period is cut to that and the payload is a
        // single period. A window is trimmed to the memory where a fresh file is refused.
        QTest::newRow("period cut to the memory")
            << 120 << false << quint64(0) << quint64(120) << quint64(1000000) << quint64(100000) << QString()
            << quint64(0) << quint64(25000) << quint64(120) << quint64(50000);
        QTest::newRow("no usable device") << 10 << true << quint64(0) << quint64(0) << quint64(0) << quint64(0)
                                          << "No usable Playback device capability" << quint64(0) << quint64(0)
                                          << quint64(0) << quint64(0);
    }

    void fitsTheFileToTheDevice()
    {
        QFETCH(int, fileSamples);
        QFETCH(bool, fresh);
        QFETCH(quint64, offset);
        QFETCH(quint64, toUse);
        QFETCH(quint64, period);
        QFETCH(quint64, capacity);
        QFETCH(QString, error);
        QFETCH(quint64, gotOffset);
        QFETCH(quint64, gotPeriod);
        QFETCH(quint64, gotRead);
        QFETCH(quint64, words);

        FixtureFolder folder;
        const QVector<qint16> file = ramp(fileSamples);
        BrisalLoadRequest request;
        request.filePath = folder.add("file.wav", WavFixtures::plainIqWav(1000000, file));
        request.freshFile = fresh;
        request.sampleOffset = offset;
        request.samplesToUse = toUse;
        request.period = period;
        request.capabilities = playableDevice(capacity);
        const BrisalLoadResult result = BrisalBusiness::loadWaveform(request);

        QCOMPARE(result.error, error);
        QCOMPARE(result.deviceUid, quint64(7));
        QCOMPARE(result.capabilityRevision, quint64(3));
        QCOMPARE(result.sampleOffset, gotOffset);
        QCOMPARE(result.period, gotPeriod);
        QCOMPARE(result.samplesRead, gotRead);
        QCOMPARE(result.payload.wordCount(), words);
        // Refused rows end here, and the loop below relies on it: a period of 0 would give it a
        // step of 0. A row that expects words needs a period above 0.
        if (words == 0)
            return;
        QCOMPARE(result.samplesInFile, quint64(fileSamples));
        QCOMPARE(result.effectiveSampleRate, 1e6);

        // One period: the samples read, then silence; the payload repeats it.
        QVector<qint16> periodWords(int(2 * gotPeriod), 0);
        // Offsets and counts are in samples but the vectors hold words, hence the factor 2. For
        // offset 100 and 20 samples read, words 200 to 239 of the file become words 0 to 39 of the
        // period.
        for (int i = 0; i < int(2 * gotRead); ++i)
            periodWords[i] = file.at(int(2 * gotOffset) + i);
        const QVector<qint16> payload = wordsOf(result.payload);
        for (int start = 0; start < payload.size(); start += periodWords.size())
            QCOMPARE(payload.mid(start, periodWords.size()), periodWords);
        // Power is measured over the whole period, silence included: 20 samples read into a period
        // of 1000 give a sample count of 1000.
        QCOMPARE(result.powerMetrics.valid, gotRead > 0);
        if (gotRead > 0)
            QCOMPARE(result.powerMetrics.sampleCount, gotPeriod);
    }

    void refusesWhatCannotBePlayed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("emptyDomain");
        QTest::addColumn<QString>("error");
        QTest::newRow("no channels") << BrisalTest::zeroChannelWav() << false << "WAV header has no channels";
        QTest::newRow("rate outside an empty domain")
            << WavFixtures::plainIqWav(1000000, ramp(10)) << true
            << "WAV sample rate is unsupported by the current device";
    }

    void refusesWhatCannotBePlayed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, emptyDomain);
        QFETCH(QString, error);
        FixtureFolder folder;
        BrisalLoadRequest request;
        request.filePath = folder.add("file.wav", bytes);
        request.freshFile = true;
        request.capabilities = playableDevice();
        // With no range and no discrete rate left, no rate is supported, so an otherwise playable
        // WAV is refused and not moved to another rate.
        if (emptyDomain)
            request.capabilities.capabilities.playback.sampleRates = {};
        const BrisalLoadResult result = BrisalBusiness::loadWaveform(request);
        QCOMPARE(result.error, error);
        QCOMPARE(result.payload.wordCount(), quint64(0));
    }

    // Both loads use the same request except for freshFile, which decides whether the request's
    // rate or the one in the WAV header counts.
    void userRateIsSnapped()
    {
        FixtureFolder folder;
        BrisalLoadRequest request;
        request.filePath = folder.add("file.wav", WavFixtures::plainIqWav(1000000, ramp(10)));
        request.sampleRate = 3e8; // above the domain: the highest below
        request.period = 10;
        request.samplesToUse = 10;
        request.capabilities = playableDevice();
        QCOMPARE(BrisalBusiness::loadWaveform(request).effectiveSampleRate, 2e8);
        request.freshFile = true; // the file's own rate
        QCOMPARE(BrisalBusiness::loadWaveform(request).effectiveSampleRate, 1e6);
    }

    // The request turns auto scale off and asks for 50 percent, yet the peak must reach full
    // scale, so both settings are overridden for such a file.
    void iqsFileIsAlwaysAutoScaled()
    {
        FixtureFolder folder;
        BrisalLoadRequest request;
        request.filePath = folder.path("iqs.wav");
        request.freshFile = true;
        request.autoScale = false;
        request.iQScale = 50;
        request.capabilities = playableDevice();
        const BrisalLoadResult result = BrisalBusiness::loadWaveform(request);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY(result.iqsWav);
        QCOMPARE(result.samplesRead, quint64(32));
        const QVector<qint16> words = wordsOf(result.payload);
        qint16 peak = 0;
        for (int i = 0; i < 64; ++i)
            peak = std::max<qint16>(peak, qint16(std::abs(words.at(i))));
        QCOMPARE(peak, qint16(32767));
    }

    void snapsRates_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<double>("snapped");
        QTest::newRow("inside a range") << 1.5e7 << true << 1.5e7;
        // 2e6 and 4e6 are equally far from 3e6. The rule is the highest supported rate not above
        // the one asked for; the lowest rate is used if there is none.
        QTest::newRow("between discrete rates goes down") << 3e6 << true << 2e6;
        QTest::newRow("below everything goes up") << 5e5 << true << 1e6;
        QTest::newRow("above everything") << 3e7 << true << 2e7;
        QTest::newRow("negative") << -1.0 << true << 0.0;
        QTest::newRow("nan") << std::nan("") << true << 0.0;
        QTest::newRow("no device") << 1.5e7 << false << 0.0;
    }

    void snapsRates()
    {
        QFETCH(double, rate);
        QFETCH(bool, usable);
        QFETCH(double, snapped);
        Core::CurrentDeviceCapabilitySnapshot snapshot = playableDevice();
        snapshot.capabilities.playback.sampleRates.ranges = {{1e7, 2e7}};
        snapshot.capabilities.playback.sampleRates.discreteRates = {1e6, 2e6, 4e6};
        // A closed device gives 0.0 even for a rate inside the range, the same answer as for a
        // negative rate or NaN.
        snapshot.open = usable;
        QCOMPARE(BrisalBusiness::snapSampleRate(snapshot, rate), snapped);
    }

    void scales_data()
    {
        QTest::addColumn<QVector<qint16>>("words");
        QTest::addColumn<bool>("autoScale");
        QTest::addColumn<double>("percent");
        QTest::addColumn<QVector<qint16>>("scaled");
        // The peak of 16384 sets the factor 32767/16384, so -8192 becomes about -16383.5 and is
        // cut to -16383. The 50 percent play no part under auto scale.
        QTest::newRow("auto to full scale") << QVector<qint16>{16384, -8192} << true << 50.0
                                            << QVector<qint16>{32767, -16383};
        QTest::newRow("auto on silence") << QVector<qint16>{0, 0} << true << 100.0 << QVector<qint16>{0, 0};
        // The peak is 32768, which does not fit a positive 16-bit word. The factor 32767/32768
        // turns 16384 into 16383.5, cut to 16383.
        QTest::newRow("auto on -32768") << QVector<qint16>{-32768, 16384} << true << 100.0
                                        << QVector<qint16>{-32767, 16383};
        QTest::newRow("100 percent") << QVector<qint16>{-3, 7} << false << 100.0 << QVector<qint16>{-3, 7};
        QTest::newRow("half truncates toward zero") << QVector<qint16>{-3, 7} << false << 50.0
                                                    << QVector<qint16>{-1, 3};
        // 30000 doubled is 60000, which is clamped and must not wrap round in 16 bits. The
        // negative side goes down to -32768 here, while auto scale stops at -32767.
        QTest::newRow("more than full saturates") << QVector<qint16>{30000, -30000} << false << 200.0
                                                  << QVector<qint16>{32767, -32768};
    }

    void scales()
    {
        QFETCH(QVector<qint16>, words);
        QFETCH(bool, autoScale);
        QFETCH(double, percent);
        QFETCH(QVector<qint16>, scaled);
        BrisalBusiness::scaleIqSamples(words.data(), quint64(words.size()), autoScale, percent);
        QCOMPARE(words, scaled);
        BrisalBusiness::scaleIqSamples(nullptr, 4, true, 50); // nothing to do
    }
};

// No widgets are involved, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(tst_BrisalLoadJob)
#include "tst_brisalloadjob.moc"
