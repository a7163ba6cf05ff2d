/*
 * Tallisk: waveform algorithm library.
 *
 * A plain C interface so that the device library can load it by file name and
 * resolve the entry points by name. A signal object (handle) is bound to the
 * identity of the connected instrument; each generator call on a handle returns
 * interleaved signed 16-bit I/Q words in a buffer that the handle owns. The
 * buffer stays valid until the next generator call on the same handle or until
 * GenSignalObjRelease, which frees it.
 *
 * Parameter records are read only during the call. Every field is checked; a
 * record out of range gives TALLISK_STATUS_INVALID_ARGUMENT and no buffer.
 */
#ifndef TALLISK_H
#define TALLISK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(TALLISK_LIBRARY)
#    define TALLISK_EXPORT __declspec(dllexport)
#  else
#    define TALLISK_EXPORT __declspec(dllimport)
#  endif
#else
#  define TALLISK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define TALLISK_API extern "C" TALLISK_EXPORT
#else
#  define TALLISK_API TALLISK_EXPORT
#endif

/* Results of every entry point. */
#define TALLISK_STATUS_OK 0
/* Unknown handle, unsupported entry point, or memory exhausted. */
#define TALLISK_STATUS_FAILED (-1)
/* A null pointer, a field out of range, a modulation type the family does not
 * support, a sample rate that disagrees with the record, or a waveform longer
 * than TALLISK_MAX_SAMPLES or TALLISK_MAX_FILTER_WORK allow. */
#define TALLISK_STATUS_INVALID_ARGUMENT (-2)

/* Longest waveform one call produces, in I/Q samples (two words each). */
#define TALLISK_MAX_SAMPLES (1 << 28)

/* Most filter work one call takes on: samples x (filterLength + 1) for the
 * filters that span filterLength symbols (types 2 to 4). Longer requests are
 * refused, so that every call returns within seconds. */
#define TALLISK_MAX_FILTER_WORK (INT64_C(1) << 32)

/* Modulation types (all families share the values). */
enum TalliskModulationType {
    TALLISK_MOD_BPSK = 1,
    TALLISK_MOD_DBPSK = 2,
    TALLISK_MOD_QPSK = 3,
    TALLISK_MOD_DQPSK = 4,
    TALLISK_MOD_OQPSK = 5,
    TALLISK_MOD_PI4_DQPSK = 6,
    TALLISK_MOD_PSK8 = 7,
    TALLISK_MOD_D8PSK = 8,
    TALLISK_MOD_PSK16 = 9,
    TALLISK_MOD_QAM16 = 10,
    TALLISK_MOD_QAM64 = 11,
    TALLISK_MOD_QAM256 = 12,
    TALLISK_MOD_QAM1024 = 13,
    TALLISK_MOD_ASK2 = 14,
    TALLISK_MOD_FSK2 = 15,
    TALLISK_MOD_FSK4 = 16,
    TALLISK_MOD_FSK8 = 17,
    TALLISK_MOD_FSK16 = 18,
    TALLISK_MOD_ASK4 = 19,
    TALLISK_MOD_ASK8 = 20,
    TALLISK_MOD_APSK16 = 21
};

enum TalliskFilterType {
    TALLISK_FILTER_RECTANGULAR = 1,
    TALLISK_FILTER_RAISED_COSINE = 2,
    TALLISK_FILTER_ROOT_RAISED_COSINE = 3,
    TALLISK_FILTER_GAUSSIAN = 4, /* filterAlpha is the bandwidth-time product */
    TALLISK_FILTER_HALF_SINE = 5
};

/*
 * Single-carrier record, 48 bytes packed on 4-byte boundaries.
 * Ranges: modulationType 1..21; symbolRate > 0; fskDeviation > 0 for the FSK
 * types (peak deviation: the outermost tone's offset), ignored otherwise; pn
 * 4..24; sequenceSeed >= 1; filterType 1..5; filterLength 1..400 / oversample
 * symbols for every filter type (used by types 2 to 4; rectangular and
 * half-sine pulses last one symbol); oversample even, 2..32; filterAlpha
 * 0.025..1 for types 2 and 3, 0.15..2.5 for type 4, ignored otherwise.
 * Linear types need sampleRate = oversample x symbolRate and give
 * symbolCount x oversample samples. FSK types need symbolRate <= sampleRate and
 * fskDeviation < sampleRate / 2, and give the whole samples of the word count
 * ceil(ceil(4 x symbolCount x sampleRate / symbolRate) / 2).
 */
