#include "multitonesynthesis.h"

#include "../modulation/generatedplayback.h"
#include "../modulation/spectrumfunctions.h"

#include <fftw/fftwtransform.h>
#include <utils/failuretext.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <random>

namespace MultitoneModule {
namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kPi = 3.14159265358979323846264338327950;
constexpr quint64 kPollInterval = 1024;
// Rows of the factored transform: long enough for FFTW to do the work, short enough
// to stay in cache and to poll cancellation every few hundred microseconds.
constexpr quint64 kRowLimit = 16384;
// Rows converted together, so each period sample of a column is written in one run.
constexpr quint64 kRowBlock = 16;
constexpr int kSpectrumLength = 512;

QString text(const char *source)
{
    return QCoreApplication::translate("MultitoneModule", source);
}

double wrapPhase(double phase)
{
    double wrapped = std::fmod(phase, kTwoPi);
    if (wrapped < 0)
        wrapped += kTwoPi;
    return wrapped;
}

bool isPowerOfTwo(quint64 n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

// e^(2 pi i k n / N) with k n reduced modulo N first, so large products keep full precision.
Complex exactTwiddle(quint64 k, quint64 n, quint64 count)
{
    const unsigned __int128 product = (unsigned __int128)(k % count) * (n % count);
    const quint64 reduced = quint64(product % count);
    return std::polar(1.0, kTwoPi * double(reduced) / double(count));
}

struct FftwBufferDeleter
{
    void operator()(Complex *p) const { Fftw::Api<double>::release(p); }
};
using Workspace = std::unique_ptr<Complex[], FftwBufferDeleter>;

Workspace allocateWorkspace(quint64 count)
{
    if (count > std::numeric_limits<size_t>::max() / sizeof(Complex))
        throw std::bad_alloc();
    auto *data = static_cast<Complex *>(Fftw::Api<double>::allocate(size_t(count) * sizeof(Complex)));
    if (!data)
        throw std::bad_alloc();
    return Workspace(data);
}

// The largest divisor of n that is at most limit.
quint64 rowLength(quint64 n)
{
    for (quint64 d = std::min(n, kRowLimit); d > 1; --d) {
        if (n % d == 0)
            return d;
    }
    return 1;
}

// The period as a rows x columns table, N = rows x columns: with bin k = k1 x columns + k2
// and sample n = r + rows x c, x[n] = sum over k2 of e^(2 pi i k2 c / columns) Y[r][k2]
// with Y[r][k2] = sum of v_k e^(2 pi i k r / N) over the bins k = k2 mod columns. Each
// row of Y is filled from the few occupied bins and transformed by FFTW in place, so
// the table at [r][c] holds x[r + rows x c]. One column (N rows) is the direct sum.
struct FactoredPeriod
{
    quint64 count = 0;
    quint64 rows = 1;
    quint64 columns = 1;

    FactoredPeriod(quint64 n, size_t binCount)
        : count(n)
        , columns(rowLength(n))
    {
        rows = n / columns;
        // A length with no useful factor: one transform of the whole period costs less
        // than filling that many rows, though it cannot stop half way.
        const double fillCost = double(binCount) * double(rows);
        if (rows > 1 && n <= quint64(std::numeric_limits<int>::max())
            && fillCost > 2 * double(n) * std::log2(double(n))) {
            rows = 1;
            columns = n;
        }
    }

    // Writes (or, with accumulate, adds) the bins' phasors into table (count entries);
    // false when superseded. Each row is cleared just before it is filled, so the
    // table's memory is first touched where cancellation is polled.
    bool synthesize(const std::vector<SparseBin> &bins, Complex *table, const GenerationToken &token,
                    bool accumulate = false) const
    {
        Rows source(*this, bins, table);
        for (quint64 r = 0; r < rows; ++r) {
            if (!source.next(table + r * columns, token, accumulate))
                return false;
        }
        return true;
    }

    // The table's rows in turn, each as synthesize leaves it. A row's transform runs
    // on memory aligned as the table's row would be: `like` is aligned as the table.
    class Rows
    {
    public:
        Rows(const FactoredPeriod &period, const std::vector<SparseBin> &bins, Complex *like)
            : m_period(period)
        {
            if (period.columns > 1) {
                auto *values = reinterpret_cast<fftw_complex *>(like);
                m_plan = Fftw::PlanCache<double>::get(int(period.columns), FFTW_BACKWARD, values, values);
                if (!m_plan)
                    throw Fftw::PlanFailure(size_t(period.columns));
            }
            m_rotors.reserve(bins.size());
            for (const SparseBin &bin : bins) {
                if (bin.value != Complex(0, 0)) {
                    const quint64 k = quint64(bin.bin);
                    m_rotors.push_back(
                            {k, k % period.columns, bin.value, exactTwiddle(k, 1, period.count), Complex(1, 0)});
                }
            }
        }

        // Fills the next row; false when superseded.
        bool next(Complex *row, const GenerationToken &token, bool accumulate = false)
        {
            const quint64 r = m_row++;
            const quint64 columns = m_period.columns;
            if ((r % kPollInterval == 0 || columns >= kPollInterval) && token.superseded())
                return false;
            if (!accumulate)
                std::fill(row, row + columns, Complex(0, 0));
            for (Rotor &rotor : m_rotors) {
                // A fresh exact twiddle now and then keeps the recursion from drifting.
                if (r % kPollInterval == 0 && r != 0)
                    rotor.twiddle = exactTwiddle(rotor.bin, r, m_period.count);
                row[rotor.column] += rotor.value * rotor.twiddle;
                rotor.twiddle *= rotor.step;
            }
            if (m_plan) {
                auto *values = reinterpret_cast<fftw_complex *>(row);
                Fftw::Api<double>::execute(m_plan.get(), values, values);
            }
            return true;
        }

    private:
        struct Rotor
        {
            quint64 bin;
            quint64 column;
            Complex value;
            Complex step;
            Complex twiddle;
        };
        const FactoredPeriod &m_period;
        Fftw::PlanCache<double>::Shared m_plan;
        std::vector<Rotor> m_rotors;
        quint64 m_row = 0;
    };

    // Calls visit(first, last, block) for blocks of kRowBlock rows in turn, block
    // holding rows first .. last - 1 as the table would; false when superseded or
    // when visit returns false. Only one block is held at a time.
    template<class Visit>
    bool forEachRowBlock(const std::vector<SparseBin> &bins, Complex *block, const GenerationToken &token,
                         Visit visit) const
    {
        Rows source(*this, bins, block);
        for (quint64 first = 0; first < rows; first += kRowBlock) {
            const quint64 last = std::min(rows, first + kRowBlock);
            for (quint64 r = first; r < last; ++r) {
                if (!source.next(block + (r - first) * columns, token))
                    return false;
            }
            if (!visit(first, last, block))
                return false;
        }
        return true;
    }
};

bool correctDcOffset(Complex *samples, quint64 count, Complex target, const GenerationToken &token)
{
    if (count == 0)
        return !token.superseded();
    double re = 0;
    double im = 0;
    for (quint64 n = 0; n < count; ++n) {
        if (n % kPollInterval == 0 && token.superseded())
            return false;
        re += samples[n].real();
        im += samples[n].imag();
    }
    const Complex shift = Complex(re / double(count), im / double(count)) - target;
    for (quint64 n = 0; n < count; ++n) {
        if (n % kPollInterval == 0 && token.superseded())
            return false;
        samples[n] -= shift;
    }
    return true;
}

// The running sums of the parts, in order, and their extremes.
struct PeriodSums
{
    double re = 0;
    double im = 0;
    double lowRe = std::numeric_limits<double>::infinity();
    double highRe = -std::numeric_limits<double>::infinity();
    double lowIm = std::numeric_limits<double>::infinity();
    double highIm = -std::numeric_limits<double>::infinity();

    // The largest part of every value - shift. A rounded difference grows with its
    // first operand, so the extremes of the values give the extremes of the differences.
    double largestPart(Complex shift) const
    {
        if (!(lowRe <= highRe))
            return 0;
        return std::max({0.0, std::abs(highRe - shift.real()), std::abs(lowRe - shift.real()),
                         std::abs(highIm - shift.imag()), std::abs(lowIm - shift.imag())});
    }
};

bool addUp(const Complex *values, quint64 count, quint64 *polled, const GenerationToken &token, PeriodSums *sums)
{
    for (quint64 i = 0; i < count; ++i) {
        if ((*polled)++ % kPollInterval == 0 && token.superseded())
            return false;
        const double re = values[i].real();
        const double im = values[i].imag();
        sums->re += re;
        sums->im += im;
        sums->lowRe = std::min(sums->lowRe, re);
        sums->highRe = std::max(sums->highRe, re);
        sums->lowIm = std::min(sums->lowIm, im);
        sums->highIm = std::max(sums->highIm, im);
    }
    return true;
}

// Outside these a peak is compared by hypot alone: their squares lose precision or overflow.
constexpr double kSmallestCompared = 0x1p-400;
constexpr double kLargestCompared = 0x1p+400;

// The peak magnitude, the largest part and the sum of the powers of values - shift,
// carried on from what the pointers hold. A value whose power stays clearly below
// the peak's square cannot raise the peak, so hypot runs only for the few near it
// and the peak is still hypot's, to the bit.
bool measurePeriod(const Complex *values, quint64 count, Complex shift, const GenerationToken &token, double *peak,
                   double *largest, double *sum, quint64 *polled = nullptr)
{
    quint64 local = 0;
    quint64 &poll = polled ? *polled : local;
    const auto barFor = [](double magnitude) {
        return magnitude >= kSmallestCompared && magnitude <= kLargestCompared
                ? magnitude * magnitude * (1 - 0x1p-40)
                : 0.0;
    };
    double bar = barFor(*peak);
    double high = *largest;
    double total = *sum;
    for (quint64 i = 0; i < count; ++i) {
        if (poll++ % kPollInterval == 0 && token.superseded()) {
            *largest = high;
            *sum = total;
            return false;
        }
        const Complex z = values[i] - shift;
        const double power = z.real() * z.real() + z.imag() * z.imag();
        if (!(power < bar)) {
            *peak = std::max(*peak, std::hypot(z.real(), z.imag()));
            bar = barFor(*peak);
        }
        high = std::max({high, std::abs(z.real()), std::abs(z.imag())});
        total += power;
    }
    *largest = high;
    *sum = total;
    return true;
}

qint16 toWord(double value, double scale)
{
    return qint16(std::clamp<long long>(std::llround(value * scale), -32767, 32767));
}

} // namespace

MultitoneGeneratorProfile normalizedProfile(MultitoneGeneratorProfile profile)
{
    profile.PhaseMode = std::clamp(profile.PhaseMode, int(Fixed), int(Parabolic));
    profile.Count = std::clamp(profile.Count, 2, 1024);
    profile.FreqSpacing = profile.FreqSpacing >= 1000 ? profile.FreqSpacing : 1000.0;
    profile.NotchWidth = profile.NotchWidth >= 0 ? profile.NotchWidth : 0.0;
    profile.FixedPhaseOffset = wrapPhase(profile.FixedPhaseOffset);
    // fmod(2 pi - tiny, 2 pi) + 2 pi may round up to 2 pi.
    if (!(profile.FixedPhaseOffset < kTwoPi))
        profile.FixedPhaseOffset = 0;
    return profile;
}

double latticeUnit(const MultitoneGeneratorProfile &profile)
{
    return profile.Count % 2 == 0 && !profile.EvenCountCenterToneMask ? profile.FreqSpacing / 2 : profile.FreqSpacing;
}

double displayOffset(const MultitoneGeneratorProfile &profile)
{
    return profile.EvenCountCenterToneMask && profile.Count % 2 == 0 ? profile.FreqSpacing / 2 : 0.0;
}

QVector<CandidateTone> buildCandidateTones(const MultitoneGeneratorProfile &profile)
{
    const int n = profile.Count;
    const double unit = latticeUnit(profile);
    QVector<qint64> multiples;
    if (n % 2 != 0) {
        for (qint64 k = -(n - 1) / 2; k <= (n - 1) / 2; ++k)
            multiples.append(k);
    } else if (!profile.EvenCountCenterToneMask) {
        for (qint64 k = 1 - n; k <= n - 1; k += 2)
            multiples.append(k);
    } else {
        for (qint64 k = -n / 2; k <= n / 2 - 1; ++k)
            multiples.append(k);
    }
    QVector<CandidateTone> candidates;
    candidates.reserve(multiples.size());
    for (qint64 k : qAsConst(multiples))
        candidates.append({double(k) * unit, k, candidates.size()});
    return candidates;
}

std::vector<bool> enabledToneMask(const QVector<CandidateTone> &candidates, const QStringList &enabled,
                                  int *validCount)
{
    std::vector<bool> mask(size_t(candidates.size()), false);
    int valid = 0;
    for (const QString &entry : enabled) {
        bool ok = false;
        const int index = entry.toInt(&ok, 10);
        if (ok && index >= 0 && index < candidates.size() && !mask[size_t(index)]) {
            mask[size_t(index)] = true;
            ++valid;
        }
    }
    if (validCount)
        *validCount = valid;
    return mask;
}

QStringList allToneIndices(const QVector<CandidateTone> &candidates)
{
    QStringList indices;
    indices.reserve(candidates.size());
    for (int i = 0; i < candidates.size(); ++i)
        indices.append(QString::number(i));
    return indices;
}

QStringList normalizeEnabledToneIndices(const QStringList &enabled, const QVector<CandidateTone> &candidates,
                                        bool discrete)
{
    if (candidates.isEmpty())
        return {};
    if (enabled.isEmpty())
        return discrete ? QStringList() : allToneIndices(candidates);
    const std::vector<bool> mask = enabledToneMask(candidates, enabled);
    QStringList canonical;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i])
            canonical.append(QString::number(i));
    }
    return canonical;
}

