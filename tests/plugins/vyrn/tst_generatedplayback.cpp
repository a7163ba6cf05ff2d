/*
 * Checks the generated-playback helpers from rate choice to finished file: capabilities yield a
 * sample-rate domain, the domain yields a usable rate, rate and sample count yield a layout, and
 * the layout sizes the payload that is published or written as a WAV file. Most checks pair a
 * _data slot, which supplies rows, with the slot of the same name, which runs once per row.
 * Expected numbers are worked out by hand, so a changed rounding or limit shows up as a failed
 * row. The last two slots cover the spectrum plot's window, axis and decimation separately. Files
 * go to temporary folders, and no state passes between tests.
 */
#include <vyrn/modulation/generatedplayback.h>
#include <vyrn/modulation/spectrumfunctions.h>

#include <utils/wavfile.h>
#include <utils/wavheader.h>

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>

using namespace GeneratedPlayback;
using Core::PlaybackCapabilities;
using Core::PlaybackPayload;
using Core::SampleRateDomain;

// QTest keeps column values as meta types, so a type must be declared here before addColumn and
// QFETCH can use it.
Q_DECLARE_METATYPE(SampleRateDomain)
Q_DECLARE_METATYPE(PlaybackCapabilities)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Marks rows where the search should find nothing. NaN never equals itself, so such rows have to
// be recognized with std::isnan, not with a comparison.
const double kNone = std::nan("");

// An empty record is not usable, so asking for its effective capabilities returns the built-in
// ones: a single range from 195312.5 to 125e6 and no discrete rates.
SampleRateDomain defaultDomain()
{
    return effectivePlaybackCapabilities({}).sampleRates;
}

// The ranges stay empty, so only the listed rates can be chosen.
SampleRateDomain discrete(std::initializer_list<double> rates)
{
    SampleRateDomain domain;
    domain.discreteRates = rates;
    return domain;
}

PlaybackCapabilities capabilities(const SampleRateDomain &domain, quint64 bytes, quint32 alignment)
{
    PlaybackCapabilities caps;
    caps.sampleRates = domain;
    caps.maxPayloadBytes = bytes;
    caps.alignmentBytes = alignment;
    return caps;
}

PlaybackPayload payloadOf(QVector<short> words)
{
    return PlaybackPayload::fromOwnedData(std::move(words), nullptr);
}