#pragma pack(push, 4)
typedef struct TalliskDigitalParams {
    int32_t modulationType;
    double symbolRate;
    double fskDeviation;
    int32_t pn;
    int32_t sequenceSeed;
    int32_t filterType;
    int32_t filterLength;
    int32_t oversample;
    double filterAlpha;
} TalliskDigitalParams;
#pragma pack(pop)

/*
 * DSSS record, 40 bytes, natural alignment. Every data symbol is spread by the
 * maximal-length code of order `code` (4..16, 2^code - 1 chips); oversample
 * (even, 2..32) is in samples per chip and filterLength (1..400 / oversample)
 * in chips. Linear modulation types only (1..14, 19, 20). sampleRate must be
 * oversample x symbolRate x (2^code - 1); the waveform has
 * symbolCount x (2^code - 1) x oversample samples. Other ranges as above.
 */
typedef struct TalliskDsssParams {
    double symbolRate;
    int32_t modulationType;
    int32_t code;
    int32_t filterLength;
    int32_t oversample;
    double filterAlpha;
    int32_t sequenceSeed;
    int32_t filterType;
} TalliskDsssParams;

/*
 * OFDM record, 38 bytes packed. fftSize a power of two 16..2048; symbolCount
 * >= 1; the guard-band counts and the DC carrier must leave at least one
 * carrier; guardInterval (cyclic prefix, percent of fftSize) and windowLength
 * (raised-cosine transition, percent of the cyclic prefix) 0..100; windowed and
 * nullDC 0 or 1. Memoryless constellations only (1, 3, 7, 9..14, 19, 20).
 * The waveform has symbolCount x (fftSize + ceil(fftSize x guardInterval / 100))
 * samples. sampleRate must be finite and > 0.
 */
#pragma pack(push, 1)
typedef struct TalliskOfdmParams {
    uint8_t reserved[8];
    int32_t fftSize;
    int32_t symbolCount;
    int32_t guardBandCarriersLeft;
    int32_t guardBandCarriersRight;
    int32_t guardInterval;
    int32_t windowLength;
    uint8_t windowed;
    int32_t modulationType;
    uint8_t nullDC;
} TalliskOfdmParams;
#pragma pack(pop)

/*
 * Step sweep record, 28 bytes packed on 4-byte boundaries: points >= 2 tones
 * evenly spaced from startFrequency to stopFrequency (Hz), each held for
 * dwellTime seconds, relative to the centre (start + stop) / 2. Every tone must
 * lie below sampleRate / 2 and each dwell must hold at least one sample; the
 * waveform has points x round(dwellTime x sampleRate) samples.
 */
#pragma pack(push, 4)
typedef struct TalliskStepSweepParams {
    double startFrequency;
    double stopFrequency;
    int32_t points;
    double dwellTime;
} TalliskStepSweepParams;
#pragma pack(pop)