QStringList remapEnabledToneIndices(const QStringList &oldEnabled, const QVector<CandidateTone> &oldCandidates,
                                    const QVector<CandidateTone> &newCandidates)
{
    if (newCandidates.isEmpty())
        return {};
    if (oldCandidates.isEmpty())
        return allToneIndices(newCandidates);
    const std::vector<bool> oldMask = enabledToneMask(oldCandidates, oldEnabled);
    QStringList remapped;
    for (const CandidateTone &tone : newCandidates) {
        const auto old = std::find_if(oldCandidates.cbegin(), oldCandidates.cend(), [&tone](const CandidateTone &c) {
            return c.latticeMultiple == tone.latticeMultiple;
        });
        if (old != oldCandidates.cend() && !oldMask[size_t(old->index)])
            continue;
        remapped.append(QString::number(tone.index));
    }
    return remapped;
}

QVector<CandidateToneView> buildCandidateToneViews(const QVector<CandidateTone> &candidates,
                                                   const QStringList &enabled, double offset)
{
    const std::vector<bool> mask = enabledToneMask(candidates, enabled);
    QVector<CandidateToneView> views;
    views.reserve(candidates.size());
    for (const CandidateTone &tone : candidates)
        views.append({tone.index, tone.frequency, tone.frequency + offset, mask[size_t(tone.index)]});
    return views;
}

