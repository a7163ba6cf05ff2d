/*
 * Drives the OFDM modulator, the business object around it and its page, and checks the generated
 * samples as well as the settings. Waveforms are made on a worker thread: a test stores a plan,
 * triggers init, waits for status 1 or an error and then reads the payload. The samples are judged
 * by transforming them back to carriers and by comparing the joins between symbols. The business
 * tests change properties or device capabilities and read the outcome from the modulator, the
 * properties and the page's widgets. One fixture is started before the first test and stopped
 * after the last.
 */
#include "signalwait.h"
#include "threadstate.h"

#include <corvane/ofdm/ofdmmodulation.h>
#include <corvane/ofdm/ofdmmodulator.h>
#include <corvane/ofdm/ofdmpanel.h>
#include <corvane/plugin/corvaneproperties.h>

#include "kindtesting.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <controls/filedialogs.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <core/txpipeline/iplaybackbusiness.h>
#include <core/txpipeline/txapplytypes.h>
#include <utils/wavheader.h>

#include <constellation.h>
#include <tallisk/tallisk.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <complex>
#include <memory>

Q_DECLARE_METATYPE(QVector<Core::ClosedSampleRateRange>)

using Analog::OfdmModulation;
using OfdmModule::OfdmModulator;
using namespace CorvaneTest;

namespace {

constexpr double kPi = 3.14159265358979323846;
using Cx = std::complex<double>;
// The modulator's generation thread.
const QString kWorker = QStringLiteral("OfdmModulatorThread");

// The plan the business would make for the modulator's settings on an ample device.
Analog::GenerationPlan planFor(const OfdmModulator &m, qint64 wordAdjust = 0, double rate = 0)
{
    // The defaults, 64 carriers, 25 % guard and 16 symbols, give 16 x 80 = 1280 samples, which is
    // 2560 words or 5120 bytes. A positive rate replaces the profile's, and wordAdjust shifts the
    // finished word count; refusedGenerations uses both to build plans that do not match the
    // settings.
    const OfdmModule::OfdmProfile p = m.currentProfile();
    const quint64 bytes = OfdmModule::estimatedBytes(qint32(p.FFTSize), p.GuardInterval, qint32(p.SymbolCount));
    Analog::GenerationPlan plan = Analog::buildGenerationPlan(rate > 0 ? rate : p.SampleRate, bytes, 131072000, 0);
    plan.wordCount = quint64(qint64(plan.wordCount) + wordAdjust);
    return plan;
}

void requestGeneration(OfdmModulator &m)
{
    // Calls init by name through the meta-object. The modulator lives in the calling thread, so
    // the call is direct and has returned before the next line of a test.
    QMetaObject::invokeMethod(&m, "init");
}

// Generates on the worker thread and waits for the outcome.
bool generated(OfdmModulator &m, const Analog::GenerationPlan &plan)
{
    // The counter is connected before the request, so an error raised at once is not missed. The
    // wait ends on success and on error alike, hence the status is read again afterwards to tell
    // the two apart.
    TestSupport::SignalCounter failed(&m, &OfdmModulator::errorOccurred);
    // Stored first: the page's first showing generates whatever plan is at hand.
    m.setGenerationPlan(plan);
    requestGeneration(m);
    return QTest::qWaitFor([&] { return m.status() == 1 || !failed.isEmpty(); }, kWait) && m.status() == 1;
}

std::vector<Cx> samplesOf(const Core::PlaybackPayload &payload)
{
    std::vector<Cx> iq;
    payload.withStorageView([&iq](const short *data, quint64 count) {
        for (quint64 i = 0; i + 1 < count; i += 2)
            iq.emplace_back(data[i], data[i + 1]);
        return true;
    });
    return iq;
}

std::vector<Cx> dft(const Cx *x, int n)
{
    // A direct transform with n x n steps, slow but independent of the library under test. It is
    // not scaled, and negative carriers land at the end: carrier -1 is bin n - 1. The caller maps
    // k with (k + n) % n.
    std::vector<Cx> out(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        Cx sum;
        for (int i = 0; i < n; ++i)
            sum += x[i] * std::polar(1.0, -2 * kPi * double(k) * i / n);
        out[size_t(k)] = sum;
    }
    return out;
}

Core::PlaybackCapabilities playbackWith(QVector<Core::ClosedSampleRateRange> ranges, quint64 bytes = 131072000)
{
    return deviceWith(ranges, bytes).capabilities.playback;
}

} // namespace

