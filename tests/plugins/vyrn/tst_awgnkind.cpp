// The AWGN kind: its plan and how the device's capabilities narrow it, the noise itself
// (seeded, scaled, band-limited: an FFT of the output), and its failures.
#include "generatedkindtesting.h"

#include <vyrn/modulation/awgn/awgnmodulation.h>
#include <vyrn/modulation/awgn/awgnmodulator.h>
#include <vyrn/modulation/awgn/awgnpanel.h>
#include <vyrn/modulation/spectrumfunctions.h>
#include <vyrn/plugin/propertyregistration.h>

#include <controls/labelbutton.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSignalSpy>

#include <fftw3.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace VYRN;
using namespace VYRN::AwgnModule;
using namespace KindTesting;
using GeneratedPlayback::WaveformGenerationPlan;

// QFETCH and addColumn carry values through the meta-type system, so the sample rate domain has to
// be declared before devicePlans_data can use it as a column.
Q_DECLARE_METATYPE(Core::SampleRateDomain)

namespace {

// Member order matters here: the properties are registered before the modulation is constructed,
// and being destroyed in reverse order they outlive it.
struct AwgnRig
{
    AwgnRig()
    {
        modulator()->init(); // what the page's first show does
        // On a timeout the macro returns only from this constructor, so the test body still runs
        // after the failure is recorded. The same holds for settle().
        QTRY_COMPARE(modulator()->status(), 1);
    }

    AwgnModulator *modulator() const { return business->modulator(); }
    Core::Panel *panel() const { return business->controlPanel(); }
    void settle() const { QTRY_COMPARE(modulator()->status(), 1); }