QVector<CandidateTone> selectEnabledTones(const QVector<CandidateTone> &candidates, const QStringList &enabled)
{
    const std::vector<bool> mask = enabledToneMask(candidates, enabled);
    QVector<CandidateTone> selected;
    for (int i = 0; i < candidates.size(); ++i) {
        if (mask[size_t(i)])
            selected.append(candidates[i]);
    }
    return selected;
}

QVector<CandidateTone> removeNotchedTones(const QVector<CandidateTone> &candidates, double notchWidth, double offset,
                                          double *effectiveNotchWidth)
{
    if (effectiveNotchWidth)
        *effectiveNotchWidth = 0;
    if (!(notchWidth > 0))
        return candidates;
    QVector<CandidateTone> kept;
    for (const CandidateTone &tone : candidates) {
        if (!(notchWidth / 2 > std::abs(tone.frequency + offset)))
            kept.append(tone);
    }
    if (kept.size() == candidates.size())
        return candidates;
    double nearest = 0;
    for (const CandidateTone &tone : qAsConst(kept)) {
        const double distance = std::abs(tone.frequency + offset);
        if (distance > 0 && (nearest == 0 || distance < nearest))
            nearest = distance;
    }
    if (effectiveNotchWidth)
        *effectiveNotchWidth = 2 * nearest;
    return kept;
}

