#include "signalwait.h"
#include "threadstate.h"

#include <corvane/digital/digitalmodulator.h>
#include <corvane/library/librarylock.h>
#include <corvane/playback/generationplan.h>
#include <corvane/playback/iqwavwriter.h>

#include <core/txpipeline/iplaybackbusiness.h>
#include <tallisk/tallisk.h>
#include <utils/wavheader.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <set>

using DigitalModule::DigitalModulator;
using Cplx = std::complex<double>;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Handed to the modulator as its factory, so the modulator asks for a signal object when it
// generates. A negative return stands for failure, as the "no signal object" row below shows.
qint32 makeSignalObject()
{
    return GenSignalObjCreatSelfEncode(1, 2, 3);
}

// Settings of one generation, rates and deviation in Hz. The defaults give 4 samples for each of
// 2^8 = 256 symbols at 4 MHz. A deviation of 0 means configure leaves the modulator's own value
// alone.
struct Setup
{
    DigitalModule::ModulationType type = DigitalModule::QPSK;
    DigitalModule::FilterType_H filter = DigitalModule::RootRaisedCosine;
    double alpha = 0.35;
    double symbolRate = 1e6;
    double deviation = 0;
    int oversample = 4;
    int pn = 8;
};

// The order matters. The type decides whether a deviation may be set and the filter whether alpha
// may be, and a setter refused for the current type or filter reports an error. The symbol rate
// goes before the deviation because a new rate can move the deviation with it, as
// settingsStayNormalised shows.
void configure(DigitalModulator &m, const Setup &s)
{
    m.setModulationType(s.type);
    m.setFilterType(s.filter);
    if (DigitalModulator::isFilterAlphaType(s.filter))
        m.setFilterAlpha(s.alpha);
    m.setSymbolRate(s.symbolRate);
    m.setOversample(s.oversample);
    if (s.deviation > 0)
        m.setFskDeviation(s.deviation);
    m.setPn(s.pn);
}

// Plans a waveform of exactly `symbols` symbols. The second argument is four times the sample
// count, rounded up: 256 symbols of 4 samples give 4096. The resulting plan holds two words per
// sample, 2048 in that case.
Analog::GenerationPlan planFor(double sampleRate, double samplesPerSymbol, qint32 symbols)
{
    return Analog::buildGenerationPlan(sampleRate, quint64(std::ceil(symbols * samplesPerSymbol * 4)), 131072000,
                                       symbols);
}

// Runs one generation of `symbols` symbols and returns the period of words it made.
QVector<short> generate(DigitalModulator &m, double sampleRate, double samplesPerSymbol, qint32 symbols)
{
    const Analog::GenerationPlan plan = planFor(sampleRate, samplesPerSymbol, symbols);
    // An invalid plan and a generation that isn't ready within 5 seconds both return an empty
    // vector, so callers must check the size before they trust later results.
    if (!plan.valid)
        return {};
    m.setGenerationPlan(plan);
    m.init();
    if (!QTest::qWaitFor([&] { return m.status() == 1; }, 5000))
        return {};
    QVector<short> words;
    // The payload may hold the period several times over, so only the first plan.wordCount words
    // are kept. They are copied inside the callback, which is where the pointer is handed out.
    m.currentPayload().withStorageView([&](const short *data, quint64 count) {
        words = QVector<short>(data, data + std::min<quint64>(count, plan.wordCount));
        return true;
    });
    return words;
}

// Uses a modulator of its own, so nothing carries over between two calls. With no sample rate
// given it is oversample x symbol rate. An explicit 8e6 at 1e6 symbols/s gives 8 samples per
// symbol whatever the oversample says, which the FSK test relies on.
QVector<short> generate(const Setup &s, double sampleRate = 0)
{
    DigitalModulator m(makeSignalObject);
    configure(m, s);
    const double rate = sampleRate > 0 ? sampleRate : s.oversample * s.symbolRate;
    return generate(m, rate, rate / s.symbolRate, 1 << s.pn);
}

std::vector<Cplx> toComplex(const QVector<short> &words)
{
    std::vector<Cplx> x(size_t(words.size() / 2));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = Cplx(words[int(2 * i)], words[int(2 * i + 1)]);
    return x;
}

