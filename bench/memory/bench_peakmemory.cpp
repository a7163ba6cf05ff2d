// Peak resident memory (VmHWM) of generating the largest waveform of each kind,
// against the bytes of the words it yields. Each kind runs in a process of its own,
// so that one high-water mark does not hide another. Takes minutes and several GB.
// Usage: bench_peakmemory [kind ...]   kinds: digital digital-modulator dsss ofdm multitone awgn am
#include <benchsupport.h>

#include <corvane/digital/digitalmodulator.h>
#include <corvane/playback/generationplan.h>

#include <vyrn/modulation/am/amkind.h>
#include <vyrn/modulation/awgn/awgnkind.h>
#include <vyrn/multitone/multitonesynthesis.h>

#include <tallisk/tallisk.h>
#include <tallisk/waveformlimits.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Bytes the device's default playback memory holds.
const quint64 kDeviceBytes = Bench::size<quint64>(131072000, 4 << 20);

// Runs one generator call on a fresh signal object; the payload's bytes, 0 on failure.
quint64 library(const std::function<int32_t(int32_t, int16_t **, int32_t *)> &call)
{
    const int32_t handle = GenSignalObjCreatSelfEncode(1, 2, 3);
    int16_t *words = nullptr;
    int32_t count = 0;
    const int32_t status = call(handle, &words, &count);
    return status == TALLISK_STATUS_OK ? quint64(count) * 2 : 0;
}

TalliskDigitalParams largestDigital(double *rate, int32_t *symbols)
{
    // 64QAM, PN 24, 16 samples per symbol, RRC over 16 symbols: the filter-work limit trims it.
    const TalliskDigitalParams p{TALLISK_MOD_QAM64, 1e6, 0.0, 24, 1, TALLISK_FILTER_ROOT_RAISED_COSINE, 16, 16, 0.35};
    *rate = p.oversample * p.symbolRate;
    *symbols = Tallisk::digitalSymbolLimit(p, *rate, Bench::size((1 << 24) - 1, 4096));
    return p;
}

quint64 digital()
{
    double rate = 0;
    int32_t symbols = 0;
    const TalliskDigitalParams p = largestDigital(&rate, &symbols);
    return library([&](int32_t h, int16_t **s, int32_t *w) {
        return GenerateDigitalModWaveform(h, &p, rate, symbols, s, w);
    });
}

// The same waveform along the program's road: the modulator, its reservation, the
// payload and its spectrum.
quint64 digitalModulator()
{
    double rate = 0;
    int32_t symbols = 0;
    const TalliskDigitalParams p = largestDigital(&rate, &symbols);
    DigitalModule::DigitalModulator modulator([] { return GenSignalObjCreatSelfEncode(1, 2, 3); });
    modulator.setModulationType(DigitalModule::ModulationType(p.modulationType));
    modulator.setPn(p.pn);
    modulator.setOversample(p.oversample);
    const quint64 bytes = quint64(symbols) * quint64(p.oversample) * 4;
    modulator.setGenerationPlan(Analog::buildGenerationPlan(rate, bytes, quint64(1) << 34, symbols));
    modulator.init();
    Bench::waitUntil([&] { return modulator.status() == 1 || !modulator.lastError().isEmpty(); }, 1200,
                     "the modulator's waveform");
    if (!modulator.lastError().isEmpty()) {
        std::printf("  %s\n", qPrintable(modulator.lastError()));
        return 0;
    }
    return modulator.currentPayload().wordCount() * 2;
}

quint64 dsss()
{
    // 1023 chips, 4 samples a chip, rectangular chips: the sample limit decides.
    const TalliskDsssParams p{1e3, TALLISK_MOD_QPSK, 10, 1, 4, 0.35, 1, TALLISK_FILTER_RECTANGULAR};
    const double rate = p.oversample * p.symbolRate * 1023;
    const int32_t symbols = Tallisk::dsssSymbolLimit(p, Bench::size(INT32_MAX, 64));
    return library([&](int32_t h, int16_t **s, int32_t *w) { return GenerateDssWaveform(h, &p, rate, symbols, s, w); });
}