class tst_Ofdm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_fixture.start();
        QVERIFY(m_fixture.properties().contains("Ofdm_FFTSize"));
    }

    void cleanupTestCase()
    {
        m_fixture.stop();
    }

    // Each symbol, its cyclic prefix removed, transforms back to constellation points on
    // the used carriers and to nothing on the guard bands and the DC carrier; the
    // waveform is S x (N + CP) samples, repeated up to the download length.
    void symbolsCarryTheConstellation_data()
    {
        QTest::addColumn<int>("fftSize");
        QTest::addColumn<int>("symbols");
        QTest::addColumn<double>("guardInterval");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::addColumn<bool>("nullDC");
        QTest::addColumn<int>("type");
        // The rows differ in what stays in use: the BPSK row keeps carriers -16 to -1, and the
        // 2048 row, with almost the whole left half blanked, keeps -1 and 1 to 123.
        QTest::newRow("defaults, QPSK") << 64 << 16 << 25.0 << 6 << 5 << true << int(OfdmModule::QPSK);
        QTest::newRow("16QAM, DC used") << 128 << 12 << 12.5 << 10 << 3 << false << int(OfdmModule::QAM16);
        QTest::newRow("BPSK, no prefix") << 32 << 40 << 0.0 << 0 << 15 << true << int(OfdmModule::BPSK);
        QTest::newRow("8PSK, adopted") << 2048 << 8 << 100.0 << 1023 << 900 << true << int(OfdmModule::PSK8);
    }
    void symbolsCarryTheConstellation()
    {
        QFETCH(int, fftSize);
        QFETCH(int, symbols);
        QFETCH(double, guardInterval);
        QFETCH(int, left);
        QFETCH(int, right);
        QFETCH(bool, nullDC);
        QFETCH(int, type);
        OfdmModulator m(makeSignalObject);
        // The size goes first: the guard band setters limit their value to half the size less one,
        // so at the default 64 a left band of 1023 would be cut to 31.
        m.setFftSize(fftSize);
        m.setSymbolCount(symbols);
        m.setGuardInterval(guardInterval);
        m.setGuardBandCarriersLeft(left);
        m.setGuardBandCarriersRight(right);
        m.setNullDC(nullDC);
        m.setModulationType(OfdmModule::ModulationType(type));
        QCOMPARE(m.guardBandCarriersLeft(), double(qMin(left, fftSize / 2 - 1)));
        left = int(m.guardBandCarriersLeft());
        QVERIFY(generated(m, planFor(m)));

        const std::vector<Cx> iq = samplesOf(m.currentPayload());
        // The library takes whole percentages: 12.5 % is a 12 % prefix.
        const int prefix = (fftSize * int(guardInterval) + 99) / 100;
        // The prefix is rounded up: 12 % of 128 carriers is 15.36, so 16 samples. With 12 symbols
        // the period is then 12 x 144 = 1728 samples.
        const size_t period = size_t(symbols) * size_t(fftSize + prefix);
        QCOMPARE(quint64(iq.size()), Core::IPlaybackBusiness::normalizedPlaybackPayloadWordCount(2 * period, 20e6) / 2);
        QVERIFY(iq.size() % period == 0);
        // Compares the waveform with itself shifted by one period, which proves every repeat equal
        // to the first. The spectra below therefore need the first period only.
        QVERIFY(std::equal(iq.begin(), iq.begin() + long(iq.size() - period), iq.begin() + long(period)));

        const std::vector<Tallisk::Complex> points = Tallisk::constellationPoints(type);
        std::vector<std::vector<Cx>> spectra;
        double power = 0;
        int used = 0;
        // The guard bands are counted inwards from both ends of the range -N/2 to N/2 - 1: with 64
        // carriers, 6 left and 5 right, the first used carrier is -26 and the last is 26.
        const auto isUsed = [&](int k) {
            return k >= -fftSize / 2 + left && k < fftSize / 2 - right && !(nullDC && k == 0);
        };
        for (int s = 0; s < symbols; ++s) {
            // The offset skips the prefix, so the transform sees exactly the N samples of the
            // symbol's body. Starting elsewhere would turn each carrier by a phase that depends on
            // k, and the carriers would miss their points.
            spectra.push_back(dft(iq.data() + size_t(s) * size_t(fftSize + prefix) + prefix, fftSize));
            for (int k = -fftSize / 2; k < fftSize / 2; ++k) {
                if (isUsed(k)) {
                    power += std::norm(spectra.back()[size_t((k + fftSize) % fftSize)]);
                    ++used;
                }
            }
        }
        // The points have unit mean power; so, near enough, do the carriers of the whole waveform.
        const double scale = std::sqrt(power / used);
        double worstUsed = 0;
        double loudestEmpty = 0;
        for (const std::vector<Cx> &bins : spectra) {
            for (int k = -fftSize / 2; k < fftSize / 2; ++k) {
                const Cx x = bins[size_t((k + fftSize) % fftSize)] / scale;
                if (!isUsed(k)) {
                    loudestEmpty = std::max(loudestEmpty, std::abs(x));
                    continue;
                }
                double nearest = 1e9;
                for (const Tallisk::Complex &p : points)
                    nearest = std::min(nearest, std::abs(x - Cx(p.real(), p.imag())));
                worstUsed = std::max(worstUsed, nearest);
            }
        }
        // 16QAM at unit mean power has neighbours 2 / sqrt 10 = 0.63 apart, so an error below 0.1
        // cannot be mistaken for another point. The limit for empty carriers is tighter, 0.02, as
        // no data belongs there.
        QVERIFY2(worstUsed < 0.1, qPrintable(QString::number(worstUsed)));
        QVERIFY2(loudestEmpty < 0.02, qPrintable(QString::number(loudestEmpty)));
    }

    // With windowing each symbol starts by fading out of the previous one's cyclic
    // continuation, the first symbol out of the last one's, so the loop has no seam.
    void windowingJoinsTheSymbolsAndTheLoop_data()
    {
        QTest::addColumn<bool>("windowed");
        QTest::newRow("windowed") << true;
        QTest::newRow("not windowed") << false;
    }
    void windowingJoinsTheSymbolsAndTheLoop()
    {
        QFETCH(bool, windowed);
        OfdmModulator m(makeSignalObject);
        m.setWindowed(windowed);
        QVERIFY(generated(m, planFor(m)));
        const std::vector<Cx> iq = samplesOf(m.currentPayload());
        const int n = 64;
        const int prefix = 16;
        const int symbols = 16;
        double peak = 0;
        for (const Cx &x : iq)
            peak = std::max(peak, std::abs(x));
        double worstSeam = 0;
        for (int s = 0; s < symbols; ++s) {
            // A symbol's body repeats with period N, so the sample that would follow its last one
            // is its first. For symbol 0 the previous one is (0 + 15) % 16 = 15, whose body starts
            // at 15 x 80 + 16 = 1216; comparing that with sample 0 tests the seam of the loop.
            const int previous = (s + symbols - 1) % symbols;
            // Where the previous symbol would go on: the first sample of its body.
            const Cx continuation = iq[size_t(previous * (n + prefix) + prefix)];
            worstSeam = std::max(worstSeam, std::abs(iq[size_t(s * (n + prefix))] - continuation));
        }
        // With windowing every seam must stay under 3 % of the peak. Without it one seam above 10
        // % is enough, as neighbouring symbols carry different data and some may join well by
        // chance.
        if (windowed)
            QVERIFY2(worstSeam < 0.03 * peak, qPrintable(QString::number(worstSeam / peak)));
        else
            QVERIFY(worstSeam > 0.1 * peak);
    }

    void refusedGenerations_data()
    {
        QTest::addColumn<qint64>("wordAdjust");
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("factory");
        QTest::addColumn<QString>("error");
        // The plan has to match the settings: 2559 words instead of 2560 are refused, and so is 1
        // Hz in 20 MHz. A difference of 1e-6 Hz, which a double still resolves at this size,
        // passes as equal. The last row has a matching plan but a factory that returns -1 as its
        // handle.
        QTest::newRow("one word short") << qint64(-1) << 20e6 << true << "OFDM generation plan is invalid";
        QTest::newRow("rate off by 1 Hz in 2e7") << qint64(0) << 20.000001e6 << true
                                                 << "OFDM generation plan is invalid";
        QTest::newRow("rate off by 1e-6 Hz") << qint64(0) << 20e6 + 1e-6 << true << "";
        QTest::newRow("no signal object") << qint64(0) << 20e6 << false << "Call GenerateOFDMWaveform failed";
    }
    void refusedGenerations()
    {
        QFETCH(qint64, wordAdjust);
        QFETCH(double, rate);
        QFETCH(bool, factory);
        QFETCH(QString, error);
        OfdmModulator m(factory ? OfdmModulator::SignalObjectFactory(makeSignalObject) : [] { return -1; });
        const Analog::GenerationPlan plan = planFor(m, wordAdjust, rate);
        QCOMPARE(plan.wordCount, quint64(2560 + wordAdjust));
        QCOMPARE(plan.normalizedWordCount, 33280u);
        QCOMPARE(generated(m, plan), error.isEmpty());
        QCOMPARE(m.lastError(), error);
        if (!error.isEmpty()) {
            QVERIFY(m.currentPayload().isEmpty());
            QVERIFY(!m.powerMetrics().valid);
        }
    }

    // Requests made while the library is busy: only the newest is published, once.
    void onlyTheNewestRequestIsPublished()
    {
        // The factory runs during generation, on the worker thread, which is why the call counter
        // is atomic. Its first call reports entry and then blocks, which keeps the generation busy
        // while the test changes the settings. The semaphores are declared before the modulator
        // and so outlive it.
        QSemaphore entered;
        QSemaphore proceed;
        std::atomic<int> calls{0};
        OfdmModulator m([&] {
            if (calls++ == 0) {
                entered.release();
                proceed.acquire();
            }
            return makeSignalObject();
        });
        m.setGenerationPlan(planFor(m));
        requestGeneration(m);
        QVERIFY(entered.tryAcquire(1, kWait));

        TestSupport::SignalCounter published(&m, &OfdmModulator::statusChanged);
        m.setFftSize(128);
        m.setGenerationPlan(planFor(m));
        m.setFftSize(256);
        m.setGenerationPlan(planFor(m));
        proceed.release();
        QTRY_COMPARE_WITH_TIMEOUT(m.status(), 1, kWait);
        QVERIFY(TestSupport::waitForThreadsToSettle(kWorker)); // where a third generation would come
        // Call one is the blocked request for 64 carriers, call two the one for 256. The request
        // for 128 was replaced while it waited and never reached the factory.
        QCOMPARE(calls.load(), 2);
        // Two drops of the published waveform, then one waveform: 256 x 80 samples, repeated.
        QCOMPARE(published.count(), 3);
        // One period is 16 symbols of 256 + 64 samples, or 10240 words, and 40960 is four of them.
        QCOMPARE(m.currentPayload().wordCount() % (2 * 16 * 320), 0u);
        QCOMPARE(m.currentPayload().wordCount(), 40960u);
    }

    void settersKeepTheSettingsNormalised()
    {
        OfdmModulator m(makeSignalObject);
        QSignalSpy counts(&m, &OfdmModulator::symbolCountChanged);
        // An out-of-range value raises the signal twice in one call, and the getter then returns
        // the limit: 2 at the bottom, 16384 at the top.
        m.setSymbolCount(1);
        QCOMPARE(m.symbolCount(), 2.0);
        QCOMPARE(counts.count(), 2);
        m.setSymbolCount(20000);
        QCOMPARE(m.symbolCount(), 16384.0);
        QCOMPARE(counts.count(), 4);

        m.setGuardBandCarriersLeft(30);
        QSignalSpy sizes(&m, &OfdmModulator::fftSizeChanged);
        // 100 is not a power of two; the modulator ends at 64, with two signals although it began
        // at 64. The left band of 30 fits 64 carriers, whose limit is 31, but at 32 carriers it is
        // cut to 15.
        m.setFftSize(100);
        QCOMPARE(m.fftSize(), 64.0);
        QCOMPARE(sizes.count(), 2);
        QCOMPARE(m.guardBandCarriersLeft(), 30.0);
        m.setFftSize(32);
        QCOMPARE(m.guardBandCarriersLeft(), 15.0);

        m.resetSettings();
        QCOMPARE(m.currentProfile().toJson(), OfdmModule::OfdmProfile().toJson());
        QCOMPARE(m.status(), 0);
    }

    // A plan waits for the page to be shown; the first showing starts one generation,
    // a second one none.
    void initLetsGenerationBegin()
    {
        OfdmModulator m(makeSignalObject);
        TestSupport::SignalCounter status(&m, &OfdmModulator::statusChanged);
        m.setGenerationPlan(planFor(m));
        // Nothing signals that a generation did not start, so the test waits for the worker thread
        // to go quiet before it checks that the status is untouched.
        QVERIFY(TestSupport::waitForThreadsToSettle(kWorker));
        QCOMPARE(m.status(), 0);
        QCOMPARE(status.count(), 0);
        requestGeneration(m);
        QTRY_COMPARE_WITH_TIMEOUT(m.status(), 1, kWait);
        requestGeneration(m);
        QVERIFY(TestSupport::waitForThreadsToSettle(kWorker));
        QCOMPARE(status.count(), 1);
    }

    void profileJsonLoadsByKeyNames()
    {
        OfdmModulator m(makeSignalObject);
        m.setGenerationPlan(planFor(m));
        // The generation thread announces its waveform.
        TestSupport::SignalCounter status(&m, &OfdmModulator::statusChanged);
        // QTest fails the test if this exact warning does not come. The unknown name leaves the
        // modulation type at QPSK, while the other keys of the same object still load.
        QTest::ignoreMessage(QtWarningMsg, "invalid ModShape Sinc");
        m.loadProfileJson({{"ModulationType", "Sinc"}, {"FFTSize", 128}, {"GuardBandCarriersRight", 500},
                           {"NullDC", 0}});
        QCOMPARE(m.modulationType(), OfdmModule::QPSK);
        QCOMPARE(m.fftSize(), 128.0);
        QCOMPARE(m.guardBandCarriersRight(), 63.0);
        QVERIFY(!m.nullDC());
        // Loading asks for a waveform even before the page was shown.
        QCOMPARE(status.count(), 1);
        const QJsonObject saved = m.saveProfileJson();
        QCOMPARE(saved.value("ModulationType").toString(), QStringLiteral("QPSK"));
        QCOMPARE(saved.value("NullDC").toInt(), 0);
        m.loadProfileJson({{"ModulationType", "QAM64"}});
        QCOMPARE(m.modulationType(), OfdmModule::QAM64);
        QCOMPARE(m.fftSize(), 128.0);
    }

    void planFitsTheDevice_data()
    {
        QTest::addColumn<double>("fftSize");
        QTest::addColumn<double>("guardInterval");
        QTest::addColumn<double>("symbols");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QVector<Core::ClosedSampleRateRange>>("ranges");
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("plannedRate");
        QTest::addColumn<double>("plannedSymbols");
        const QVector<Core::ClosedSampleRateRange> wide{{195312.5, 125e6}};
        // 2048 + 2048 samples of 4 bytes are 16384 bytes a symbol, and 131072000 / 16384 = 8000.
        QTest::newRow("2048 x 100 %: 8000 symbols fit") << 2048.0 << 100.0 << 16384.0 << 20e6 << wide
                                                        << quint64(131072000) << true << 20e6 << 8000.0;
        // 16 carriers without a guard take 64 bytes, so 100 bytes hold a single whole symbol, and
        // no valid plan is expected.
        QTest::newRow("64 bytes a symbol, 100 bytes") << 16.0 << 0.0 << 16.0 << 20e6 << wide << quint64(100)
                                                      << false << 0.0 << 0.0;
        QTest::newRow("above the top") << 64.0 << 25.0 << 16.0 << 200e6 << wide << quint64(131072000) << true
                                       << 125e6 << 16.0;
        // 50e6 lies in the gap. The plan goes down to 10e6, the top of the lower range, although
        // 80e6 is nearer.
        QTest::newRow("between two ranges")
            << 64.0 << 25.0 << 16.0 << 50e6 << QVector<Core::ClosedSampleRateRange>{{1e6, 10e6}, {80e6, 100e6}}
            << quint64(131072000) << true << 10e6 << 16.0;
    }
    void planFitsTheDevice()
    {
        QFETCH(double, fftSize);
        QFETCH(double, guardInterval);
        QFETCH(double, symbols);
        QFETCH(double, rate);
        QFETCH(QVector<Core::ClosedSampleRateRange>, ranges);
        QFETCH(quint64, bytes);
        QFETCH(bool, valid);
        QFETCH(double, plannedRate);
        QFETCH(double, plannedSymbols);
        OfdmModule::OfdmProfile p;
        p.FFTSize = fftSize;
        p.GuardInterval = guardInterval;
        p.SymbolCount = symbols;
        p.SampleRate = rate;
        const Analog::OfdmPlan plan = Analog::planOfdmWaveform(p, playbackWith(ranges, bytes));
        QCOMPARE(plan.valid, valid);
        if (!valid)
            return;
        QCOMPARE(plan.settings.SampleRate, plannedRate);
        QCOMPARE(plan.generation.sampleRate, plannedRate);
        QCOMPARE(plan.settings.SymbolCount, plannedSymbols);
        QCOMPARE(plan.symbolsReduced, plannedSymbols < symbols);
    }

    void businessPublishesThePlannedWaveform()
    {
        OfdmModulation business(makeSignalObject);
        OfdmModulator *m = business.modulator();
        QCOMPARE(business.name(), QStringLiteral("OFDM"));
        QCOMPARE(business.remoteEditorKind(), QStringLiteral("ofdm"));
        QCOMPARE(business.remoteEditorState(), QJsonObject());

        Core::TxProviderExecutionContext context;
        // Starts filled, to show that a call without an error clears an old message.
        QString error = "stale";
        // The output may ask before the page is shown: that starts the waveform, with no error.
        QVERIFY(business.buildPlaybackExecutionContext(&context, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(!business.buildPlaybackExecutionContext(nullptr, &error));
        QCOMPARE(error, QStringLiteral("Null playback execution context"));

        business.controlPanel()->show();
        QTRY_COMPARE_WITH_TIMEOUT(m->status(), 1, kWait);
        QCOMPARE(m->currentPayload().wordCount(), 33280u);
        QVERIFY(business.buildPlaybackExecutionContext(&context, &error));
        QVERIFY(context.payloadReady);
        QCOMPARE(context.payload, m->currentPayload());
        QCOMPARE(context.sampleRate, 20e6);
        QVERIFY(context.powerMetrics.valid);
        QTRY_VERIFY(business.controlPanel()->findChild<QPushButton *>("btnRecord")->isEnabled());

        // A device too small for the waveform: the context says so and carries nothing.
        business.setDeviceCapabilities(deviceWith({{1e6, 125e6}}, 1024));
        // The return value says that the context was filled in, not that there is something to
        // play: here it is true while payloadReady is false and the reason stands in the error and
        // the status text.
        QVERIFY(business.buildPlaybackExecutionContext(&context, &error));
        QCOMPARE(error, QStringLiteral("OFDM waveform exceeds current device capabilities"));
        QCOMPARE(context.statusText, error);
        QVERIFY(!context.payloadReady);
        business.controlPanel()->hide();
    }

    // Edits go through the properties; the business re-plans them for the device.
    void editsAreFittedToTheDevice()
    {
        OfdmModulation business(makeSignalObject);
        OfdmModulator *m = business.modulator();
        business.setDeviceCapabilities(deviceWith({{1e6, 100e6}}));
        // The fitted value has to reach both the modulator and the property, otherwise the page
        // would show a rate that is not the one in use.
        CoreTest::userSets("Ofdm_SampleRate", 150e6);
        QCOMPARE(m->sampleRate(), 100e6);
        QCOMPARE(prop("Ofdm_SampleRate")->value().toDouble(), 100e6);

        CoreTest::userSets("Ofdm_SymbolCount", 1);
        QCOMPARE(prop("Ofdm_SymbolCount")->value().toDouble(), 2.0);
        QCOMPARE(m->symbolCount(), 2.0);
        CoreTest::userSets("Ofdm_FFTSize", 16);
        // With 16 carriers the property's upper limit drops to 16 / 2 - 1 = 7; the value 6 is
        // still inside it and is kept.
        QCOMPARE(prop("Ofdm_GuardBandCarriersLeft")->metadata()->maxValue().value(), 7.0);
        QCOMPARE(prop("Ofdm_GuardBandCarriersLeft")->value().toDouble(), 6.0);
        CoreTest::userSets("Ofdm_GuardInterval", 120);
        QCOMPARE(prop("Ofdm_GuardInterval")->value().toDouble(), 100.0);

        QString error;
        // Remote field names come without the "Ofdm_" prefix. A modulation name that the mode does
        // not know is refused with false.
        QVERIFY(business.applyRemoteEditorAction("set-field", {{"key", "FFTSize"}, {"value", 256}}, &error));
        QCOMPARE(m->fftSize(), 256.0);
        QVERIFY(!business.applyRemoteEditorAction("set-field", {{"key", "ModulationType"}, {"value", "DQPSK"}},
                                                  &error));
        QCOMPARE(business.getProfile().value("FFTSize").toDouble(), 256.0);
    }

    // A device that cannot play the rate resets the settings and switches the page off;
    // one that only needs fewer symbols switches it off too.
    void capabilityChangesSwitchTheModeOff()
    {
        OfdmModulation business(makeSignalObject);
        OfdmModulator *m = business.modulator();
        business.controlPanel()->setBtnEnabledChecked(true);
        CoreTest::userSets("Ofdm_FFTSize", 256);
        // The rate of 20 MHz is outside the new range, so the settings are reset: the size falls
        // back from 256 to 64. The default rate does not fit either and ends at 10 MHz.
        business.setDeviceCapabilities(deviceWith({{1e6, 10e6}}));
        QCOMPARE(m->fftSize(), 64.0);
        QCOMPARE(m->sampleRate(), 10e6);
        QVERIFY(!business.controlPanel()->isBtnEnabledChecked());

        business.controlPanel()->setBtnEnabledChecked(true);
        // 1000 symbols need 320000 bytes, and this edit by itself leaves the switch on. The next
        // device offers 160000 bytes, room for 500 symbols; the rate still fits, so the symbol
        // count is what gives way.
        CoreTest::userSets("Ofdm_SymbolCount", 1000);
        QVERIFY(business.controlPanel()->isBtnEnabledChecked());
        // 64 + 16 samples of 4 bytes: 320 bytes a symbol.
        business.setDeviceCapabilities(deviceWith({{1e6, 10e6}}, 320 * 500));
        QCOMPARE(m->symbolCount(), 500.0);
        QCOMPARE(m->sampleRate(), 10e6);
        QVERIFY(!business.controlPanel()->isBtnEnabledChecked());
    }

    void saveIqDataWritesTheProfileChunk()
    {
        QTemporaryDir dir;
        OfdmModulation business(makeSignalObject);
        OfdmModulator *m = business.modulator();
        business.controlPanel()->show();
        QTRY_COMPARE_WITH_TIMEOUT(m->status(), 1, kWait);
        const Core::PlaybackPayload payload = m->currentPayload();

        const QString path = dir.filePath("ofdm");
        // A path without an extension gets ".wav" appended. Further down "again.WAV" is kept as it
        // is, so the extension is recognised in upper case too.
        QVERIFY(business.saveData(path));
        QFile file(path + ".wav");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Utils::WavHeader header(&file);
        QVERIFY(header.isIq16());
        QCOMPARE(header.sampleRate(), 20000000u);
        QCOMPARE(quint64(header.dataSize()), payload.byteCount());
        QByteArray prof;
        QString error;
        QVERIFY(Utils::WavHeader::readChunk(&file, header.chunk(Utils::WavChunkId::Profile), &prof, &error));
        QCOMPARE(QJsonDocument::fromJson(prof).object(), m->saveProfileJson());
        file.seek(header.dataOffset());
        const QByteArray written = file.read(qint64(payload.byteCount()));
        file.close();
        QVERIFY(payload.withStorageView([&](const short *words, quint64 count) {
            return written == QByteArray(reinterpret_cast<const char *>(words), int(2 * count));
        }));

        // After a download released the words, saving generates them again and lets go.
        payload.releaseStorage();
        QVERIFY(business.saveData(dir.filePath("again.WAV")));
        QVERIFY(!QFile::exists(dir.filePath("again.WAV.wav")));
        QFile again(dir.filePath("again.WAV"));
        QVERIFY(again.open(QIODevice::ReadOnly));
        // The second file is compared from the same data offset to its end, so its header must
        // have the same length, nothing may follow the samples, and a generation with equal
        // settings must repeat the same words.
        QCOMPARE(again.readAll().mid(int(header.dataOffset())), written);
        QVERIFY(!m->currentPayload().hasStorage());

        QVERIFY(!business.saveData(dir.filePath("missing/folder/x.wav")));
        business.controlPanel()->hide();
    }

    void panelDerivesTheReadOuts_data()
    {
        QTest::addColumn<double>("fftSize");
        QTest::addColumn<double>("guardInterval");
        QTest::addColumn<double>("window");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<int>("guardSamples");
        QTest::addColumn<int>("windowSamples");
        // The spacing is rate / size, 20e6 / 64 = 312500. The guard is 25 % of 64, 16 samples, and
        // the window 50 % of that, 8.
        QTest::newRow("defaults") << 64.0 << 25.0 << 50.0 << 20e6 << 312500.0 << 16 << 8;
        // 4.48 samples of guard: its half is taken before rounding, 2.24.
        QTest::newRow("64 at 7 %") << 64.0 << 7.0 << 50.0 << 20e6 << 312500.0 << 4 << 2;
        // 7 % of 16 is 1.12 and its half 0.56; a window of 0 shows that fractions are cut off, not
        // rounded.
        QTest::newRow("16 at 7 %") << 16.0 << 7.0 << 50.0 << 20e6 << 1250000.0 << 1 << 0;
        QTest::newRow("no guard") << 64.0 << 0.0 << 50.0 << 20e6 << 312500.0 << 0 << 0;
        QTest::newRow("over 100 %") << 64.0 << 250.0 << 150.0 << 20e6 << 312500.0 << 64 << 64;
        // Without a rate only the spacing is 0; a size that is not a number makes all three
        // results 0.
        QTest::newRow("no rate") << 64.0 << 25.0 << 50.0 << 0.0 << 0.0 << 16 << 8;
        QTest::newRow("invalid size") << qQNaN() << 25.0 << 50.0 << 20e6 << 0.0 << 0 << 0;
    }
    void panelDerivesTheReadOuts()
    {
        QFETCH(double, fftSize);
        QFETCH(double, guardInterval);
        QFETCH(double, window);
        QFETCH(double, rate);
        QFETCH(double, spacing);
        QFETCH(int, guardSamples);
        QFETCH(int, windowSamples);
        const Analog::OfdmDerivedValues v = Analog::deriveOfdmValues(fftSize, guardInterval, window, rate);
        QCOMPARE(v.carrierSpacing, spacing);
        QCOMPARE(v.guardSamples, guardSamples);
        QCOMPARE(v.windowSamples, windowSamples);
    }

    // The derived figures are the business's: kept without a page, shown by one made later.
    void derivedFiguresNeedNoPage()
    {
        OfdmModulation business(makeSignalObject);
        CoreTest::userSets("Ofdm_GuardInterval", 7);
        CoreTest::userSets("Ofdm_FFTSize", 128);
        // Shows that the edits above did not create the page. 7 % of 128 is 8.96, which is cut to
        // 8.
        QCOMPARE(business.existingControlPanel(), nullptr);
        QCOMPARE(prop("Ofdm_GuardIntervalLength")->value().toInt(), 8);
        QCOMPARE(prop("Ofdm_CarrierSpacing")->value().toDouble(), 156250.0);
        Core::Panel *panel = business.controlPanel();
        QCOMPARE(panel->findChild<LabelButton *>("btnGuardIntervalLength")->labelText(), QStringLiteral("8 samples"));
    }

    void panelFollowsThePropertiesBothWays()
    {
        OfdmModulation business(makeSignalObject);
        Core::Panel *panel = business.controlPanel();
        auto *guardLength = panel->findChild<LabelButton *>("btnGuardIntervalLength");
        auto *spacing = panel->findChild<LabelButton *>("btnCarrierSpacing");
        QVERIFY(guardLength && spacing);
        QVERIFY(!guardLength->isEnabled());
        QCOMPARE(guardLength->labelText(), QStringLiteral("16 samples"));
        CoreTest::userSets("Ofdm_GuardInterval", 7);
        QCOMPARE(guardLength->labelText(), QStringLiteral("4 samples"));
        QCOMPARE(panel->findChild<LabelButton *>("btnWindowLength")->labelText(), QStringLiteral("2 samples"));
        QCOMPARE(prop("Ofdm_GuardIntervalLength")->value().toInt(), 4);
        QCOMPARE(prop("Ofdm_CarrierSpacing")->value().toDouble(), 312500.0);
        CoreTest::userSets("Ofdm_FFTSize", 128);
        QCOMPARE(prop("Ofdm_CarrierSpacing")->value().toDouble(), 156250.0);

        // A click on Null DC writes 0 or 1 and finishes the edit, so the business takes it.
        auto *nullDC = panel->findChild<SwitchButton *>("btnNullDC");
        QVERIFY(nullDC->status());
        nullDC->click();
        QCOMPARE(prop("Ofdm_NullDC")->value().toInt(), 0);
        QVERIFY(!business.modulator()->nullDC());
        business.modulator()->setWindowed(false);
        QVERIFY(!panel->findChild<SwitchButton *>("btnWindowed")->status());

        Controls::FileDialogRequest asked;
        // Answers the save dialog without showing it: the request is recorded and an empty name
        // returned, as when the user cancels. No save may be requested then, and the record button
        // has to come back up.
        Controls::setFileDialogAnswerer([&](const Controls::FileDialogRequest &request) {
            asked = request;
            return QString();
        });
        QSignalSpy saves(panel, &Core::Panel::requestSaveData);
        auto *record = panel->findChild<QPushButton *>("btnRecord");
        panel->onDataStatusChanged(1);
        record->click();
        // The answerer holds a reference to the local variable asked, so it is removed before the
        // function returns; left in place, a later dialog would write to an object that no longer
        // exists.
        Controls::setFileDialogAnswerer({});
        QVERIFY(asked.suggestedName.startsWith("OFDM_"));
        QCOMPARE(saves.count(), 0);
        QVERIFY(!record->isChecked());
    }

private:
    KindFixture m_fixture;
};

QTEST_MAIN(tst_Ofdm)
#include "tst_ofdm.moc"