// The points have a mean power of 1, which decide needs for its first guess of the gain. For 16QAM
// the levels ±1 and ±3 have a mean square of 5 on each axis, 10 together, hence the division by
// sqrt(10). Types without a case give an empty set, which must not reach decide, as it indexes the
// first point.
std::vector<Cplx> idealPoints(DigitalModule::ModulationType type)
{
    std::vector<Cplx> points;
    switch (type) {
    case DigitalModule::BPSK:
        return {Cplx(1, 0), Cplx(-1, 0)};
    case DigitalModule::QPSK:
        for (int k = 0; k < 4; ++k)
            points.push_back(std::polar(1.0, kPi / 4 + k * kPi / 2));
        return points;
    case DigitalModule::QAM16:
        for (int a : {-3, -1, 1, 3})
            for (int b : {-3, -1, 1, 3})
                points.push_back(Cplx(a, b) / std::sqrt(10.0));
        return points;
    default:
        return points;
    }
}

// Root raised cosine at t symbols from the instant.
double rrc(double alpha, double t)
{
    // The general formula is 0/0 at the centre and at |t| = 1/(4 alpha), which is about 0.714 for
    // alpha 0.35, so both take their limit values. Alpha must not be 0 here, since it is a
    // divisor.
    if (std::abs(t) < 1e-12)
        return 1 - alpha + 4 * alpha / kPi;
    if (std::abs(std::abs(t) - 1 / (4 * alpha)) < 1e-9)
        return alpha / std::sqrt(2.0)
               * ((1 + 2 / kPi) * std::sin(kPi / (4 * alpha)) + (1 - 2 / kPi) * std::cos(kPi / (4 * alpha)));
    return (std::sin(kPi * t * (1 - alpha)) + 4 * alpha * t * std::cos(kPi * t * (1 + alpha)))
           / (kPi * t * (1 - std::pow(4 * alpha * t, 2)));
}

// Circular matched filter over `span` symbols.
std::vector<Cplx> matchedFilter(const std::vector<Cplx> &x, int oversample, double alpha, int span)
{
    // A span of 16 at 4 samples per symbol gives half = 32, so 65 taps run symmetrically around
    // each sample and add no delay.
    const int half = span * oversample / 2;
    const int n = int(x.size());
    std::vector<Cplx> y(x.size());
    for (int i = 0; i < n; ++i) {
        Cplx sum = 0;
        for (int k = -half; k <= half; ++k)
            sum += x[size_t(((i - k) % n + n) % n)] * rrc(alpha, double(k) / oversample);
        y[size_t(i)] = sum;
    }
    return y;
}

// The initial error of 1e9 is worse than any bound used below, so a result in which no timing won
// fails the test instead of passing unnoticed.
struct Decisions
{
    std::vector<int> symbols; // indexes into the ideal points
    double evm = 1e9;         // rms error over rms reference
};

// Symbol decisions at the best timing within one symbol, the gain fitted to the points.
Decisions decide(const std::vector<Cplx> &y, int oversample, const std::vector<Cplx> &points)
{
    Decisions best;
    const size_t count = y.size() / size_t(oversample);
    // The pulse centre may fall on any sample within a symbol, so each offset is tried in full and
    // the one with the lowest error is kept.
    for (int tau = 0; tau < oversample; ++tau) {
        std::vector<Cplx> z(count);
        double power = 0;
        for (size_t k = 0; k < count; ++k) {
            z[k] = y[k * size_t(oversample) + size_t(tau)];
            power += std::norm(z[k]);
        }
        // The first guess is the rms level, which fits because the ideal points have unit mean
        // power. It is real, so it corrects no rotation.
        Cplx gain = std::sqrt(power / double(count));
        Decisions d;
        // The first pass decides with the rms guess and refits the gain; the second decides again
        // with that better gain. More than one pass is needed because the gain depends on the
        // decisions and they on the gain.
        for (int pass = 0; pass < 2; ++pass) {
            d.symbols.assign(count, 0);
            Cplx num = 0;
            double den = 0;
            for (size_t k = 0; k < count; ++k) {
                const Cplx v = z[k] / gain;
                double nearest = 1e300;
                for (size_t p = 0; p < points.size(); ++p) {
                    if (std::norm(v - points[p]) < nearest) {
                        nearest = std::norm(v - points[p]);
                        d.symbols[k] = int(p);
                    }
                }
                num += z[k] * std::conj(points[size_t(d.symbols[k])]);
                den += std::norm(points[size_t(d.symbols[k])]);
            }
            // Least squares fit of z = gain x point. The gain is complex, so a small common
            // rotation is taken out together with the level.
            gain = num / den;
        }
        double error = 0, reference = 0;
        for (size_t k = 0; k < count; ++k) {
            const Cplx ideal = points[size_t(d.symbols[k])];
            error += std::norm(z[k] / gain - ideal);
            reference += std::norm(ideal);
        }
        d.evm = std::sqrt(error / reference);
        // Silent or empty input makes the error NaN, and a NaN loses this comparison. The caller
        // then gets the initial 1e9 and no symbols.
        if (d.evm < best.evm)
            best = d;
    }
    return best;
}