    RegisteredProperties properties{Vyrn::Properties::registerAwgn, {"Awgn_Bandwith", "Awgn_Length"}};
    std::unique_ptr<AwgnModulation> business = std::make_unique<AwgnModulation>();
};

// Derives the length from the sample count, because generate() refuses a plan whose count
// disagrees with the profile: 500000 samples at 50 MHz give 0.01 s.
AwgnWaveformResult noise(double bandwidth, quint64 samples, double sampleRate)
{
    AwgnProfile profile;
    profile.Bandwith = bandwidth;
    profile.Length = double(samples) / sampleRate;
    return AwgnModulator::generate(profile, planAt(samples, sampleRate));
}

// Welch's average of windowed 1024-point power spectra, in dB, the zero frequency in the middle.
QVector<double> spectrumDb(const QVector<short> &words, quint64 samples)
{
    constexpr int kPoints = 1024;
    const QVector<double> window = blackmanNuttallWindow(kPoints);
    fftw_complex *buffer = fftw_alloc_complex(kPoints);
    // The transform is in place and the plan is tied to this buffer, so one plan serves every
    // segment as long as the buffer is refilled before each run.
    const fftw_plan plan = fftw_plan_dft_1d(kPoints, buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
    QVector<double> power(kPoints, 0.0);
    int segments = 0;
    // Segments overlap by half. 500000 samples give 975 of them, and the last 288 samples are left
    // out. Fewer than 1024 samples give no segment, and the division by the segment count below
    // then yields NaN.
    for (quint64 start = 0; start + kPoints <= samples; start += kPoints / 2, ++segments) {
        for (int i = 0; i < kPoints; ++i) {
            buffer[i][0] = words[int(2 * (start + quint64(i)))] * window[i];
            buffer[i][1] = words[int(2 * (start + quint64(i)) + 1)] * window[i];
        }
        fftw_execute(plan);
        // Rotates the output by half its length: bin 0, the carrier, lands at 512, bin 512 at 0
        // and bin 1023 at 511, so frequency rises with the index.
        for (int k = 0; k < kPoints; ++k)
            power[(k + kPoints / 2) % kPoints] += buffer[k][0] * buffer[k][0] + buffer[k][1] * buffer[k][1];
    }
    fftw_destroy_plan(plan);
    fftw_free(buffer);
    // Neither the window's gain nor the transform size is divided out, so the levels mean
    // something only relative to each other.
    for (double &bin : power)
        bin = 10 * std::log10(bin / segments);
    return power;
}

} // namespace

class tst_AwgnKind : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }

    void defaultPlan()
    {
        AwgnRig rig;
        const WaveformGenerationPlan plan = rig.modulator()->generationPlan();
        // The rate is 1.25 times the 40 MHz bandwidth. Over 0.01 s that makes 500000 samples, and
        // twice as many words since each sample is an I/Q pair.
        QCOMPARE(plan.sampleRate, 50e6);
        QCOMPARE(plan.layout.sampleCount, quint64(500000));
        QCOMPARE(rig.modulator()->currentPayload().wordCount(), quint64(1000000));
        QCOMPARE(named("Awgn_Bandwith")->value().toDouble(), 40e6);
        QCOMPARE(named("Awgn_Length")->value().toDouble(), 0.01);
        QCOMPARE(rig.business->getProfile(), QVariantMap({{"Bandwith", 40e6}, {"Length", 0.01}}));
    }

    // What a device's capabilities make of the settings; the Enabled switch goes off
    // exactly when they had to change.
    void devicePlans_data()
    {
        QTest::addColumn<Core::SampleRateDomain>("domain");
        QTest::addColumn<quint64>("memory");
        QTest::addColumn<double>("bandwidth");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("bandwidthAfter");
        QTest::addColumn<double>("lengthAfter");
        QTest::addColumn<bool>("switchedOff");
        // In bytes, at four per sample, this is room for 32768000 samples, far more than the rows
        // using it need, so only the rate domain limits them.
        const quint64 memory = 131072000;
        QTest::newRow("plays what is set") << rangeDomain(1e6, 125e6) << memory << 4e6 << 1e-3 << 5e6 << 4e6 << 1e-3
                                           << false;
        // 40 MHz asks for 50 MHz. The domain ends at 20 MHz, and 20 / 1.25 leaves a 16 MHz band.
        QTest::newRow("band above the domain's top") << rangeDomain(1e6, 20e6) << memory << 40e6 << 1e-3 << 20e6
                                                     << 16e6 << 1e-3 << true;
        // 12 MHz asks for 15 MHz, which lies between the two ranges. The rate falls to the lower
        // range's top, 10 MHz, and the band to 8 MHz.
        Core::SampleRateDomain gap = rangeDomain(1e6, 10e6);
        gap.ranges.append({20e6, 125e6});
        QTest::newRow("rate in a gap: the band narrows") << gap << memory << 12e6 << 1e-3 << 10e6 << 8e6 << 1e-3
                                                         << true;
        // 50 kHz asks for 62.5 kHz. Raising the rate to 1 MHz still carries the whole band, so no
        // setting changes and the switch stays on.
        QTest::newRow("rate below the domain: the band stays") << rangeDomain(1e6, 125e6) << memory << 50e3 << 1e-3
                                                               << 1e6 << 50e3 << 1e-3 << false;
        // 400000 bytes hold 100000 samples, which last 0.02 s at 5 MHz. The 0.05 s asked for would
        // take 250000.
        QTest::newRow("longer than the memory") << rangeDomain(1e6, 125e6) << quint64(400000) << 4e6 << 0.05 << 5e6
                                                << 4e6 << 0.02 << true;
    }

    void devicePlans()
    {
        QFETCH(Core::SampleRateDomain, domain);
        QFETCH(quint64, memory);
        QFETCH(double, bandwidth);
        QFETCH(double, length);
        QFETCH(double, rate);
        QFETCH(double, bandwidthAfter);
        QFETCH(double, lengthAfter);
        QFETCH(bool, switchedOff);
        AwgnRig rig;
        rig.business->setProfile({{"Bandwith", bandwidth}, {"Length", length}});
        rig.settle();
        // Switched on before the capabilities arrive, so that a switch found off at the end was
        // turned off by them.
        rig.panel()->setBtnEnabledChecked(true);

        Core::CurrentDeviceCapabilitySnapshot device = deviceWith(domain);
        device.capabilities.playback.maxPayloadBytes = memory;
        rig.business->setDeviceCapabilities(device);
        rig.settle();
        const WaveformGenerationPlan plan = rig.modulator()->generationPlan();
        QCOMPARE(plan.sampleRate, rate);
        QCOMPARE(rig.modulator()->bandwith(), bandwidthAfter);
        // A narrowed value has to show in the property as well as in the modulator, or the page
        // would display a setting that is not played.
        QCOMPARE(named("Awgn_Bandwith")->value().toDouble(), bandwidthAfter);
        QCOMPARE(rig.modulator()->length(), lengthAfter);
        QCOMPARE(named("Awgn_Length")->value().toDouble(), lengthAfter);
        QCOMPARE(plan.layout.sampleCount, quint64(std::llround(rate * lengthAfter)));
        QCOMPARE(rig.panel()->isBtnEnabledChecked(), !switchedOff);
    }

    void bandwidthHasAFloor()
    {
        AwgnRig rig;
        userSets("Awgn_Bandwith", 1000.0); // the property's own minimum
        QCOMPARE(rig.modulator()->bandwith(), 50e3);
        rig.business->setProfile({{"Bandwith", 10.0}, {"Length", 0.0}}); // the generator's clamp
        QCOMPARE(rig.modulator()->bandwith(), 50e3);
        QCOMPARE(rig.modulator()->length(), 1e-4);
        QCOMPARE(named("Awgn_Length")->value().toDouble(), 1e-4);
        // The 50 kHz floor asks for 62.5 kHz, below that lowest rate, so the rate is raised; 19.53
        // samples then round to 20.
        rig.settle();
        // 100 us at the domain's lowest rate, 195312.5 Hz.
        QCOMPARE(rig.modulator()->generationPlan().layout.sampleCount, quint64(20));
    }

    void seededScaledNoise()
    {
        const AwgnWaveformResult first = noise(40e6, 500000, 50e6);
        QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
        const QVector<short> words = wordsOf(first.payload);
        // Two separate calls with equal arguments must give identical words, which holds only if
        // the generator starts from the same seed each time.
        QCOMPARE(words, wordsOf(noise(40e6, 500000, 50e6).payload));

        double sumI = 0, sumQ = 0, squares = 0;
        for (int i = 0; i < 1000000; i += 2) {
            sumI += words[i];
            sumQ += words[i + 1];
            squares += double(words[i]) * words[i] + double(words[i + 1]) * words[i + 1];
        }
        const double rms = std::sqrt(squares / 1e6);
        QVERIFY2(std::abs(rms / 6553.4 - 1) < 0.01, qPrintable(QString::number(rms)));
        QVERIFY(std::abs(sumI / 5e5) < 1 && std::abs(sumQ / 5e5) < 1);
        QVERIFY(words.mid(0, 8) != wordsOf(noise(20e6, 500000, 50e6).payload).mid(0, 8));
    }

    // 10 MHz of noise at 50 MHz: flat within 3 MHz of the carrier, 50 dB down beyond 8 MHz.
    void spectrumIsFlatInsideTheBand()
    {
        const quint64 samples = 500000;
        const AwgnWaveformResult result = noise(10e6, samples, 50e6);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        const QVector<double> spectrum = spectrumDb(wordsOf(result.payload), samples);
        // Bins are 48828.125 Hz apart and bin 512 is the carrier, so lower bins come out negative.
        const auto frequency = [&spectrum](int bin) { return (bin - spectrum.size() / 2) * 50e6 / spectrum.size(); };

        // The passband mean needs a pass of its own, since the second loop measures every checked
        // bin against it.
        double passband = 0;
        int passbandBins = 0;
        for (int bin = 0; bin < spectrum.size(); ++bin) {
            if (std::abs(frequency(bin)) <= 3e6) {
                passband += spectrum[bin];
                ++passbandBins;
            }
        }
        passband /= passbandBins;
        // Bins between 3 and 8 MHz go unchecked: the band's edge at 5 MHz and the filter's
        // roll-off lie there.
        for (int bin = 0; bin < spectrum.size(); ++bin) {
            const double f = std::abs(frequency(bin));
            if (f <= 3e6)
                QVERIFY2(std::abs(spectrum[bin] - passband) < 1.0, qPrintable(QStringLiteral("%1 Hz").arg(f)));
            else if (f >= 8e6)
                QVERIFY2(spectrum[bin] < passband - 50, qPrintable(QStringLiteral("%1 Hz").arg(f)));
        }
    }

    // The block filter adds each output tap by tap like a ring of 65 inputs, whatever
    // lanes the processor offers, so its samples are the same everywhere; a count that
    // is no multiple of its tiles ends in plain sums.
    void blockFilterSumsAsTheRing()
    {
        const AwgnTaps taps = designAwgnLowPass(10e6, 50e6);
        // 997 is prime, so it is no multiple of any tile wider than one sample and the remainder
        // path always runs.
        const int count = 1000 - 3;
        // Each output reads kAwgnTaps inputs starting at its own index, so the input must be
        // kAwgnTaps - 1 longer than the output.
        std::vector<double> xi(count + kAwgnTaps - 1), xq(count + kAwgnTaps - 1);
        for (size_t i = 0; i < xi.size(); ++i) {
            xi[i] = std::sin(double(i) * 0.7) * 3;
            xq[i] = std::cos(double(i) * 1.3) - 0.5;
        }
        std::vector<double> yi(count), yq(count);
        filterAwgnBlock(xi.data(), xq.data(), yi.data(), yq.data(), count, taps);
        for (int i = 0; i < count; ++i) {
            // Floating-point sums depend on their order, so the taps are added from the first up,
            // as the filter must do.
            double sumI = 0, sumQ = 0;
            for (int k = 0; k < kAwgnTaps; ++k) {
                sumI += taps[k] * xi[i + k];
                sumQ += taps[k] * xq[i + k];
            }
            // Exact equality is intended: a tolerance would hide a filter that adds in another
            // order on some processors.
            QVERIFY2(yi[i] == sumI && yq[i] == sumQ, qPrintable(QString::number(i)));
        }
    }

    void failures_data()
    {
        QTest::addColumn<double>("bandwidth");
        QTest::addColumn<double>("length");
        QTest::addColumn<WaveformGenerationPlan>("plan");
        QTest::addColumn<QString>("error");
        QTest::newRow("invalid plan") << 40e6 << 0.01 << WaveformGenerationPlan() << "AWGN generation plan is invalid";
        // 2e-8 s at 50 MHz is exactly one sample, so the count agrees with the length and is still
        // refused.
        QTest::newRow("one sample") << 40e6 << 2e-8 << planAt(1, 50e6) << "AWGN generation plan does not match parameters";
        QTest::newRow("other length") << 40e6 << 0.01 << planAt(1000, 50e6)
                                      << "AWGN generation plan does not match parameters";
        // 2e-5 s at 50 MHz is 1000 samples, so the plan passes and the failure comes from the
        // noise itself. generate() is given the zero bandwidth directly, without the 50 kHz floor
        // that setProfile applies.
        QTest::newRow("no band, no power") << 0.0 << 2e-5 << planAt(1000, 50e6) << "AWGN waveform RMS is invalid";
    }

    void failures()
    {
        QFETCH(double, bandwidth);
        QFETCH(double, length);
        QFETCH(WaveformGenerationPlan, plan);
        QFETCH(QString, error);
        AwgnProfile profile;
        profile.Bandwith = bandwidth;
        profile.Length = length;
        const AwgnWaveformResult result = AwgnModulator::generate(profile, plan);
        QCOMPARE(result.error, error);
        QVERIFY(result.payload.isEmpty());
    }

    void panelForm()
    {
        // Declared before the panel so that the properties exist while it is built and until it is
        // destroyed.
        RegisteredProperties properties{Vyrn::Properties::registerAwgn, {"Awgn_Bandwith", "Awgn_Length"}};
        AwgnPanel panel;
        QCOMPARE(panel.objectName(), QStringLiteral("AwgnPanel"));
        auto *seed = panel.findChild<LabelButton *>("btnSeed");
        // isHidden() reports an explicit hide. The panel is never shown here, so isVisible() would
        // be false for every button and prove nothing.
        QVERIFY(seed && seed->isHidden() && seed->isCheckable());
        auto *bandwidth = panel.findChild<LabelButton *>("btnBandwidth");
        QVERIFY(bandwidth);
        QCOMPARE(bandwidth->sizePolicy(), LabelButton().sizePolicy());
        QCOMPARE(panel.saveButton()->objectName(), QStringLiteral("btnRecord"));
    }
};

// The panels are widgets, so the test needs the application object this macro creates.
QTEST_MAIN(tst_AwgnKind)
#include "tst_awgnkind.moc"