quint64 ofdm()
{
    TalliskOfdmParams p{};
    p.fftSize = 2048;
    p.guardInterval = 25;
    p.symbolCount = Bench::size(TALLISK_MAX_SAMPLES / (2048 + 512), 64);
    p.guardBandCarriersLeft = 100;
    p.guardBandCarriersRight = 99;
    p.windowLength = 50;
    p.windowed = 1;
    p.modulationType = TALLISK_MOD_QAM64;
    p.nullDC = 1;
    return library([&](int32_t h, int16_t **s, int32_t *w) { return GenerateOFDMWaveform(h, &p, 100e6, s, w); });
}

quint64 multitone()
{
    MultitoneModule::MultitoneGeneratorProfile profile;
    profile.Count = 1024;
    profile.FreqSpacing = 1000;
    profile.PhaseMode = MultitoneModule::Random;
    // The whole default playback memory, one hertz per bin.
    const quint64 n = kDeviceBytes / 4;
    const MultitoneModule::MultitonePlan plan{double(n), n, 2 * n, 2 * n, 4 * n};
    QString error;
    const MultitoneModule::MultitoneResult result = MultitoneModule::generateMultitoneWaveform(profile, plan, &error);
    if (!error.isEmpty())
        std::printf("  %s\n", qPrintable(error));
    return result.payload.wordCount() * 2;
}

// The analog kinds write their words straight into the payload.
template<class Fill>
quint64 analog(Fill fill)
{
    const quint64 n = kDeviceBytes / 4;
    Core::PlaybackPayloadBuilder builder = Core::PlaybackPayloadBuilder::create(2 * n, nullptr);
    if (!builder.isValid())
        return 0;
    fill(builder.data(), n);
    return builder.publish().wordCount() * 2;
}

quint64 awgn()
{
    return analog([](short *words, quint64 n) {
        VYRN::AwgnModule::AwgnProfile profile;
        profile.Bandwith = 40e6;
        VYRN::AwgnModule::AwgnKind::fillPeriod(words, n, 100e6, profile);
    });
}

quint64 am()
{
    return analog([](short *words, quint64 n) { VYRN::AmKind::fillPeriod(words, n, 100e6, VYRN::AmProfile()); });
}

struct Kind
{
    const char *name;
    quint64 (*run)();
};

const Kind kKinds[] = {{"digital", digital}, {"digital-modulator", digitalModulator}, {"dsss", dsss},
                       {"ofdm", ofdm},       {"multitone", multitone},                 {"awgn", awgn},
                       {"am", am}};

} // namespace

int main(int argc, char **argv)
{
    std::vector<const Kind *> chosen;
    for (const Kind &kind : kKinds) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || std::strcmp(argv[i], kind.name) == 0;
        if (wanted)
            chosen.push_back(&kind);
    }
    std::printf("%-18s %11s %11s %11s %7s %8s\n", "kind", "payload MB", "VmHWM MB", "growth MB", "ratio",
                "seconds");
    std::fflush(stdout);
    int failed = 0;
    for (const Kind *kind : chosen) {
        const pid_t child = fork();
        if (child == 0) {
            QCoreApplication app(argc, argv);
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
            const long before = Bench::statusKiB("VmHWM:");
            QElapsedTimer timer;
            timer.start();
            const quint64 bytes = kind->run();
            const double seconds = timer.nsecsElapsed() * 1e-9;
            const long peak = Bench::statusKiB("VmHWM:");
            // The ratio is of the growth: what the process held before it began is not the waveform's.
            const double used = double(peak - before) * 1024.0;
            std::printf("%-18s %11.1f %11.1f %11.1f %7.2f %8.1f\n", kind->name, bytes / 1e6, peak * 1024.0 / 1e6,
                        used / 1e6, bytes ? used / double(bytes) : 0.0, seconds);
            std::fflush(stdout);
            _exit(bytes ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("%-18s failed\n", kind->name);
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