// Writes the least significant byte first whatever the host's byte order: 4000 (0x0FA0) in four
// bytes becomes A0 0F 00 00. The size must not exceed 4, since shifting a 32-bit value by 32 or
// more is undefined.
void appendLe(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

// A file that cannot be opened reads as empty, so comparing it with non-empty expected bytes fails
// the test.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The generated-playback helpers and the spectrum plot functions.
class tst_GeneratedPlayback : public QObject
{
    Q_OBJECT

private slots:
    // The rows bracket both parts of the tolerance. Near zero, 1e-13 apart is equal and 2e-12 is
    // not; at 1e9, a difference of 1e-4 (1e-13 relative) is equal and one of 1 (1e-9 relative) is
    // not.
    void nearlyEqualTolerance_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("never below 1e-12 absolute") << 0.0 << 1e-13 << true;
        QTest::newRow("just outside absolute") << 0.0 << 2e-12 << false;
        QTest::newRow("relative at 1e9") << 1e9 << 1e9 + 1e-4 << true;
        QTest::newRow("one hertz at 1e9") << 1e9 << 1e9 + 1 << false;
    }

    void nearlyEqualTolerance()
    {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(bool, equal);
        QCOMPARE(nearlyEqual(a, b), equal);
        // The tolerance must not depend on which value comes first.
        QCOMPARE(nearlyEqual(b, a), equal);
    }

    void effectiveCapabilitiesFallBackToDefaults()
    {
        const PlaybackCapabilities defaults = effectivePlaybackCapabilities({});
        // At four bytes per I/Q sample this is room for 32768000 samples.
        QCOMPARE(defaults.maxPayloadBytes, quint64(131072000));
        QCOMPARE(defaults.alignmentBytes, quint32(4));
        QCOMPARE(defaults.sampleRates.ranges.size(), 1);
        QCOMPARE(defaults.sampleRates.minimum(), 195312.5);
        QCOMPARE(defaults.sampleRates.maximum(), 125e6);
        QVERIFY(defaults.sampleRates.discreteRates.isEmpty());

        const SampleRateDomain device = discrete({1e6});
        // Each of these three records lacks one thing: rates, memory or alignment. The defaults
        // then replace the whole record, so the valid fields beside the missing one are dropped
        // too.
        QCOMPARE(effectivePlaybackCapabilities(capabilities({}, 1000, 4)), defaults);
        QCOMPARE(effectivePlaybackCapabilities(capabilities(device, 0, 4)), defaults);
        QCOMPARE(effectivePlaybackCapabilities(capabilities(device, 1000, 0)), defaults);
        // A usable record stays as it is, even with a sample format the kinds cannot use.
        const PlaybackCapabilities twoByte = capabilities(device, 1000, 2);
        // The two-byte format is turned down later, by buildPlaybackLayout, as a row of
        // layoutChecks shows.
        QCOMPARE(effectivePlaybackCapabilities(twoByte), twoByte);
    }

    void alignedRateSearch_data()
    {
        QTest::addColumn<SampleRateDomain>("domain");
        QTest::addColumn<bool>("highest");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<qint64>("minMultiple");
        QTest::addColumn<qint64>("divisor");
        QTest::addColumn<double>("expected"); // NaN: nothing found

        // The range start outweighs the lower bound of 6000.5: 195312.5 / 1000 rounds up to
        // multiple 196, which is at least 6 and already even.
        QTest::newRow("lowest even multiple above the range start")
                << defaultDomain() << false << 1000.0 << 6000.5 << 1e8 << qint64(6) << qint64(2) << 196000.0;
        // 125e6 is exactly 125000 steps, so the range end itself counts as inside.
        QTest::newRow("highest within the range end")
                << defaultDomain() << true << 1000.0 << 0.0 << 2e8 << qint64(1) << qint64(1) << 125e6;
        // 125e6 / 7e6 is 17.86, so the highest multiple is 17; the divisor 4 lowers it to 16,
        // giving 112e6.
        QTest::newRow("highest lowered to a multiple of the divisor")
                << defaultDomain() << true << 7e6 << 0.0 << 2e8 << qint64(1) << qint64(4) << 112e6;
        // The 200th multiple is 200e6, above the range end of 125e6.
        QTest::newRow("minimum multiple above the range") << defaultDomain() << true << 1e6 << 0.0 << 2e8
                                                          << qint64(200) << qint64(1) << kNone;
        // 400e6 is the fourth multiple, divisible by 4, and equals the upper bound, which is
        // inclusive.
        QTest::newRow("discrete multiple") << discrete({400e6}) << true << 100e6 << 100e6 << 400e6 << qint64(1)
                                           << qint64(4) << 400e6;
        QTest::newRow("discrete not divisible") << discrete({400e6}) << true << 100e6 << 100e6 << 400e6
                                                << qint64(1) << qint64(3) << kNone;
        // The list is unsorted on purpose: the result must be the smallest match, not the first
        // one.
        QTest::newRow("discrete lowest of several") << discrete({600e6, 200e6, 400e6}) << false << 100e6 << 0.0
                                                    << 1e9 << qint64(1) << qint64(1) << 200e6;
        // 250e6 is 2.5 steps, and a discrete rate is not rounded to a whole multiple.
        QTest::newRow("discrete off the step") << discrete({250e6}) << false << 100e6 << 0.0 << 1e9 << qint64(1)
                                               << qint64(1) << kNone;
        QTest::newRow("zero step") << defaultDomain() << false << 0.0 << 0.0 << 1e8 << qint64(1) << qint64(1)
                                   << kNone;
        QTest::newRow("bounds reversed") << defaultDomain() << true << 1000.0 << 2e6 << 1e6 << qint64(1)
                                         << qint64(1) << kNone;
        // 1e8 / 1e-300 is about 1e308, far past what a qint64 multiple can hold, so the search has
        // to give up instead of converting it.
        QTest::newRow("step beyond any multiple") << defaultDomain() << true << 1e-300 << 0.0 << 1e8 << qint64(1)
                                                  << qint64(1) << kNone;
    }

    void alignedRateSearch()
    {
        QFETCH(SampleRateDomain, domain);
        QFETCH(bool, highest);
        QFETCH(double, step);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(qint64, minMultiple);
        QFETCH(qint64, divisor);
        QFETCH(double, expected);
        const std::optional<double> found =
                highest ? highestAlignedRateInDomain(domain, step, lower, upper, minMultiple, divisor)
                        : lowestAlignedRateInDomain(domain, step, lower, upper, minMultiple, divisor);
        // When a rate turns up unexpectedly it is printed with 17 digits, enough to identify the
        // exact double.
        if (std::isnan(expected))
            QVERIFY2(!found, qPrintable(QString::number(found.value_or(0), 'g', 17)));
        else
            QCOMPARE(found.value_or(kNone), expected);
    }

    // The choice is not simply the closest rate. A contained rate is kept; otherwise the rows
    // expect the end of the range below, or the lowest range start when no range lies below.
    void nearestSupportedRateChoices_data()
    {
        QTest::addColumn<SampleRateDomain>("domain");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("expected");
        SampleRateDomain twoRanges;
        // The higher range comes first, so the result cannot rely on the order of the list.
        twoRanges.ranges = {{5e6, 10e6}, {1e6, 2e6}};
        twoRanges.discreteRates = {3e6};
        QTest::newRow("contained") << defaultDomain() << 1e6 << 1e6;
        QTest::newRow("above the range") << defaultDomain() << 150e6 << 125e6;
        QTest::newRow("below every range") << defaultDomain() << 100e3 << 195312.5;
        // 4e6 gives 2e6, although 5e6 and the discrete 3e6 are both closer.
        QTest::newRow("between ranges: the lower one's end") << twoRanges << 4e6 << 2e6;
        QTest::newRow("below both ranges") << twoRanges << 0.5e6 << 1e6;
        // With no ranges the smallest positive rate is taken whatever was asked for; the -1 is
        // passed over.
        QTest::newRow("discrete only: the smallest") << discrete({5e6, -1, 1e6}) << 3e6 << 1e6;
        QTest::newRow("empty") << SampleRateDomain() << 3e6 << 0.0;
    }

    void nearestSupportedRateChoices()
    {
        QFETCH(SampleRateDomain, domain);
        QFETCH(double, rate);
        QFETCH(double, expected);
        QCOMPARE(nearestSupportedRate(domain, rate), expected);
    }

    // Each row breaks one rule and keeps clear of the others, so the message shows which check
    // refused it.
    void layoutChecks_data()
    {
        QTest::addColumn<quint64>("samples");
        QTest::addColumn<double>("rate");
        QTest::addColumn<PlaybackCapabilities>("caps");
        QTest::addColumn<QString>("error");
        const PlaybackCapabilities defaults = effectivePlaybackCapabilities({});
        // A huge range and unlimited memory keep the rate and size checks from refusing first, so
        // the overflow rows reach the arithmetic.
        SampleRateDomain huge;
        huge.ranges = {{1, 1e30}};
        const PlaybackCapabilities unlimited = capabilities(huge, ~quint64(0), 4);
        QTest::newRow("no samples") << quint64(0) << 1e6 << defaults << "Playback payload layout is invalid";
        QTest::newRow("no rate") << quint64(10) << 0.0 << defaults << "Playback payload layout is invalid";
        QTest::newRow("rate outside") << quint64(10) << 200e6 << defaults
                                      << "Playback sample rate is outside current device capabilities";
        QTest::newRow("two-byte samples") << quint64(10) << 1e6 << capabilities(defaults.sampleRates, 1000000, 2)
                                          << "Playback complex sample format is unsupported";
        // Two words per sample make 2^64 words, one more than a quint64 can hold.
        QTest::newRow("word count overflow") << (quint64(1) << 63) << 1e6 << unlimited
                                             << "Playback payload word count overflow";
        // 2^62 samples make 2^63 words, which still fit, but at two bytes per word they need 2^64
        // bytes.
        QTest::newRow("normalized overflow") << (quint64(1) << 62) << 1e6 << unlimited
                                             << "Playback payload normalized size overflow";
        // 32769 samples of four bytes need 131076 bytes, one sample more than the 131072
        // available.
        QTest::newRow("too large") << quint64(32769) << 1e6 << capabilities(defaults.sampleRates, 131072, 4)
                                   << "Playback waveform exceeds current device memory";
    }

    void layoutChecks()
    {
        QFETCH(quint64, samples);
        QFETCH(double, rate);
        QFETCH(PlaybackCapabilities, caps);
        QFETCH(QString, error);
        PlaybackLayout layout;
        // The old text must be replaced by the failure's own message, and cleared on success in
        // the tests that follow.
        QString text = QStringLiteral("stale");
        QVERIFY(!buildPlaybackLayout(samples, rate, caps, &layout, &text));
        QCOMPARE(text, error);
        QCOMPARE(layout, PlaybackLayout());
    }

    void layoutRepeatsShortPeriods()
    {
        PlaybackLayout layout;
        QString error = QStringLiteral("stale");
        QVERIFY(buildPlaybackLayout(1000, 1e6, {}, &layout, &error));
        QVERIFY(error.isEmpty());
        // 1000 samples are 2000 words; the period is repeated 17 times to 34000 words, or 68000
        // bytes.
        QCOMPARE(layout, (PlaybackLayout{1000, 2000, 34000, 68000}));
        QVERIFY(!buildPlaybackLayout(1000, 1e6, {}, nullptr, nullptr));

        WaveformGenerationPlan plan{1e6, layout};
        QVERIFY(plan.isValid());
        QVERIFY(!WaveformGenerationPlan().isValid());
        // One word less no longer matches the layout's word count, so the plan must read as
        // invalid.
        plan.layout.byteCount -= 2;
        QVERIFY(!plan.isValid());
    }

    // The caller fills only the first period of a buffer sized for the whole normalized layout;
    // publishing copies that period through the rest. With three samples, word i must hold i % 6 +
    // 1.
    void publishRepeatsThePeriod()
    {
        PlaybackLayout layout;
        QVERIFY(buildPlaybackLayout(3, 1e6, {}, &layout, nullptr));
        Core::PlaybackPayloadBuilder builder = Core::PlaybackPayloadBuilder::create(layout.normalizedWordCount, nullptr);
        for (int i = 0; i < 6; ++i)
            builder.data()[i] = short(i + 1);
        QString error = QStringLiteral("stale");
        const PlaybackPayload payload = publishPlaybackPayload(&builder, layout, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(payload.wordCount(), layout.normalizedWordCount);
        QVERIFY(payload.withStorageView([&](const short *words, quint64 count) {
            for (quint64 i = 0; i < count; ++i) {
                if (words[i] != short(i % 6 + 1))
                    return false;
            }
            return true;
        }));

        // The layout's count is a multiple of the six-word period, which 100 is not, so the
        // builder cannot match it.
        Core::PlaybackPayloadBuilder wrongSize = Core::PlaybackPayloadBuilder::create(100, nullptr);
        QVERIFY(publishPlaybackPayload(&wrongSize, layout, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("Failed to finalize Playback payload"));
        // Cleared so the message checked next cannot be left over from the previous failure.
        error.clear();
        QVERIFY(publishPlaybackPayload(nullptr, layout, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("Failed to finalize Playback payload"));
        Core::PlaybackPayloadBuilder published = builder; // shares the storage, published already
        QVERIFY(publishPlaybackPayload(&published, layout, nullptr).isEmpty());
    }

    void wavFileIsByteExact()
    {
        QTemporaryDir dir;
        const QJsonObject settings{{"Shape", "Sine"}, {"Rate", 1000}, {"Depth", 50.5}};
        const QVector<short> words{1, -2, 32767, -32768};
        // The name has no extension, so the file is expected as am.wav.
        QVERIFY(writeIqWavFile(dir.filePath("am"), payloadOf(words), 1000.9, settings));

        // QJsonObject keeps its keys sorted, so the text does not follow the order in which the
        // settings were given. It is 41 bytes long.
        const QByteArray json = R"({"Depth":50.5,"Rate":1000,"Shape":"Sine"})";
        QByteArray expected("RIFF");
        // WAVE, the fmt chunk of 24, the prof header, the JSON with its pad byte, the data header
        // and eight sample bytes: 94 here. The RIFF size leaves out its own eight-byte header.
        appendLe(expected, quint32(4 + 24 + 8 + json.size() + 1 + 8 + 8), 4);
        expected.append("WAVEfmt ");
        appendLe(expected, 16, 4);
        appendLe(expected, 1, 2);    // PCM
        appendLe(expected, 2, 2);    // I and Q
        appendLe(expected, 1000, 4); // the rate's fraction cut off
        appendLe(expected, 4000, 4);
        appendLe(expected, 4, 2);
        appendLe(expected, 16, 2);
        expected.append("prof");
        // The chunk size leaves out the pad byte, while the RIFF size above includes it.
        appendLe(expected, quint32(json.size()), 4); // odd: the pad byte follows
        expected.append(json);
        expected.append('\0');
        expected.append("data");
        appendLe(expected, 8, 4);
        for (short word : words)
            appendLe(expected, quint16(word), 2);
        const QString path = dir.filePath("am.wav");
        QCOMPARE(readAll(path), expected);

        // Our WAV layer reads it back: the settings chunk and the samples.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Utils::WavHeader header(&file);
        QVERIFY(header.isIq16());
        QCOMPARE(header.sampleRate(), quint32(1000));
        QByteArray profile;
        QVERIFY(Utils::WavHeader::readChunk(&file, header.chunk(Utils::WavChunkId::Profile), &profile, nullptr));
        QCOMPARE(profile, json);
        Utils::PlaybackWavInfo info;
        QString error;
        QVERIFY2(Utils::probePlaybackWav(path, &info, &error), qPrintable(error));
        QVector<short> read(4);
        // Two I/Q samples fill the four shorts of the buffer.
        QVERIFY2(Utils::readPlaybackWavIqData(path, info, 0, 2, read.data(), &error), qPrintable(error));
        QCOMPARE(read, words);
        // No temporary file and no copy without the extension may remain beside the result.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"am.wav"}));
    }

    // An existing wav extension counts in any letter case; another extension is kept and .wav is
    // added after it.
    void wavFileExtension()
    {
        QTemporaryDir dir;
        QVERIFY(writeIqWavFile(dir.filePath("upper.WAV"), payloadOf({1, 2}), 1e6, {}));
        QVERIFY(writeIqWavFile(dir.filePath("plain.dat"), payloadOf({1, 2}), 1e6, {}));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"plain.dat.wav", "upper.WAV"}));
    }

    void wavFileRefusals_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("words");
        QTest::addColumn<bool>("released");
        QTest::newRow("no rate") << 0.0 << true << false;
        QTest::newRow("no words") << 1e6 << false << false;
        QTest::newRow("samples released") << 1e6 << true << true;
    }

    // A refused or failed write leaves an earlier file untouched and no partial one.
    void wavFileRefusals()
    {
        QFETCH(double, rate);
        QFETCH(bool, words);
        QFETCH(bool, released);
        QTemporaryDir dir;
        const QString path = dir.filePath("kept.wav");
        QVERIFY(writeIqWavFile(path, payloadOf({7, 7}), 1e6, {}));
        const QByteArray before = readAll(path);

        // These words differ from the 7, 7 already in the file, so even a partial overwrite would
        // change its bytes.
        const PlaybackPayload payload = words ? payloadOf({1, 2, 3, 4}) : PlaybackPayload();
        if (released)
            payload.releaseStorage();
        QVERIFY(!writeIqWavFile(path, payload, rate, {{"Rate", 1}}));
        QCOMPARE(readAll(path), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"kept.wav"}));
        // A missing folder is a failure too, reported by the return value.
        QVERIFY(!writeIqWavFile(dir.filePath("missing/folder/x.wav"), payloadOf({1, 2}), 1e6, {}));
    }

    void spectrumWindow()
    {
        QCOMPARE(VYRN::blackmanNuttallWindow(1), QVector<double>({1.0}));
        QVERIFY(VYRN::blackmanNuttallWindow(0).isEmpty());
        QVERIFY(VYRN::blackmanNuttallWindow(-3).isEmpty());
        const QVector<double> window = VYRN::blackmanNuttallWindow(512);
        QCOMPARE(window.size(), 512);
        // The window is symmetric about 255.5, between two points, so its two middle values stay
        // just below 1.
        for (int i = 0; i < 256; ++i)
            QCOMPARE(window[i], window[511 - i]);
        // The edge is where the cosine terms alternate in sign: 0.3635819 - 0.4891775 + 0.1365995
        // - 0.0106411.
        QVERIFY(std::abs(window[0] - 0.0003628) < 1e-9);
        QVERIFY(std::abs(window[255] - 0.99998) < 5e-6);
    }

    void spectrumAxisAndPeakHold()
    {
        // Both ends are included, so five points have four steps of 25. A single point has no step
        // and sits at the centre.
        QCOMPARE(VYRN::centeredFrequencyAxis(100, 5), QVector<double>({-50, -25, 0, 25, 50}));
        QCOMPARE(VYRN::centeredFrequencyAxis(100, 1), QVector<double>({0.0}));
        QVERIFY(VYRN::centeredFrequencyAxis(100, 0).isEmpty());

        const QVector<double> values{1, 9, 2, 3, 4, 8, 5, 6, 7, 0};
        // Each group keeps its largest value, so narrow peaks survive; the last group also takes
        // the value left over from 10 / 3.
        QCOMPARE(VYRN::decimatePeakHold(values, 3), QVector<double>({9, 8, 7})); // 0-2, 3-5, 6-9
        QCOMPARE(VYRN::decimatePeakHold(values, 10), values);
        // Asking for more points than there are returns the values unchanged, without padding.
        QCOMPARE(VYRN::decimatePeakHold(values, 12), values);
        QVERIFY(VYRN::decimatePeakHold(values, 0).isEmpty());
        QVERIFY(VYRN::decimatePeakHold({}, 3).isEmpty());
    }
};

// Nothing here needs a window, so the test runs without a display. The moc file is included
// because the test class is declared in this source file.
QTEST_GUILESS_MAIN(tst_GeneratedPlayback)
#include "tst_generatedplayback.moc"