#ifdef __cplusplus
#  define TALLISK_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define TALLISK_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
TALLISK_STATIC_ASSERT(sizeof(TalliskDigitalParams) == 48, "digital record size");
TALLISK_STATIC_ASSERT(offsetof(TalliskDigitalParams, symbolRate) == 4, "digital symbolRate offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDigitalParams, fskDeviation) == 12, "digital fskDeviation offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDigitalParams, pn) == 20, "digital pn offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDigitalParams, sequenceSeed) == 24, "digital seed offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDigitalParams, filterType) == 28, "digital filterType offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDigitalParams, filterLength) == 32, "digital filterLength offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDigitalParams, oversample) == 36, "digital oversample offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDigitalParams, filterAlpha) == 40, "digital filterAlpha offset");
TALLISK_STATIC_ASSERT(sizeof(TalliskDsssParams) == 40, "DSSS record size");
TALLISK_STATIC_ASSERT(offsetof(TalliskDsssParams, modulationType) == 8, "DSSS modulationType offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDsssParams, code) == 12, "DSSS code offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDsssParams, filterLength) == 16, "DSSS filterLength offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDsssParams, oversample) == 20, "DSSS oversample offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDsssParams, filterAlpha) == 24, "DSSS filterAlpha offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDsssParams, sequenceSeed) == 32, "DSSS seed offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskDsssParams, filterType) == 36, "DSSS filterType offset");
TALLISK_STATIC_ASSERT(sizeof(TalliskOfdmParams) == 38, "OFDM record size");
TALLISK_STATIC_ASSERT(offsetof(TalliskOfdmParams, fftSize) == 8, "OFDM fftSize offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskOfdmParams, symbolCount) == 12, "OFDM symbolCount offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskOfdmParams, guardBandCarriersLeft) == 16, "OFDM left guard offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskOfdmParams, guardBandCarriersRight) == 20, "OFDM right guard offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskOfdmParams, guardInterval) == 24, "OFDM guardInterval offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskOfdmParams, windowLength) == 28, "OFDM windowLength offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskOfdmParams, windowed) == 32, "OFDM windowed offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskOfdmParams, modulationType) == 33, "OFDM modulationType offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskOfdmParams, nullDC) == 37, "OFDM nullDC offset");
TALLISK_STATIC_ASSERT(sizeof(TalliskStepSweepParams) == 28, "step sweep record size");
TALLISK_STATIC_ASSERT(offsetof(TalliskStepSweepParams, points) == 16, "step sweep points offset");
TALLISK_STATIC_ASSERT(offsetof(TalliskStepSweepParams, dwellTime) == 20, "step sweep dwellTime offset");
#undef TALLISK_STATIC_ASSERT

/* Writes a pointer to the library's version text when `version` is not null. */
TALLISK_API int32_t GetALGVersion(const char **version);

/* A signal object bound to the instrument's identity; model, identity word and
 * unique id must all be non-zero. Returns a handle > 0, or TALLISK_STATUS_*. */
TALLISK_API int32_t GenSignalObjCreatSelfEncode(uint16_t model, uint32_t identityWord, uint64_t uniqueId);

/* Frees the signal object and its sample buffer. */
TALLISK_API int32_t GenSignalObjRelease(int32_t handle);

/* Generators. On success *samples points at *wordCount words (an even count,
 * I then Q); on failure they are set to null and 0. */
TALLISK_API int32_t GenerateDigitalModWaveform(int32_t handle, const TalliskDigitalParams *params, double sampleRate,
                                               int32_t symbolCount, int16_t **samples, int32_t *wordCount);
TALLISK_API int32_t GenerateDssWaveform(int32_t handle, const TalliskDsssParams *params, double sampleRate,
                                        int32_t symbolCount, int16_t **samples, int32_t *wordCount);
TALLISK_API int32_t GenerateOFDMWaveform(int32_t handle, const TalliskOfdmParams *params, double sampleRate,
                                         int16_t **samples, int32_t *wordCount);
TALLISK_API int32_t GenerateStepSweepWaveform(int32_t handle, const TalliskStepSweepParams *params, double sampleRate,
                                              int16_t **samples, int32_t *wordCount);

/* Resolvable for completeness; these kinds are computed elsewhere and the
 * entry points return TALLISK_STATUS_FAILED. */
TALLISK_API int32_t GenerateAmWaveform(int32_t handle, const void *params, double sampleRate,
                                       int16_t **samples, int32_t *wordCount);
TALLISK_API int32_t GenerateFmWaveform(int32_t handle, const void *params, double sampleRate,
                                       int16_t **samples, int32_t *wordCount);
TALLISK_API int32_t GeneratePulseWaveform(int32_t handle, const void *params, double sampleRate,
                                          int16_t **samples, int32_t *wordCount);
TALLISK_API int32_t GenerateMultitoneWaveform(int32_t handle, const void *params, double sampleRate,
                                              int16_t **samples, int32_t *wordCount);
TALLISK_API int32_t GenerateRampSweepWaveform(int32_t handle, const void *params, double sampleRate,
                                              int16_t **samples, int32_t *wordCount);
TALLISK_API int32_t GenerateAWGNWaveform(int32_t handle, const void *params, double sampleRate,
                                         int16_t **samples, int32_t *wordCount);

#endif /* TALLISK_H */