QVector<CandidateTone> playedTones(const MultitoneGeneratorProfile &profile, const QVector<CandidateTone> &candidates,
                                   double *effectiveNotchWidth)
{
    if (profile.DiscreteKeepToneMode) {
        if (effectiveNotchWidth)
            *effectiveNotchWidth = 0;
        return selectEnabledTones(candidates, profile.EnabledToneIndices);
    }
    return removeNotchedTones(candidates, profile.NotchWidth, displayOffset(profile), effectiveNotchWidth);
}

QVector<double> computeTonePhases(const MultitoneGeneratorProfile &profile, const QVector<CandidateTone> &played,
                                  int candidateCount)
{
    const double offset = profile.FixedPhaseOffset;
    const int m = std::max(candidateCount, 0);
    QVector<double> byCandidate(m, offset);
    if (profile.PhaseMode == Random) {
        std::mt19937 engine(profile.Seed);
        for (int i = 0; i < m; ++i) {
            const quint64 a = engine();
            const quint64 b = engine();
            const double u = double((a >> 11) + (b << 21)) * 0x1p-53;
            byCandidate[i] = wrapPhase(u * kTwoPi + offset);
        }
    } else if (profile.PhaseMode == Parabolic) {
        for (int i = 0; i < m; ++i)
            byCandidate[i] = wrapPhase(kPi * double(i) * double(i - 1) / double(std::max(m, 1)) + offset);
    }
    QVector<double> phases;
    phases.reserve(played.size());
    for (const CandidateTone &tone : played)
        phases.append(tone.index >= 0 && tone.index < m ? byCandidate[tone.index] : offset);
    return phases;
}

