// A stand-in for the algorithm library with its entry-point names: results are
// scripted by the test, and every call is recorded.
#include <cstddef>
#include <cstdint>
#include <vector>

// Unmangled names with default visibility let a loader find each entry point by its plain name,
// even in a build that hides symbols by default.
#define ENTRY extern "C" __attribute__((visibility("default")))

namespace {
// One instance holds both the results to return and the record of the last call; nothing locks it.
struct Script
{
    int32_t create = 7;
    int32_t generate = 0;
    int32_t release = 0;
    int calls = 0;
    double lastRate = 0;
    int32_t lastSymbols = 0;
    std::vector<uint8_t> lastRecord;
    // Generate hands out a pointer into this vector and never resizes it, so the pointer outlives
    // the call and the caller must not free it.
    std::vector<int16_t> samples = std::vector<int16_t>(64, 1);
};
Script script;

// Records the call and fills both outputs even when the scripted result is a failure code.
int32_t Generate(const void *record, size_t size, double rate, int32_t symbols, int16_t **out, int32_t *words)
{
    ++script.calls;
    script.lastRate = rate;
    script.lastSymbols = symbols;
    const auto *bytes = static_cast<const uint8_t *>(record);
    // Copied, since the caller's record may be gone when the test reads it; exactly size bytes
    // must be readable.
    script.lastRecord.assign(bytes, bytes + size);
    *out = script.samples.data();
    *words = int32_t(script.samples.size());
    return script.generate;
}
} // namespace

// Leaves the call count and last arguments as they were, so counts run on across scripts.
ENTRY void FakeAlgoScript(int32_t create, int32_t generate, int32_t release)
{
    script.create = create;
    script.generate = generate;
    script.release = release;
}
ENTRY int FakeAlgoCalls() { return script.calls; }
ENTRY double FakeAlgoLastRate() { return script.lastRate; }
ENTRY int32_t FakeAlgoLastSymbols() { return script.lastSymbols; }
// Valid until the next recorded call, which may reallocate; the length depends on which entry
// point ran last.
ENTRY const uint8_t *FakeAlgoLastRecord() { return script.lastRecord.data(); }

ENTRY int32_t GetALGVersion(const char **version)
{
    if (version)
        *version = "fake";
    return 0;
}
ENTRY int32_t GenSignalObjCreatSelfEncode(uint16_t, uint32_t, uint64_t) { return script.create; }
ENTRY int32_t GenSignalObjRelease(int32_t) { return script.release; }
ENTRY int32_t GenerateDigitalModWaveform(int32_t, const void *p, double rate, int32_t symbols, int16_t **out,
                                         int32_t *words)
{
    // The caller passes no length, so each entry point fixes its own record size.
    return Generate(p, 48, rate, symbols, out, words);
}
ENTRY int32_t GenerateDssWaveform(int32_t, const void *p, double rate, int32_t symbols, int16_t **out,
                                  int32_t *words)
{
    return Generate(p, 40, rate, symbols, out, words);
}
ENTRY int32_t GenerateStepSweepWaveform(int32_t, const void *p, double rate, int16_t **out, int32_t *words)
{
    // This signature has no symbol count, so 0 replaces the one recorded before.
    return Generate(p, 28, rate, 0, out, words);
}
#ifndef FAKE_ALGO_WITHOUT_OFDM
// Defining FAKE_ALGO_WITHOUT_OFDM builds a library that lacks this symbol.
ENTRY int32_t GenerateOFDMWaveform(int32_t, const void *p, double rate, int16_t **out, int32_t *words)
{
    return Generate(p, 38, rate, 0, out, words);
}
#endif
// From here on, calls fail without being counted and leave the outputs untouched.
ENTRY int32_t GenerateAmWaveform(int32_t, const void *, double, int16_t **, int32_t *) { return -1; }
ENTRY int32_t GenerateFmWaveform(int32_t, const void *, double, int16_t **, int32_t *) { return -1; }
ENTRY int32_t GeneratePulseWaveform(int32_t, const void *, double, int16_t **, int32_t *) { return -1; }
ENTRY int32_t GenerateMultitoneWaveform(int32_t, const void *, double, int16_t **, int32_t *) { return -1; }
ENTRY int32_t GenerateRampSweepWaveform(int32_t, const void *, double, int16_t **, int32_t *) { return -1; }
ENTRY int32_t GenerateAWGNWaveform(int32_t, const void *, double, int16_t **, int32_t *) { return -1; }
