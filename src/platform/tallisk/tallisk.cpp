/*
 * The C entry points over a table of signal objects. A caller creates a handle, generates into it
 * as often as needed and releases it; each supported generator goes through runGenerator, which
 * drops the handle's old samples, produces new ones without holding the lock and attaches them.
 * The sample pointer handed back leads into the object's own buffer, so it ends with the next
 * generation on that handle or with its release. Failures come back as status codes.
 */
#include "tallisk.h"

#include "waveforms.h"

#include <climits>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace {

using Tallisk::IqWords;

struct SignalObject
{
    uint16_t model = 0;
    uint32_t identityWord = 0;
    uint64_t uniqueId = 0;
    IqWords samples;
};

// Live signal objects by handle. Generation runs outside the lock; its result is
// attached only if the handle is still alive by then.
class Registry
{
public:
    int32_t create(uint16_t model, uint32_t identityWord, uint64_t uniqueId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The limit also guarantees that the search below ends, as there are far more positive
        // handles than objects.
        if (m_objects.size() >= kMaxObjects)
            return TALLISK_STATUS_FAILED;
        // After the counter has wrapped, a long-lived object may still hold the next number.
        while (m_objects.count(m_next))
            advance();
        const int32_t handle = m_next;
        advance();
        m_objects.emplace(handle, SignalObject{model, identityWord, uniqueId, {}});
        return handle;
    }

    bool release(int32_t handle)
    {
        // Declared before the lock, so it is destroyed after the mutex is released: freeing a
        // large buffer does not hold up other threads.
        SignalObject dropped;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(handle);
        if (it == m_objects.end())
            return false;
        dropped = std::move(it->second);
        m_objects.erase(it);
        return true;
    }

    // Frees the buffer of the previous generation; false for an unknown handle.
    bool beginGeneration(int32_t handle)
    {
        // Outlives the lock as in release(). The old buffer is gone before the new samples are
        // made, so the two need not fit in memory together.
        IqWords dropped;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(handle);
        if (it == m_objects.end())
            return false;
        dropped.swap(it->second.samples);
        return true;
    }

    bool attach(int32_t handle, IqWords &&words, int16_t **samples, int32_t *wordCount)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(handle);
        if (it == m_objects.end())
            return false;
        // The pointer is taken after the move, from the stored object. Elements of an
        // unordered_map stay in place when it rehashes, so creating other handles does not disturb
        // it.
        it->second.samples = std::move(words);
        *samples = it->second.samples.data();
        *wordCount = int32_t(it->second.samples.size());
        return true;
    }

private:
    static constexpr size_t kMaxObjects = 65536;

    // Wraps from INT32_MAX to 1, which avoids signed overflow and keeps handles positive.
    void advance() { m_next = m_next == INT32_MAX ? 1 : m_next + 1; }

    std::mutex m_mutex;
    std::unordered_map<int32_t, SignalObject> m_objects;
    int32_t m_next = 1;
};

Registry &registry()
{
    // Built on first use, and thread-safe as a local static.
    static Registry instance;
    return instance;
}

template<class Generate>
int32_t runGenerator(int32_t handle, const void *params, int16_t **samples, int32_t *wordCount, Generate generate)
{
    if (!samples || !wordCount)
        return TALLISK_STATUS_INVALID_ARGUMENT;
    *samples = nullptr;
    *wordCount = 0;
    // The outputs are cleared first, so a later failure leaves null and 0. From here on the
    // handle's earlier samples are gone, even if params turns out to be null or the generator
    // refuses them.
    if (!registry().beginGeneration(handle))
        return TALLISK_STATUS_FAILED;
    if (!params)
        return TALLISK_STATUS_INVALID_ARGUMENT;
    try {
        IqWords words;
        const int32_t status = generate(words);
        if (status != TALLISK_STATUS_OK)
            return status;
        // The word count is reported as an int32_t, so a longer result could not be described.
        if (words.empty() || words.size() > size_t(INT32_MAX))
            return TALLISK_STATUS_INVALID_ARGUMENT;
        // Another thread may have released the handle while generate() ran; the new samples are
        // then discarded with `words`.
        return registry().attach(handle, std::move(words), samples, wordCount) ? TALLISK_STATUS_OK
                                                                               : TALLISK_STATUS_FAILED;
    } catch (const std::exception &) {
        // Memory, or a transform FFTW would not plan: no exception leaves a C entry point.
        return TALLISK_STATUS_FAILED;
    }
}