std::vector<SparseBin> buildSparseSpectrum(const QVector<ToneRecord> &tones, quint64 sampleCount, int *mergedCount)
{
    if (mergedCount)
        *mergedCount = 0;
    std::vector<SparseBin> bins;
    if (sampleCount == 0)
        return bins;
    const qint64 n = qint64(sampleCount);
    bins.reserve(size_t(tones.size()));
    for (const ToneRecord &tone : tones)
        bins.push_back({((tone.bin % n) + n) % n, std::polar(1.0, tone.phase)});
    std::stable_sort(bins.begin(), bins.end(), [](const SparseBin &a, const SparseBin &b) { return a.bin < b.bin; });
    std::vector<SparseBin> merged;
    merged.reserve(bins.size());
    for (const SparseBin &bin : bins) {
        if (!merged.empty() && merged.back().bin == bin.bin) {
            merged.back().value += bin.value;
            if (mergedCount)
                ++*mergedCount;
        } else {
            merged.push_back(bin);
        }
    }
    return merged;
}

bool fftRadix2InPlace(std::vector<std::complex<double>> &data, bool inverse, const GenerationToken &token)
{
    if (token.superseded())
        return false;
    if (!isPowerOfTwo(data.size()) || data.size() > size_t(std::numeric_limits<int>::max()))
        return false;
    if (data.size() == 1)
        return true;
    Fftw::Transform<double> transform(data.size(), inverse ? Fftw::Inverse : Fftw::Forward);
    std::copy(data.begin(), data.end(), transform.data());
    if (inverse)
        transform.inverse();
    else
        transform.forward();
    std::copy(transform.data(), transform.data() + data.size(), data.begin());
    return !token.superseded();
}

