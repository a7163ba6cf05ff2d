#pragma once

#include "../vyrn_global.h"
#include "../modulation/modulationenums.h"

#include <core/txpipeline/playbackpayload.h>

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <complex>
#include <vector>

// A comb of equal-amplitude tones on a frequency lattice, synthesised as exactly one
// period of int16 I/Q words. Stateless and re-entrant: the generator calls these on
// its worker thread, Save IQ Data on the GUI thread.
namespace MultitoneModule {

// The settings; the property names are the keys of the settings JSON.
struct VYRN_EXPORT MultitoneGeneratorProfile
{
    Q_GADGET
    Q_PROPERTY(int PhaseMode MEMBER PhaseMode)
    Q_PROPERTY(double FixedPhaseOffset MEMBER FixedPhaseOffset)
    Q_PROPERTY(uint Seed MEMBER Seed)
    Q_PROPERTY(double NotchWidth MEMBER NotchWidth)
    Q_PROPERTY(int Count MEMBER Count)
    Q_PROPERTY(double FreqSpacing MEMBER FreqSpacing)
    Q_PROPERTY(bool DiscreteKeepToneMode MEMBER DiscreteKeepToneMode)
    Q_PROPERTY(bool EvenCountCenterToneMask MEMBER EvenCountCenterToneMask)
    Q_PROPERTY(QStringList EnabledToneIndices MEMBER EnabledToneIndices)

public:
    int PhaseMode = Fixed;
    double FixedPhaseOffset = 0.0; // radians, added to every tone
    uint Seed = 23;
    double NotchWidth = 0.0; // Hz around the centre; 0 = none
    int Count = 2;
    double FreqSpacing = 1000000.0; // Hz
    // Play exactly the enabled tones instead of applying the notch.
    bool DiscreteKeepToneMode = false;
    // Even counts: the integer lattice (a tone on the device's centre), the device's
    // centre raised by half a spacing.
    bool EvenCountCenterToneMask = false;
    QStringList EnabledToneIndices; // decimal tone indices
};

struct CandidateTone
{
    double frequency = 0; // Hz from the device's centre
    qint64 latticeMultiple = 0; // frequency = latticeMultiple x unit
    int index = 0; // the tone index
};

// One row of the tone table.
struct CandidateToneView
{
    int latticeIndex = 0;
    double requestedFrequency = 0;
    double displayFrequency = 0; // as the carrier shows it
    bool enabled = false;

    friend bool operator==(const CandidateToneView &a, const CandidateToneView &b)
    {
        return a.latticeIndex == b.latticeIndex && a.requestedFrequency == b.requestedFrequency
               && a.displayFrequency == b.displayFrequency && a.enabled == b.enabled;
    }
    friend bool operator!=(const CandidateToneView &a, const CandidateToneView &b) { return !(a == b); }
};

struct ToneRecord
{
    double requestedFrequency = 0;
    double actualFrequency = 0; // of the bin used
    double phase = 0;
    qint64 bin = 0; // signed
};

struct SparseBin
{
    qint64 bin = 0; // 0 .. N-1
    std::complex<double> value;
};

struct MultitonePlan
{
    double sampleRate = 0;
    quint64 sampleCount = 0; // N, one period
    quint64 wordCount = 0; // 2N
    quint64 payloadWordCount = 0; // the period repeated up to the download length
    quint64 byteCount = 0;

    friend bool operator==(const MultitonePlan &a, const MultitonePlan &b)
    {
        return a.sampleRate == b.sampleRate && a.sampleCount == b.sampleCount && a.wordCount == b.wordCount
               && a.payloadWordCount == b.payloadWordCount && a.byteCount == b.byteCount;
    }
    friend bool operator!=(const MultitonePlan &a, const MultitonePlan &b) { return !(a == b); }
};

struct MultitoneSummary
{
    double sampleRate = 0;
    quint64 sampleCount = 0;
    int toneCount = 0;
    double effectiveNotchWidth = 0;
    double peakMagnitude = 0; // before scaling
    double rmsMagnitude = 0;
    double crestFactor = 0; // peak / RMS, linear
    double scale = 0; // to int16
    double maxFrequencyError = 0; // Hz
    int mergedBinCount = 0;
};

struct MultitoneResult
{
    MultitoneSummary summary;
    Core::PlaybackPayload payload;
};

struct MultitoneSpectrum
{
    QVector<double> frequencies; // Hz
    QVector<double> levels; // dB
    double resolutionBandwidth = 0;
    int pointCount = 0;
    int fftLength = 0;
};

// Work is superseded once the counter no longer holds the value taken with it. A
// null token never cancels.
struct GenerationToken
{
    const std::atomic<quint64> *counter = nullptr;
    quint64 generation = 0;