// Whether b is a with the symbols moved by at most one place (the pulses' instants may differ).
bool sameSequence(const std::vector<int> &a, const std::vector<int> &b)
{
    // Two empty sequences don't count as equal, so a generation that produced nothing can't pass
    // as a match.
    if (a.size() != b.size() || a.empty())
        return false;
    const int n = int(a.size());
    // The shift is circular, as the sequence is one period. With shift 1 the last symbol of a is
    // compared with the first of b.
    for (int shift = -1; shift <= 1; ++shift) {
        bool equal = true;
        for (int k = 0; k < n && equal; ++k)
            equal = a[size_t(k)] == b[size_t(((k + shift) % n + n) % n)];
        if (equal)
            return true;
    }
    return false;
}

// Mean instantaneous frequency of each symbol of an FSK waveform, in Hz.
std::vector<double> symbolFrequencies(const std::vector<Cplx> &x, double sampleRate, int symbols)
{
    // Works on whole symbols, so the waveform must start at a symbol boundary. Empty input gives
    // all zeros, which the error bound in the FSK test rejects: 0 against ±1 MHz is a relative
    // error of 1.
    const size_t perSymbol = x.size() / size_t(symbols);
    std::vector<double> f(static_cast<size_t>(symbols));
    for (size_t k = 0; k < size_t(symbols); ++k) {
        double sum = 0;
        // Averages the phase step between neighbouring samples and leaves out the step into the
        // next symbol, where the tone may change. With 8 samples there are 7 steps; at 1 MHz and 8
        // MHz sampling each is pi/4, and pi/4 x 8e6 / (2 pi) gives 1e6. A step is only known
        // within ±pi, so tones must stay below half the sample rate.
        for (size_t i = k * perSymbol; i + 1 < (k + 1) * perSymbol; ++i)
            sum += std::arg(x[i + 1] * std::conj(x[i]));
        f[k] = sum / double(perSymbol - 1) * sampleRate / (2 * kPi);
    }
    return f;
}

// Reads a file back through its own header rather than at fixed offsets. If the file can't be
// opened, header and profile keep their old values; a profile chunk that can't be read leaves only
// the profile as it was.
QVector<short> readWavData(const QString &path, Utils::WavHeader *header, QJsonObject *profile)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    *header = Utils::WavHeader(&file);
    QByteArray chunk;
    QString error;
    if (Utils::WavHeader::readChunk(&file, header->chunk(Utils::WavChunkId::Profile), &chunk, &error))
        *profile = QJsonDocument::fromJson(chunk).object();
    // Reading the profile chunk moves the file position, so the data offset is sought explicitly.
    file.seek(header->dataOffset());
    const QByteArray data = file.read(header->dataSize());
    QVector<short> words(data.size() / 2);
    // The bytes are copied as they stand, which assumes a little-endian host like the WAV format
    // itself.
    std::memcpy(words.data(), data.constData(), size_t(words.size()) * 2);
    return words;
}

} // namespace