bool synthesizeTonesDirect(const std::vector<SparseBin> &bins, std::vector<std::complex<double>> &samples,
                           const GenerationToken &token)
{
    if (samples.empty())
        return !token.superseded();
    // One column: every "row" is a single sample and the sum is formed directly.
    FactoredPeriod direct(samples.size(), bins.size());
    direct.rows = samples.size();
    direct.columns = 1;
    return direct.synthesize(bins, samples.data(), token, true);
}

bool correctDcOffset(std::vector<std::complex<double>> &samples, std::complex<double> target,
                     const GenerationToken &token)
{
    return correctDcOffset(samples.data(), samples.size(), target, token);
}

MultitoneResult generateMultitoneWaveform(const MultitoneGeneratorProfile &input, const MultitonePlan &plan,
                                          QString *error, const GenerationToken &token)
{
    if (error)
        error->clear();
    MultitoneResult result;
    if (token.superseded())
        return {};
    const MultitoneGeneratorProfile profile = normalizedProfile(input);
    const quint64 n = plan.sampleCount;
    if (!(plan.sampleRate > 0) || n < 2 || n > quint64(std::numeric_limits<qint64>::max()) / 2
        || plan.wordCount != 2 * n || plan.payloadWordCount < plan.wordCount
        || plan.byteCount != 2 * plan.payloadWordCount) {
        if (error)
            *error = text("Multitone generation plan is invalid");
        return {};
    }

    MultitoneSummary &summary = result.summary;
    const QVector<CandidateTone> candidates = buildCandidateTones(profile);
    const QVector<CandidateTone> played = playedTones(profile, candidates, &summary.effectiveNotchWidth);
    summary.sampleRate = plan.sampleRate;
    summary.sampleCount = n;
    summary.toneCount = played.size();
    const QVector<double> phases = computeTonePhases(profile, played, candidates.size());

    Complex dc(0, 0);
    QVector<ToneRecord> records;
    records.reserve(played.size());
    for (int i = 0; i < played.size(); ++i) {
        const CandidateTone &tone = played[i];
        if (tone.latticeMultiple == 0)
            dc = std::polar(1.0, phases[i]);
        const qint64 bin = std::llround(double(n) * tone.frequency / plan.sampleRate);
        const double actual = double(bin) * plan.sampleRate / double(n);
        summary.maxFrequencyError = std::max(summary.maxFrequencyError, std::abs(actual - tone.frequency));
        records.append({tone.frequency, actual, phases[i], bin});
    }

    QString builderError;
    Core::PlaybackPayloadBuilder builder = Core::PlaybackPayloadBuilder::create(plan.payloadWordCount, &builderError);
    if (!builder.isValid()) {
        if (error)
            *error = builderError;
        return result;
    }

    try {
        const std::vector<SparseBin> bins = buildSparseSpectrum(records, n, &summary.mergedBinCount);
        const FactoredPeriod period(n, bins.size());
        double largest = 0;
        double sum = 0;
        qint16 *words = builder.data();
        // Writes a block of rows as words: the table holds sample r + rows x c at [r][c],
        // so a block of rows gives, column by column, runs of consecutive samples.
        quint64 polled = 0;
        const auto convert = [&](quint64 first, quint64 last, const Complex *block, Complex shift, double scale) {
            for (quint64 c = 0; c < period.columns; ++c) {
                if (polled++ % kPollInterval == 0 && token.superseded())
                    return false;
                qint16 *out = words + 2 * (first + period.rows * c);
                for (quint64 r = first; r < last; ++r) {
                    const Complex z = block[(r - first) * period.columns + c] - shift;
                    *out++ = toWord(z.real(), scale);
                    *out++ = toWord(z.imag(), scale);
                }
            }
            return true;
        };
        if (period.rows == 1) {
            // One transform of the whole period: the table is held whole.
            Workspace table = allocateWorkspace(n);
            if (!period.synthesize(bins, table.get(), token))
                return {};
            if (!correctDcOffset(table.get(), n, dc, token))
                return {};
            if (!measurePeriod(table.get(), n, Complex(0, 0), token, &summary.peakMagnitude, &largest, &sum))
                return {};
            summary.scale = largest > 0 ? 32767.0 / largest : 0.0;
            if (!convert(0, 1, table.get(), Complex(0, 0), summary.scale))
                return {};
        } else {
            // The rows are made again for each of two passes over the period, so no more
            // than a block of them is held beside the words. The first gives the mean and
            // the extremes of the parts, hence the shift and the scale; the second
            // measures the shifted rows and writes their words.
            Workspace block = allocateWorkspace(std::min(period.rows, kRowBlock) * period.columns);
            PeriodSums sums;
            quint64 summed = 0;
            if (!period.forEachRowBlock(bins, block.get(), token, [&](quint64 first, quint64 last, const Complex *rows) {
                    return addUp(rows, (last - first) * period.columns, &summed, token, &sums);
                }))
                return {};
            const Complex shift = Complex(sums.re / double(n), sums.im / double(n)) - dc;
            largest = sums.largestPart(shift);
            summary.scale = largest > 0 ? 32767.0 / largest : 0.0;
            quint64 measured = 0;
            double rowLargest = 0;
            if (!period.forEachRowBlock(bins, block.get(), token, [&](quint64 first, quint64 last, const Complex *rows) {
                    return measurePeriod(rows, (last - first) * period.columns, shift, token,
                                         &summary.peakMagnitude, &rowLargest, &sum, &measured)
                            && convert(first, last, rows, shift, summary.scale);
                }))
                return {};
        }
        summary.rmsMagnitude = std::sqrt(sum / double(n));
        summary.crestFactor = summary.rmsMagnitude > 0 ? summary.peakMagnitude / summary.rmsMagnitude : 0.0;
    } catch (const std::bad_alloc &) {
        if (error)
            *error = text("Insufficient memory for multitone synthesis workspace");
        return result;
    } catch (...) {
        // A transform FFTW would not plan, say: its own words, never a claim on memory.
        if (error)
            *error = Utils::failureText();
        return result;
    }

    if (token.superseded())
        return {};
    GeneratedPlayback::PlaybackLayout layout{n, plan.wordCount, plan.payloadWordCount, plan.byteCount};
    result.payload = GeneratedPlayback::publishPlaybackPayload(&builder, layout, error);
    return result;
}