    bool superseded() const { return counter && counter->load(std::memory_order_relaxed) != generation; }
};

VYRN_EXPORT MultitoneGeneratorProfile normalizedProfile(MultitoneGeneratorProfile profile);
// The lattice spacing of the profile's tones, and how far the carrier shows them moved.
VYRN_EXPORT double latticeUnit(const MultitoneGeneratorProfile &profile);
VYRN_EXPORT double displayOffset(const MultitoneGeneratorProfile &profile);

VYRN_EXPORT QVector<CandidateTone> buildCandidateTones(const MultitoneGeneratorProfile &profile);
VYRN_EXPORT std::vector<bool> enabledToneMask(const QVector<CandidateTone> &candidates, const QStringList &enabled,
                                              int *validCount = nullptr);
VYRN_EXPORT QStringList allToneIndices(const QVector<CandidateTone> &candidates);
VYRN_EXPORT QStringList normalizeEnabledToneIndices(const QStringList &enabled,
                                                    const QVector<CandidateTone> &candidates, bool discrete);
VYRN_EXPORT QStringList remapEnabledToneIndices(const QStringList &oldEnabled,
                                                const QVector<CandidateTone> &oldCandidates,
                                                const QVector<CandidateTone> &newCandidates);
VYRN_EXPORT QVector<CandidateToneView> buildCandidateToneViews(const QVector<CandidateTone> &candidates,
                                                               const QStringList &enabled, double displayOffset);
VYRN_EXPORT QVector<CandidateTone> selectEnabledTones(const QVector<CandidateTone> &candidates,
                                                      const QStringList &enabled);
VYRN_EXPORT QVector<CandidateTone> removeNotchedTones(const QVector<CandidateTone> &candidates, double notchWidth,
                                                      double displayOffset, double *effectiveNotchWidth);
// The tones a normalised profile plays: the enabled ones in discrete mode, else those
// outside the notch.
VYRN_EXPORT QVector<CandidateTone> playedTones(const MultitoneGeneratorProfile &profile,
                                               const QVector<CandidateTone> &candidates,
                                               double *effectiveNotchWidth = nullptr);
VYRN_EXPORT QVector<double> computeTonePhases(const MultitoneGeneratorProfile &profile,
                                              const QVector<CandidateTone> &played, int candidateCount);
VYRN_EXPORT std::vector<SparseBin> buildSparseSpectrum(const QVector<ToneRecord> &tones, quint64 sampleCount,
                                                       int *mergedCount);
// An unscaled transform of a power-of-two length; inverse: x[n] = sum X[k] e^(+2 pi i k n / N).
VYRN_EXPORT bool fftRadix2InPlace(std::vector<std::complex<double>> &data, bool inverse,
                                  const GenerationToken &token = {});
// Adds the bins' phasors to samples, one rotating phasor per bin.
VYRN_EXPORT bool synthesizeTonesDirect(const std::vector<SparseBin> &bins,
                                       std::vector<std::complex<double>> &samples, const GenerationToken &token = {});
// Moves the mean of samples onto target.
VYRN_EXPORT bool correctDcOffset(std::vector<std::complex<double>> &samples, std::complex<double> target,
                                 const GenerationToken &token = {});
VYRN_EXPORT MultitoneResult generateMultitoneWaveform(const MultitoneGeneratorProfile &profile,
                                                      const MultitonePlan &plan, QString *error,
                                                      const GenerationToken &token = {});
VYRN_EXPORT MultitoneSpectrum estimateMultitoneSpectrum(const qint16 *words, quint64 wordCount, double sampleRate);

} // namespace MultitoneModule

Q_DECLARE_METATYPE(MultitoneModule::MultitoneGeneratorProfile)