class tst_DigitalModulator : public QObject
{
    Q_OBJECT

private slots:
    void linearTypesRoundTripThroughAMatchedFilter_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("evmBound");
        QTest::newRow("BPSK") << int(DigitalModule::BPSK) << 0.03;
        QTest::newRow("QPSK") << int(DigitalModule::QPSK) << 0.03;
        QTest::newRow("16QAM") << int(DigitalModule::QAM16) << 0.03;
    }

    // Sends the same symbols twice, once as square pulses and once shaped. The square version is
    // read directly and serves as the reference, so the test needs no knowledge of how the
    // sequence is made.
    void linearTypesRoundTripThroughAMatchedFilter()
    {
        QFETCH(int, type);
        QFETCH(double, evmBound);
        Setup shaped;
        shaped.type = DigitalModule::ModulationType(type);
        Setup plain = shaped;
        plain.filter = DigitalModule::Rectangular;
        const QVector<short> shapedWords = generate(shaped);
        const QVector<short> plainWords = generate(plain);
        // Two words for each of 4 samples of 256 symbols, 2048 in all. Checking this first also
        // catches a failed generation, which returns no words.
        QCOMPARE(shapedWords.size(), 2 * 4 * 256);
        QCOMPARE(plainWords.size(), shapedWords.size());

        const std::vector<Cplx> points = idealPoints(shaped.type);
        // Square pulses hold each symbol exactly: the reference sequence.
        const Decisions reference = decide(toComplex(plainWords), 4, points);
        QVERIFY2(reference.evm < 0.005, qPrintable(QString::number(reference.evm)));
        // The transmitted root raised cosine filtered by the same pulse gives a raised cosine,
        // which is zero at the neighbouring symbol instants. Alpha must therefore be the one the
        // modulator was given, or symbols leak into each other and the error grows.
        const Decisions received = decide(matchedFilter(toComplex(shapedWords), 4, shaped.alpha, 16), 4, points);
        QVERIFY2(received.evm < evmBound, qPrintable(QString::number(received.evm)));
        QVERIFY(sameSequence(reference.symbols, received.symbols));
        // Every point of the constellation is sent.
        QCOMPARE(std::set<int>(received.symbols.begin(), received.symbols.end()).size(), points.size());
    }

    // Measures the tone of each symbol. The square version must hit ±1 MHz within 5 % rms, while
    // the Gaussian one only has to agree in sign, because its smoothing pulls the frequency
    // towards zero where neighbouring symbols differ.
    void fskRoundTripsThroughAFrequencyDiscriminator()
    {
        Setup plain;
        plain.type = DigitalModule::FSK2;
        plain.filter = DigitalModule::Rectangular;
        plain.deviation = 1e6;
        Setup shaped = plain;
        shaped.filter = DigitalModule::Gaussian;
        shaped.alpha = 0.5;
        // 4 x (deviation + symbol rate): 8 samples per symbol.
        const double rate = 8e6;
        const int symbols = 1 << plain.pn;
        const std::vector<double> tones = symbolFrequencies(toComplex(generate(plain, rate)), rate, symbols);
        const std::vector<double> smooth = symbolFrequencies(toComplex(generate(shaped, rate)), rate, symbols);
        QCOMPARE(int(tones.size()), symbols);

        double error = 0;
        int high = 0;
        for (size_t k = 0; k < tones.size(); ++k) {
            // The measured sign picks the ideal tone, so this error shows the size of the
            // deviation but not whether the right symbol was sent.
            const double ideal = tones[k] > 0 ? plain.deviation : -plain.deviation;
            error += std::pow((tones[k] - ideal) / plain.deviation, 2);
            high += tones[k] > 0 ? 1 : 0;
            QVERIFY2((smooth[k] > 0) == (tones[k] > 0), qPrintable(QStringLiteral("symbol %1").arg(k)));
        }
        QVERIFY2(std::sqrt(error / symbols) < 0.05, qPrintable(QString::number(std::sqrt(error / symbols))));
        // Between 65 and 191 of the 256 symbols must be high. Without this a constant tone would
        // pass the checks above.
        QVERIFY(high > symbols / 4 && high < 3 * symbols / 4);
    }

    // Follows both ways a payload gets its words. A period shorter than the download length is
    // repeated whole, here 33 times, in storage of its own. A period that already has the length
    // keeps the library's buffer, and its signal object is released only when the payload goes.
    void shortWaveformIsRepeatedLongOneAdopted()
    {
        DigitalModulator m(makeSignalObject);
        // 125 symbols of 4 samples: 1000 words, repeated up to 33000.
        const QVector<short> period = generate(m, 4e6, 4, 125);
        QCOMPARE(period.size(), 1000);
        const Core::PlaybackPayload shortPayload = m.currentPayload();
        QCOMPARE(shortPayload.wordCount(), quint64(33000));
        QVERIFY(shortPayload.withStorageView([](const short *words, quint64 count) {
            for (quint64 i = 1000; i < count; ++i)
                if (words[i] != words[i % 1000])
                    return false;
            return true;
        }));
        // The argument counts I/Q pairs and the result counts words: 3 pairs are 6 words, and 0
        // asks for the whole payload.
        QVERIFY(m.leadingIqSamples(3).size() == 6 && m.leadingIqSamples(0).size() == 33000);

        // 8192 symbols: 65536 words, already the download length: the library's buffer is kept.
        const quint64 released = Corvane::releasedSignalObjectCount();
        // The modulator is already initialised, so a new plan alone starts a generation. Status
        // was 1 from the first waveform; the word count below is what proves that the new one has
        // replaced it.
        m.setGenerationPlan(planFor(4e6, 4, 8192));
        QTRY_COMPARE(m.status(), 1);
        QCOMPARE(m.currentPayload().wordCount(), quint64(65536));
        QCOMPARE(Corvane::releasedSignalObjectCount(), released);
        m.requestGenerateData(); // drops the adopted payload
        // Compared without waiting, so the release has to happen inside the request itself and not
        // when the next waveform is ready.
        QCOMPARE(Corvane::releasedSignalObjectCount(), released + 1);
        QTRY_COMPARE(m.status(), 1);
    }

    // With 4 samples per symbol at 1e6 symbols/s, QPSK needs exactly 4e6, so 4.5e6 is refused. FSK
    // with 1e6 deviation needs at least 4 x (1e6 + 1e6) = 8e6, so 4e6 is too low.
    void generationFailuresAreReported_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("sampleRate");
        QTest::addColumn<bool>("withDevice");
        QTest::addColumn<QString>("error");
        QTest::newRow("rate is not oversample x symbol rate")
            << int(DigitalModule::QPSK) << 4.5e6 << true << "Digital waveform reservation is invalid";
        QTest::newRow("FSK rate below 4 x (deviation + symbol rate)")
            << int(DigitalModule::FSK2) << 4e6 << true << "Digital waveform reservation is invalid";
        QTest::newRow("no signal object") << int(DigitalModule::QPSK) << 4e6 << false
                                          << "Call GenerateDigitalModWaveform failed";
    }

    void generationFailuresAreReported()
    {
        QFETCH(int, type);
        QFETCH(double, sampleRate);
        QFETCH(bool, withDevice);
        QFETCH(QString, error);
        DigitalModulator m(withDevice ? DigitalModulator::SignalObjectFactory(makeSignalObject)
                                      : DigitalModulator::SignalObjectFactory([] { return -1; }));
        Setup s;
        s.type = DigitalModule::ModulationType(type);
        s.deviation = 1e6;
        configure(m, s);
        // Attached after configure, because setting a deviation on a type that has none reports an
        // error of its own, which would end the wait below before the generation ran.
        TestSupport::SignalCounter errors(&m, &DigitalModulator::errorOccurred);
        m.setGenerationPlan(planFor(sampleRate, 4, 256));
        m.init();
        QVERIFY(TestSupport::waitForSignals(errors));
        QCOMPARE(m.lastError(), error);
        QCOMPARE(m.status(), 0);
        QVERIFY(m.currentPayload().isEmpty());
    }

    // Two plans are queued up while the worker can't enter the library, so the first is already
    // outdated when its result could be published. Only the 512-symbol waveform may appear, and
    // only once.
    void anOvertakenResultIsDropped()
    {
        DigitalModulator m(makeSignalObject);
        TestSupport::SignalCounter published(&m, &DigitalModulator::spectrumDataChanged);
        {
            // The worker waits for the library while both requests arrive.
            Corvane::LibraryLock lock;
            m.setGenerationPlan(planFor(4e6, 4, 256));
            m.init();
            m.setGenerationPlan(planFor(4e6, 4, 512));
        }
        // The lock must be gone by now, since the worker needs it to finish.
        QTRY_COMPARE(m.status(), 1);
        // Where the overtaken result would have been published.
        QVERIFY(TestSupport::waitForThreadsToSettle(QStringLiteral("DigitalModulatorThread")));
        QCOMPARE(published.count(), 1);
        // 512 symbols x 4 samples x 2 words make the 4096 that are then brought up to the download
        // length.
        QCOMPARE(m.currentPayload().wordCount(), quint64(Core::IPlaybackBusiness::normalizedPlaybackPayloadWordCount(4096, 4e6)));
    }

    // A generation that ends while a newer request is being announced is dropped: the
    // previous settings' waveform never shows as ready to those told of the request.
    void generationEndingDuringARequestIsDropped()
    {
        // Each generation's signal object waits for its gate, opened by the test.
        QSemaphore gates[2];
        std::atomic<int> calls{0};
        const auto factory = [&] {
            // Runs on the worker thread while the test thread waits, hence the atomic counter.
            // Calls 0 and 1 wait for their own gate, later ones pass straight through. The 10
            // second limit keeps a failed test from leaving the worker blocked for good.
            const int call = calls++;
            if (call < 2)
                gates[call].tryAcquire(1, 10000);
            return makeSignalObject();
        };
        // Starts at a value no status check expects, so a handler that never ran can't be taken
        // for status 0.
        int statusWhileAnnounced = -1;
        bool announced = false;
        QThread *guiThread = QThread::currentThread();
        // Declared after the gates, the counter and the factory that refer to them, so it is
        // destroyed first and its worker can't touch them afterwards.
        DigitalModulator m(factory);
        m.setGenerationPlan(planFor(4e6, 4, 256));
        m.init();
        // One call means the worker is inside the first generation and held at gate 0, so the
        // request below is sure to arrive while it runs.
        QTRY_COMPARE(calls.load(), 1);

        // The direct connection makes this run inside the emission, so requestGenerateData can't
        // return before it ends. Emissions from other threads and those after the first on this
        // thread are skipped.
        connect(&m, &DigitalModulator::statusChanged, this, [&] {
            if (QThread::currentThread() != guiThread || announced)
                return;
            announced = true;
            // The first generation ends now; wait until the worker has decided about it:
            // dropped (it starts the newer request) or published.
            gates[0].release();
            QDeadlineTimer deadline(10000);
            // Sleeps instead of running the event loop, so no queued event on this thread can
            // change the status in between. A second factory call means the old result was
            // dropped; status 1 would mean it was published.
            while (calls.load() < 2 && m.status() != 1 && !deadline.hasExpired())
                QThread::msleep(1);
            statusWhileAnnounced = m.status();
        }, Qt::DirectConnection);
        m.requestGenerateData();
        // Opened before the checks, so a failing check doesn't leave the worker waiting at the
        // gate.
        gates[1].release();
        QVERIFY(announced);
        QCOMPARE(statusWhileAnnounced, 0);
        QCOMPARE(calls.load(), 2);
        QTRY_COMPARE(m.status(), 1);
    }

    // Each setter has to leave a valid combination behind, which means correcting dependent
    // settings as well. The deviation follows the symbol rate for FSK and is 0 for other types,
    // and a refused edit changes nothing but the last error.
    void settingsStayNormalised()
    {
        DigitalModulator m(makeSignalObject);
        m.setModulationType(DigitalModule::FSK4);
        QCOMPARE(m.fskDeviation(), m.symbolRate());
        m.setSymbolRate(2e5);
        QCOMPARE(m.fskDeviation(), 2e5);
        m.setModulationType(DigitalModule::PSK8);
        QCOMPARE(m.fskDeviation(), 0.0);

        QSignalSpy errors(&m, &DigitalModulator::errorOccurred);
        m.setFskDeviation(5e5);
        QCOMPARE(m.lastError(), QStringLiteral("fskDeviation is not editable for the current modulationType."));
        QCOMPARE(m.fskDeviation(), 0.0);
        m.setFilterType(DigitalModule::Rectangular);
        m.setFilterAlpha(0.5);
        QCOMPARE(m.lastError(), QStringLiteral("filterAlpha is not editable for the current filterType."));
        QCOMPARE(errors.count(), 2);

        m.setFilterLength(100);
        m.setOversample(7);
        // An odd oversample goes to the even value below, 7 to 6, and the sample rate follows it.
        // The filter length ends at 66 although 100 was asked for.
        QCOMPARE(m.oversample(), 6);
        QCOMPARE(m.sampleRate(), 6 * m.symbolRate());
        QCOMPARE(m.filterLength(), 66);
        m.setSequenceSeed(qInf());
        // Infinity is clamped to 2^31 - 1 instead of being converted as it is.
        QCOMPARE(m.sequenceSeed(), 2147483647.0);
        m.setPn(30);
        QCOMPARE(m.pn(), 24);

        // The profile goes out and comes back; unknown enum texts keep the current value.
        const QJsonObject saved = m.saveProfileJson();
        QCOMPARE(saved.value("ModulationType").toString(), QStringLiteral("PSK8"));
        // The reset comes before the load, so that PSK8 and oversample 6 can only have come from
        // the saved profile.
        m.resetSettings();
        QCOMPARE(m.modulationType(), int(DigitalModule::QAM64));
        QJsonObject wrong = saved;
        wrong["FilterType"] = "Triangle";
        // Must be announced before the load that logs it. The bad filter text leaves the reset's
        // root raised cosine in place, while the other keys are still applied.
        QTest::ignoreMessage(QtWarningMsg, "invalid filterType Triangle");
        m.loadProfileJson(wrong);
        QCOMPARE(m.modulationType(), int(DigitalModule::PSK8));
        QCOMPARE(m.filterType(), int(DigitalModule::RootRaisedCosine));
        QCOMPARE(m.oversample(), 6);
        QVERIFY(m.resetOversample());
        QCOMPARE(m.oversample(), 4);
    }

    void spectrumAveragesSixteenSegments()
    {
        // A tone at fs / 8, half scale.
        const double fs = 8e6;
        // 16384 I/Q samples make sixteen segments of 1024. The tone repeats every 8 samples, so
        // each segment holds 128 whole cycles.
        QVector<short> words(2 * 16384);
        for (int i = 0; i < 16384; ++i) {
            words[2 * i] = short(std::lround(16383 * std::cos(2 * kPi * i / 8)));
            words[2 * i + 1] = short(std::lround(16383 * std::sin(2 * kPi * i / 8)));
        }
        const auto full = DigitalModulator::computeSpectrum(words.constData(), words.size(), fs);
        const auto part = DigitalModulator::computeSpectrum(words.constData(), 2 * 2048, fs);
        QCOMPARE(full.binCount, 1024);
        QCOMPARE(full.fftSize, 1024);
        QCOMPARE(full.frequencies.first(), -fs / 2);
        QCOMPARE(full.frequencies.last(), fs / 2);
        QVERIFY(qFuzzyCompare(full.rbw, 1.8851 * fs / 1024));
        const int peak = int(std::max_element(full.levels.begin(), full.levels.end()) - full.levels.begin());
        // 1024 points run from -fs/2 to fs/2 with both ends included, so they lie fs/1023 apart,
        // and the peak may be off by one such step.
        QVERIFY(std::abs(full.frequencies[peak] - fs / 8) <= fs / 1023);
        // Two segments of sixteen: the sum is still divided by 16.
        QVERIFY(std::abs(full.levels[peak] - part.levels[peak] - 10 * std::log10(8.0)) < 1e-6);

        // An odd word count, a single I/Q pair and a rate of 0 each give an empty spectrum.
        QVERIFY(DigitalModulator::computeSpectrum(words.constData(), 3, fs).frequencies.isEmpty());
        QVERIFY(DigitalModulator::computeSpectrum(words.constData(), 2, fs).frequencies.isEmpty());
        QVERIFY(DigitalModulator::computeSpectrum(words.constData(), words.size(), 0).frequencies.isEmpty());
    }

    // The name has no suffix on the first write and ".WAV" on the second, so the files read back
    // also show which name was used. The header stores whole rates: 2.5 becomes 2.
    void wavFileHoldsTheWordsAndTheProfile()
    {
        QTemporaryDir dir;
        const QVector<short> words = {1, -2, 300, -400, 32767, -32767};
        const QJsonObject profile{{"ModulationType", "QPSK"}, {"PN", 9}};
        QString error;
        QVERIFY(Corvane::writeIqWavFile(dir.filePath("capture"), words.constData(), words.size(), 1.5e6, profile,
                                        &error));
        Utils::WavHeader header;
        QJsonObject readProfile;
        QCOMPARE(readWavData(dir.filePath("capture.wav"), &header, &readProfile), words);
        QVERIFY(header.isIq16());
        QCOMPARE(header.sampleRate(), 1500000u);
        QCOMPARE(readProfile, profile);

        QVERIFY(Corvane::writeIqWavFile(dir.filePath("slow.WAV"), words.constData(), words.size(), 2.5, profile,
                                        &error));
        readWavData(dir.filePath("slow.WAV"), &header, &readProfile);
        QCOMPARE(header.sampleRate(), 2u);
    }

    // Only the end of the name counts, in either case, and an existing suffix keeps its spelling.
    // "capture.wav.bak" doesn't end in it and so gets one added.
    void wavSuffix_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("upper case") << "capture.WAV" << "capture.WAV";
        QTest::newRow("lower case") << "capture.wav" << "capture.wav";
        QTest::newRow("none") << "capture" << "capture.wav";
        QTest::newRow("inner") << "capture.wav.bak" << "capture.wav.bak.wav";
    }

    void wavSuffix()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(Corvane::withWavSuffix(path), expected);
    }

    void wavWriterRefusals_data()
    {
        QTest::addColumn<qint64>("wordCount");
        QTest::addColumn<double>("sampleRate");
        QTest::addColumn<QString>("error");
        QTest::newRow("no words") << qint64(0) << 1e6 << "Waveform data is empty.";
        QTest::newRow("no rate") << qint64(2) << 0.0 << "Sample rate is invalid.";
        // Refused before a word is read: the pointer below holds two.
        QTest::newRow("above 4 GiB of data") << qint64(2147483648LL) << 1e6
                                              << "Waveform is too large to save as a WAV file.";
        QTest::newRow("largest data, no room for the header")
            << qint64(2147483647LL) << 1e6 << "Failed to create the WAV header: ";
    }

    void wavWriterRefusals()
    {
        QFETCH(qint64, wordCount);
        QFETCH(double, sampleRate);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const short words[2] = {1, 2};
        QString text;
        QVERIFY(!Corvane::writeIqWavFile(dir.filePath("big.wav"), words, wordCount, sampleRate, {}, &text));
        // Compared by its beginning, as the header error is followed by a detail.
        QVERIFY2(text.startsWith(error), qPrintable(text));
        // A refused write must leave no file behind, not even an empty one.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    // The size is given in bytes of data, not in words.
    void wavCapacityCountsTheHeader()
    {
        const QJsonObject profile{{"ModulationType", "QPSK"}};
        QVERIFY(Corvane::fitsWavFile(4000000000ULL, profile));
        // Within the data size field, but the header would push the RIFF size past 32 bits.
        QVERIFY(!Corvane::fitsWavFile(4294967294ULL, profile));
        QVERIFY(!Corvane::fitsWavFile(4294967296ULL, profile));
    }

    void canceledWriteLeavesNoPartialFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("capture.wav");
        const QVector<short> words(1000, 7);
        QVERIFY(Corvane::writeIqWavFile(path, words.constData(), words.size(), 1e6, {}, nullptr));
        const QByteArray before = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();

        // Set before the call, so the outcome doesn't depend on timing. The second write has other
        // words and another rate, so replacing the file would show in the byte comparison, and the
        // directory listing would show a leftover temporary file.
        const std::atomic<bool> cancel{true};
        QString error;
        QVERIFY(!Corvane::writeIqWavFile(path, words.constData(), 500, 2e6, {}, &error, &cancel));
        QCOMPARE(error, Corvane::exportCanceledText());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"capture.wav"});
    }
};

QTEST_GUILESS_MAIN(tst_DigitalModulator)
#include "tst_digitalmodulator.moc"