MultitoneSpectrum estimateMultitoneSpectrum(const qint16 *words, quint64 wordCount, double sampleRate)
{
    MultitoneSpectrum spectrum;
    if (!(sampleRate > 0) || !words || wordCount < 4 || wordCount % 2 != 0)
        return spectrum;
    const quint64 samples = wordCount / 2;
    const QVector<double> window = VYRN::blackmanNuttallWindow(kSpectrumLength);
    std::vector<Complex> segment(kSpectrumLength);
    double windowSum = 0;
    for (int i = 0; i < kSpectrumLength; ++i) {
        const quint64 s = quint64(i) % samples;
        segment[size_t(i)] = Complex(words[2 * s] * window[i], words[2 * s + 1] * window[i]);
        windowSum += window[i];
    }
    if (!(windowSum > 0) || !fftRadix2InPlace(segment, false))
        return spectrum;
    const double norm = windowSum * windowSum * 32767.0 * 32767.0;
    spectrum.levels.resize(kSpectrumLength);
    for (int j = 0; j < kSpectrumLength; ++j) {
        const double power = std::norm(segment[size_t((j + kSpectrumLength / 2) % kSpectrumLength)]) / norm;
        spectrum.levels[j] = 10 * std::log10(std::max(1e-15, power));
    }
    spectrum.frequencies = VYRN::centeredFrequencyAxis(sampleRate, kSpectrumLength);
    spectrum.resolutionBandwidth = 1.8851 * sampleRate / kSpectrumLength;
    spectrum.pointCount = kSpectrumLength;
    spectrum.fftLength = kSpectrumLength;
    return spectrum;
}

} // namespace MultitoneModule