int32_t unsupported(int16_t **samples, int32_t *wordCount)
{
    // Either pointer may be null here, and the other is still cleared.
    if (samples)
        *samples = nullptr;
    if (wordCount)
        *wordCount = 0;
    return TALLISK_STATUS_FAILED;
}

} // namespace

int32_t GetALGVersion(const char **version)
{
    // A string literal with static lifetime, which the caller must not free.
    if (version)
        *version = "Tallisk 1.0.0";
    return TALLISK_STATUS_OK;
}

int32_t GenSignalObjCreatSelfEncode(uint16_t model, uint32_t identityWord, uint64_t uniqueId)
{
    if (model == 0 || identityWord == 0 || uniqueId == 0)
        return TALLISK_STATUS_INVALID_ARGUMENT;
    try {
        return registry().create(model, identityWord, uniqueId);
    } catch (const std::bad_alloc &) {
        // The counter has already moved on when the insertion throws, so that number is merely
        // skipped.
        return TALLISK_STATUS_FAILED;
    }
}

int32_t GenSignalObjRelease(int32_t handle)
{
    return registry().release(handle) ? TALLISK_STATUS_OK : TALLISK_STATUS_FAILED;
}

int32_t GenerateDigitalModWaveform(int32_t handle, const TalliskDigitalParams *params, double sampleRate,
                                   int32_t symbolCount, int16_t **samples, int32_t *wordCount)
{
    // params is dereferenced only inside the lambda, which runGenerator calls after its null
    // check. Capturing by reference is enough because the call ends before this function returns.
    return runGenerator(handle, params, samples, wordCount, [&](IqWords &words) {
        return Tallisk::generateDigital(*params, sampleRate, symbolCount, words);
    });
}

int32_t GenerateDssWaveform(int32_t handle, const TalliskDsssParams *params, double sampleRate,
                            int32_t symbolCount, int16_t **samples, int32_t *wordCount)
{
    return runGenerator(handle, params, samples, wordCount, [&](IqWords &words) {
        return Tallisk::generateDsss(*params, sampleRate, symbolCount, words);
    });
}

int32_t GenerateOFDMWaveform(int32_t handle, const TalliskOfdmParams *params, double sampleRate,
                             int16_t **samples, int32_t *wordCount)
{
    return runGenerator(handle, params, samples, wordCount, [&](IqWords &words) {
        return Tallisk::generateOfdm(*params, sampleRate, words);
    });
}

int32_t GenerateStepSweepWaveform(int32_t handle, const TalliskStepSweepParams *params, double sampleRate,
                                  int16_t **samples, int32_t *wordCount)
{
    return runGenerator(handle, params, samples, wordCount, [&](IqWords &words) {
        return Tallisk::generateStepSweep(*params, sampleRate, words);
    });
}

// The handle is ignored, here and in the entry points below, so samples generated earlier on it
// stay valid.
int32_t GenerateAmWaveform(int32_t, const void *, double, int16_t **samples, int32_t *wordCount)
{
    return unsupported(samples, wordCount);
}

int32_t GenerateFmWaveform(int32_t, const void *, double, int16_t **samples, int32_t *wordCount)
{
    return unsupported(samples, wordCount);
}

int32_t GeneratePulseWaveform(int32_t, const void *, double, int16_t **samples, int32_t *wordCount)
{
    return unsupported(samples, wordCount);
}

int32_t GenerateMultitoneWaveform(int32_t, const void *, double, int16_t **samples, int32_t *wordCount)
{
    return unsupported(samples, wordCount);
}

int32_t GenerateRampSweepWaveform(int32_t, const void *, double, int16_t **samples, int32_t *wordCount)
{
    return unsupported(samples, wordCount);
}

int32_t GenerateAWGNWaveform(int32_t, const void *, double, int16_t **samples, int32_t *wordCount)
{
    return unsupported(samples, wordCount);
}
