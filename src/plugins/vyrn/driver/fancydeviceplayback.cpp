/*
 * Stores waveforms in a transmit instrument, plays them, runs frequency, level and list sweeps,
 * and feeds the instrument live sample blocks. Most entry points go through runLocked, which takes
 * the device mutex and checks readiness before a locked body sends a configuration and then hands
 * a StartedOutput to startOutput; a refusal at those steps leads to putBack. Playback needs an
 * earlier download, because m_waveforms maps the caller's waveform number to the slot the
 * instrument gave it. Sweep values are remembered as sent, so that the queries can return them
 * without float rounding. Stream blocks do their own locking, and the carrier preview works from
 * published limits without the device mutex.
 */
#include "fancydevice.h"

#include "drivertext.h"
#include "identifiers.h"

#include <core/txpipeline/devicefeatureids.h>

#include <QDebug>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace Vyrn {

using namespace Core::FeatureIds;
using Text::setText;
using Text::tr;

namespace {

// A monotonic clock, so a change of the system time cannot make the difference of two readings
// jump or wrap. The origin is arbitrary: a value has meaning only against another from this
// function.
quint64 steadyMicros()
{
    using namespace std::chrono;
    return quint64(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// What callers may ask of a list-sweep query buffer.
constexpr int kMaxQueryCapacity = 32767;

// Above max gives max; below min, or NaN, gives min.
double clampInto(double value, double min, double max)
{
    // Written so that NaN falls through: NaN > max is false and NaN >= min is false too, so min
    // comes back. With limits 1 and 10, 12 gives 10, 0.5 gives 1 and NaN gives 1.
    if (value > max)
        value = max;
    return value >= min ? value : min;
}

QString tooManyPoints()
{
    return tr("MScan supports at most %1 points").arg(kMaxListSweepPoints);
}

QString waveformMissing(uint number)
{
    return tr("Waveform %1 not found in cache").arg(number);
}

// Reads count elements from each array, so the pointers must be non-null and count must not be
// negative; configureListSweep checks both before it calls.
QVector<Core::TxMScanPoint> pointsOf(const double *frequencies, const double *levels, const double *dwells, int count)
{
    QVector<Core::TxMScanPoint> points(count);
    for (int i = 0; i < count; ++i)
        points[i] = {frequencies[i], levels[i], dwells[i]};
    return points;
}

} // namespace

// Undoes the rounding of a value that travelled as a float. With 0.1 sent, the float reported back
// equals float(0.1), so the caller gets 0.1 and not 0.10000000149. A report that differs is a
// value the instrument really holds otherwise and is returned as it is. A NaN in sent never
// compares equal, so it also selects the reported value.
double FancyDevice::keptAtFloat(double sent, float reported)
{
    return float(sent) == reported ? sent : double(reported);
}

// Common frame for operations on the instrument. The return value is the operation's own result,
// or false when the operation was never run; error then comes from openOrSay or readyLocked. The
// operation runs with m_mutex held, so it must call the locked variants and not come back through
// here.
bool FancyDevice::runLocked(QString *error, const std::function<bool()> &operation)
{
    if (!openOrSay(error))
        return false;
    QMutexLocker locker(&m_mutex);
    // Readiness is tested again under the mutex, since another thread may have changed the device
    // between the check above and the lock.
    if (!readyLocked(error))
        return false;
    // Declared after the locker, so it is destroyed first and the act ends while the mutex is
    // still held.
    const Act act(*this, false);
    const bool done = operation();
    // Done after a failed operation as well, because a failure may still have changed what the
    // instrument puts out.
    publishAccount();
    return done;
}

// Turns the bool of runLocked into a status code: 0 for success, closedStatus when start was never
// reached, otherwise the negative m_lastError. A failure that left no negative error, such as a
// refused argument, gives -1.
int FancyDevice::sweepStatus(int closedStatus, QString *error, const std::function<bool()> &start)
{
    bool ready = false;
    const auto reached = [&] {
        // Set on entry to the operation, so a device that was closed or not ready can be told from
        // a start that was tried and failed.
        ready = true;
        return start();
    };
    if (runLocked(error, reached))
        return 0;
    return !ready ? closedStatus : m_lastError < 0 ? m_lastError.load() : -1;
}

bool FancyDevice::downloadData(const short *iq, uint sampleCount, double sampleRate, int waveformNumber,
                               QString *error)
{
    return runLocked(error, [&] { return downloadLocked(iq, sampleCount, sampleRate, waveformNumber, error); });
}

// Runs with the device mutex held. A number becomes playable only at the very end, after the
// instrument has reported a slot and a complete transfer; each earlier return leaves it absent
// from m_waveforms.
bool FancyDevice::downloadLocked(const short *iq, uint sampleCount, double sampleRate, int waveformNumber,
                                 QString *error)
{
    // Whatever the instrument held under this number is overwritten or gone once a new
    // download starts: a failed one must not leave the old entry to be played.
    m_waveforms.remove(quint16(waveformNumber));
    uint16_t slot = 0;
    const int status =
        transferLocked(sampleRate, [&] { return tx_download_waveform(&m_handle, iq, sampleCount, &slot); });
    // Giving way is tested before checkStatus, so an interrupted transfer is reported through
    // gaveWay and not as a failed library call.
    if (status == DORVIK_GAVE_WAY)
        return gaveWay(error);
    if (!checkStatus(status, "tx_download_waveform failed", error)) {
        putBack(); // a download stops the channel first
        return false;
    }
    // A positive status is a warning: it is kept for callers, while the error is cleared because
    // the call itself was accepted.
    if (status > 0) {
        m_lastWarning = status;
        m_lastError = 0;
    }
    // No slot, or a transfer cut short by a time-out: nothing whole to cache or play.
    if (slot == DORVIK_NO_WAVEFORM || status == DORVIK_BUS_TIMEOUT) {
        setText(error, tr("The waveform download did not complete (status %1)").arg(status));
        qWarning() << "tx_download_waveform incomplete" << status;
        if (status == DORVIK_BUS_TIMEOUT)
            noteCallFailure(CallFailure::NoAnswer);
        return false;
    }
    // Changed only once the download is whole, so a failed one leaves the rate that
    // startPlaybackLocked and singleWaveform put into their entries.
    m_currentSampleRate = sampleRate;
    m_byteCounter.fetchAndAddRelaxed(int(sampleCount * 4));
    m_waveforms.insert(quint16(waveformNumber), slot);
    return m_lastError == 0;
}

bool FancyDevice::startPlayback(int count, uint first, uint last, QString *error)
{
    return runLocked(error, [&] { return startPlaybackLocked(count, first, last, error); });
}

// Builds the whole entry list from the cache before anything is started, so one missing waveform
// refuses the entire range. count is the repeat value of each entry, while m_triggerCount travels
// separately as the count of the run.
bool FancyDevice::startPlaybackLocked(int count, uint first, uint last, QString *error)
{
    qWarning() << " entering trigger start : start:end:count " << first << last << count;
    // The range is inclusive: first 3 and last 5 give 3 entries. The subtraction is unsigned and
    // the result is then read as signed, so a reversed range such as first 5 and last 2 gives -2
    // and is refused below.
    const qint32 n = qint32(quint32(last - first + 1));
    if (n <= 0) {
        setText(error, tr("Invalid sequence range"));
        return false;
    }
    // The library keeps only the first entries of a longer list.
    if (n > kMaxPlaybackEntries) {
        setText(error, tr("Playback supports at most %1 waveforms").arg(kMaxPlaybackEntries));
        return false;
    }
    askCountedRun(m_triggerCount);
    QVector<PlaybackEntry> entries;
    for (qint32 i = 0; i < n; ++i) {
        // Cache keys are 16 bits wide, so the number is narrowed here in the same way as in
        // downloadLocked.
        const auto cached = m_waveforms.constFind(quint16(first + uint(i)));
        if (cached == m_waveforms.constEnd()) {
            setText(error, waveformMissing(first + uint(i)));
            return false;
        }
        entries.append({*cached, count, m_currentSampleRate});
    }
    const StartedOutput output{ModePlayFromRam, m_triggerCount, m_currentSampleRate, entries,
                               QStringLiteral("Playback armed; waiting for trigger source")};
    const bool started = startOutput(output, true, error);
    if (!started)
        putBack();
    return started;
}

// Splits the entries into the parallel arrays the library expects: index i of slots, repeats and
// rates describes one entry. The texts in failure and the trigger codes are passed on to
// configureStream, which makes the actual calls.
bool FancyDevice::configurePlaybackStream(const QVector<PlaybackEntry> &entries, QString *error, const char *failure,
                                          const TriggerCodes &trigger)
{
    if (entries.isEmpty()) {
        setText(error, tr("Invalid playback stream configuration"));
        return false;
    }
    // These vectors own the memory that config points into. They must stay alive and must not grow
    // between the data() calls and the end of configureStream.
    std::vector<uint16_t> waveformSlots;
    std::vector<int32_t> repeats;
    std::vector<double> rates;
    for (const PlaybackEntry &entry : entries) {
        waveformSlots.push_back(entry.slot);
        repeats.push_back(entry.repeat);
        rates.push_back(entry.sampleRate);
    }
    stream_config config = {};
    config.valid = 1;
    config.mode = STREAM_PLAYBACK_LIST;
    // The count field has 16 bits, so a list must stay within that range; startPlaybackLocked
    // limits its own to kMaxPlaybackEntries.
    config.entry_count = uint16_t(entries.size());
    config.waveforms = waveformSlots.data();
    config.play_counts = repeats.data();
    config.sample_rates = rates.data();
    return configureStream(config, trigger, failure, "channel_config_trigger(TX_PLAYBACK) failed", error);
}

// Resolves the one waveform a playback sweep may use into a single entry. multipleText is the
// untranslated message for a longer range, so each sweep kind can name itself. entries is written
// only on success.
bool FancyDevice::singleWaveform(uint first, uint last, const char *multipleText, QVector<PlaybackEntry> *entries,
                                 QString *error) const
{
    if (first != last) {
        setText(error, tr(multipleText));
        return false;
    }
    const auto cached = m_waveforms.constFind(quint16(first));
    if (cached == m_waveforms.constEnd()) {
        setText(error, waveformMissing(first));
        return false;
    }
    *entries = {{*cached, -1, m_currentSampleRate}};
    return true;
}

// Sends the sweep parameters without starting output. Returns a status of the library, or -1 when
// checkStatus refuses it; callers go on when the result is not negative. The fields a, b and c are
// start, stop and step of the swept quantity and d is the fixed one: the level in a frequency
// sweep, the frequency in a level sweep.
int FancyDevice::sendSweep(SweepKind kind, const SweepRequest &r, bool streaming, QString *error)
{
    channel_handle *tx = txChannelHandle();
    const bool frequency = kind == SweepKind::Frequency;
    // Frequencies go out as double, levels and dwell as float. That narrowing is why the queries
    // later compare against the remembered doubles.
    const int status = frequency ? tx_config_fscan(tx, r.a, r.b, r.c, float(r.d), float(r.dwell))
                                 : tx_config_lscan(tx, r.d, float(r.a), float(r.b), float(r.c), float(r.dwell));
    (frequency ? m_sentFScan : m_sentLScan) = {r.a, r.b, r.c, r.d, r.dwell};
    // An out-of-range report takes its own path below: it is logged and kept as a warning, and the
    // sweep still goes ahead.
    if (status != DORVIK_PARAM_OUT_OF_RANGE) {
        const char *failure = frequency ? "tx_config_fscan failed" : "tx_config_lscan failed";
        return checkStatus(status, failure, error) ? status : -1;
    }
    // QString::arg fills the lowest remaining place number first, not the first in the text. In
    // the level form %5 therefore receives r.d although it stands second, and both forms can share
    // one chain of arguments.
    const QString prefix = streaming ? QStringLiteral("streaming ") : QString();
    const QString values = (frequency ? QStringLiteral("channel=%1 start=%2 stop=%3 step=%4 level=%5 dwell=%6")
                                      : QStringLiteral("channel=%1 freq=%5 start=%2 stop=%3 step=%4 dwell=%6"))
                               .arg(tx->index)
                               .arg(r.a)
                               .arg(r.b)
                               .arg(r.c)
                               .arg(r.d)
                               .arg(r.dwell);
    qWarning().noquote() << QStringLiteral("[Q7ApiContract] %1%2 returned Q7_WARNING_PARAMOUTRANGE after frontend "
                                           "capability validation; %3")
                                .arg(prefix, frequency ? "tx_config_fscan" : "tx_config_lscan", values);
    m_lastWarning = status;
    m_lastError = 0;
    // Clears the caller's text, since this result counts as success.
    setText(error, QString());
    return status;
}

// Starts a frequency or level sweep, from RAM when playback is asked for. Must run under the
// device mutex.
bool FancyDevice::startSweep(SweepKind kind, const SweepRequest &request, QString *error)
{
    askCountedRun(request.count);
    const bool frequency = kind == SweepKind::Frequency;
    // The rate is 0 here; in playback the entry filled in by singleWaveform carries its own rate.
    StartedOutput output{request.playback ? ModePlayFromRam : ModeSweep, request.count, 0, {},
                         frequency ? QStringLiteral("Frequency sweep armed; waiting for trigger source")
                                   : QStringLiteral("Level sweep armed; waiting for trigger source")};
    // The order of the chain matters: the waveform is looked up before anything reaches the
    // instrument, and output starts only after the sweep parameters were accepted. The first
    // failing step stops the rest and leaves its message in error.
    const bool started =
        (!request.playback
         || singleWaveform(request.first, request.last,
                           frequency ? "Playback FScan currently supports a single waveform only"
                                     : "Playback LScan currently supports a single waveform only",
                           &output.entries, error))
        && sendSweep(kind, request, false, error) >= 0 && startOutput(output, true, error);
    if (!started) {
        putBack();
        return false;
    }
    (frequency ? m_fscanCount : m_lscanCount) = request.count;
    return true;
}

// The streaming form needs no waveform lookup, since samples arrive later through
// downloadDataRealTime. That function accepts blocks only at the rate the stream was configured
// with, so sampleRate here fixes the rate of the blocks to come.
bool FancyDevice::startStreamingSweep(SweepKind kind, double sampleRate, const SweepRequest &request, QString *error)
{
    const bool frequency = kind == SweepKind::Frequency;
    // Underruns are counted per run; without the reset, gaps of an earlier stream would show up in
    // this one.
    m_underruns.storeRelaxed(0);
    const StartedOutput output{Ids::ModeStream, request.count, sampleRate, {},
                               frequency ? QStringLiteral("Streaming frequency sweep armed; waiting for trigger source")
                                         : QStringLiteral("Streaming level sweep armed; waiting for trigger source")};
    const bool started = sendSweep(kind, request, true, error) >= 0 && startOutput(output, true, error);
    // The count is remembered only for a sweep that started, because the query functions report it
    // as the current one.
    if (started)
        (frequency ? m_fscanCount : m_lscanCount) = request.count;
    else
        putBack();
    return started;
}

// Starts a sweep over explicit points in one of three forms: plain, playing a single cached
// waveform, or streaming. The request is checked completely before the first library call, so a
// refused one has sent no sweep points.
bool FancyDevice::startListSweep(const ListSweepRequest &request, QString *error)
{
    askCountedRun(request.count);
    const int n = request.points.size();
    if (n == 0) {
        setText(error, tr("MScan requires at least one point"));
        return false;
    }
    // The library keeps only the first points of a longer list.
    if (n > kMaxListSweepPoints) {
        setText(error, tooManyPoints());
        return false;
    }
    if (request.playback && request.streaming) {
        setText(error, tr("MScan cannot use playback and streaming baseband together"));
        return false;
    }
    // The negated comparison also refuses NaN, which a test for sampleRate <= 0 would let through.
    if (request.streaming && !(request.sampleRate > 0)) {
        setText(error, tr("Streaming MScan requires a valid sample rate"));
        return false;
    }
    StartedOutput output{request.playback ? ModePlayFromRam : request.streaming ? Ids::ModeStream : ModeSweep,
                         request.count, request.sampleRate, {},
                         QStringLiteral("List sweep armed; waiting for trigger source")};
    if (request.playback
        && !singleWaveform(request.first, request.last, "Playback MScan currently supports a single waveform only",
                           &output.entries, error))
        return false;
    m_underruns.storeRelaxed(0);

    // The library takes separate arrays, so the points are split by field. Index i in all three
    // belongs to the same point.
    std::vector<double> frequencies;
    std::vector<float> levels;
    std::vector<float> dwells;
    for (const Core::TxMScanPoint &point : request.points) {
        frequencies.push_back(point.frequency);
        levels.push_back(float(point.level));
        dwells.push_back(float(point.dwell));
    }
    channel_handle *tx = txChannelHandle();
    const int status = tx_config_mscan(tx, frequencies.data(), levels.data(), dwells.data(), n);
    // Kept in double precision for queryListSweep, which matches it against the floats the
    // instrument reports.
    m_sentMScan = request.points;
    // As with the other sweeps, out of range is logged as a warning and the start continues; other
    // refusals end here with putBack.
    if (status == DORVIK_PARAM_OUT_OF_RANGE) {
        qWarning().noquote() << QStringLiteral("[Q7ApiContract] tx_config_mscan returned Q7_WARNING_PARAMOUTRANGE after "
                                               "frontend capability validation; channel=%1 points=%2")
                                    .arg(tx->index)
                                    .arg(n);
        keepStatus(status);
    } else if (!checkStatus(status, "tx_config_mscan failed", error)) {
        putBack();
        return false;
    }
    if (!startOutput(output, true, error)) {
        putBack();
        return false;
    }
    // The list sweep takes the place of the frequency and level sweeps, whose queries then hand
    // out a count of -1.
    m_fscanCount = -1;
    m_lscanCount = -1;
    m_mscanCount = request.count;
    // Serves queryListSweep as the capacity when the caller gives none, and as the least capacity
    // it accepts.
    m_mscanPointCount = n;
    return true;
}

// Returns 0 on success and DORVIK_BUS_DISCONNECTED when the device is closed or not ready. The
// request is filled by position: playback, first, last, then start, stop, step, the fixed value,
// dwell and count, so reordering the fields of SweepRequest would silently mix values here.
int FancyDevice::configureFrequencySweep(double start, double stop, double step, double level, double dwell, int count,
                                         QString *error)
{
    return sweepStatus(DORVIK_BUS_DISCONNECTED, error, [&] {
        return startSweep(SweepKind::Frequency, {false, 0, 0, start, stop, step, level, dwell, count}, error);
    });
}

// The fixed value in the request is the frequency. A closed or unready device is reported as -1
// here, where the frequency and list forms give DORVIK_BUS_DISCONNECTED.
int FancyDevice::configureLevelSweep(double start, double stop, double step, double frequency, double dwell, int count,
                                     QString *error)
{
    return sweepStatus(-1, error, [&] {
        return startSweep(SweepKind::Level, {false, 0, 0, start, stop, step, frequency, dwell, count}, error);
    });
}

int FancyDevice::configureListSweep(const double *frequencies, const double *levels, const double *dwells,
                                    int pointCount, int count, QString *error)
{
    // Tested before the arguments, so a closed device gives its own status even when the
    // parameters are invalid as well.
    if (!openOrSay(error))
        return DORVIK_BUS_DISCONNECTED;
    if (!frequencies || !levels || !dwells || pointCount <= 0) {
        setText(error, tr("Invalid MScan parameters"));
        return -1;
    }
    // The length is checked before the arrays are copied, so an oversized count does not cause a
    // read of that many elements. startListSweep repeats the limit for callers that bring a ready
    // list.
    if (pointCount > kMaxListSweepPoints) {
        setText(error, tooManyPoints());
        return -1;
    }
    ListSweepRequest request;
    request.points = pointsOf(frequencies, levels, dwells, pointCount);
    request.count = count;
    return sweepStatus(DORVIK_BUS_DISCONNECTED, error, [&] { return startListSweep(request, error); });
}

bool FancyDevice::startPlaybackFrequencySweep(uint first, uint last, double start, double stop, double step,
                                              double level, double dwell, int count, QString *error)
{
    return runLocked(error, [&] {
        return startSweep(SweepKind::Frequency, {true, first, last, start, stop, step, level, dwell, count}, error);
    });
}

bool FancyDevice::startPlaybackLevelSweep(uint first, uint last, double start, double stop, double step,
                                          double frequency, double dwell, int count, QString *error)
{
    return runLocked(error, [&] {
        return startSweep(SweepKind::Level, {true, first, last, start, stop, step, frequency, dwell, count}, error);
    });
}

// Pointers and lengths are not checked here: an empty or too long list, or a range of several
// waveforms, is refused inside startListSweep under the mutex.
bool FancyDevice::startPlaybackListSweep(uint first, uint last, const QVector<Core::TxMScanPoint> &points, int count,
                                         QString *error)
{
    ListSweepRequest request;
    request.playback = true;
    request.first = first;
    request.last = last;
    request.points = points;
    request.count = count;
    return runLocked(error, [&] { return startListSweep(request, error); });
}

bool FancyDevice::startStreamingFrequencySweep(double sampleRate, double start, double stop, double step, double level,
                                               double dwell, int count, QString *error)
{
    return runLocked(error, [&] {
        return startStreamingSweep(SweepKind::Frequency, sampleRate,
                                   {false, 0, 0, start, stop, step, level, dwell, count}, error);
    });
}

bool FancyDevice::startStreamingLevelSweep(double sampleRate, double start, double stop, double step, double frequency,
                                           double dwell, int count, QString *error)
{
    return runLocked(error, [&] {
        return startStreamingSweep(SweepKind::Level, sampleRate,
                                   {false, 0, 0, start, stop, step, frequency, dwell, count}, error);
    });
}

// The request leaves playback unset, and the rate is validated in startListSweep.
bool FancyDevice::startStreamingListSweep(double sampleRate, const QVector<Core::TxMScanPoint> &points, int count,
                                          QString *error)
{
    ListSweepRequest request;
    request.streaming = true;
    request.sampleRate = sampleRate;
    request.points = points;
    request.count = count;
    return runLocked(error, [&] { return startListSweep(request, error); });
}

// Reads the sweep back from the instrument. Each output pointer may be null and is then skipped;
// none is written when the query fails. The count comes from this object, as tx_query_fscan does
// not supply it.
bool FancyDevice::queryFrequencySweep(double *start, double *stop, double *step, double *level, double *dwell,
                                      int *count, QString *error)
{
    return runLocked(error, [&] {
        double a = 0, b = 0, c = 0;
        float l = 0, d = 0;
        if (!checkStatus(tx_query_fscan(txChannelHandle(), &a, &b, &c, &l, &d), "tx_query_fscan failed", error))
            return false;
        // Stored by sendSweep as start, stop, step, fixed value, dwell, so index 3 is the level
        // and 4 the dwell. Start, stop and step travel as double and need no restoring.
        const auto &sent = m_sentFScan;
        for (auto [target, value] : {std::pair{start, a}, {stop, b}, {step, c}, {level, keptAtFloat(sent[3], l)},
                                     {dwell, keptAtFloat(sent[4], d)}})
            if (target)
                *target = value;
        if (count)
            *count = m_fscanCount;
        return true;
    });
}

bool FancyDevice::queryLevelSweep(double *start, double *stop, double *step, double *frequency, double *dwell,
                                  int *count, QString *error)
{
    return runLocked(error, [&] {
        double f = 0;
        float a = 0, b = 0, c = 0, d = 0;
        if (!checkStatus(tx_query_lscan(txChannelHandle(), &f, &a, &b, &c, &d), "tx_query_lscan failed", error))
            return false;
        // Here the swept levels went out as floats, so indexes 0 to 2 and the dwell at 4 are
        // restored, while the frequency is returned as the library gives it.
        const auto &sent = m_sentLScan;
        for (auto [target, value] : {std::pair{start, keptAtFloat(sent[0], a)}, {stop, keptAtFloat(sent[1], b)},
                                     {step, keptAtFloat(sent[2], c)}, {frequency, f}, {dwell, keptAtFloat(sent[4], d)}})
            if (target)
                *target = value;
        if (count)
            *count = m_lscanCount;
        return true;
    });
}

// frequencies and pointCount are required, levels and dwells optional. On entry *pointCount is the
// room in the caller's arrays, on success it is the number of points written.
bool FancyDevice::queryListSweep(double *frequencies, double *levels, double *dwells, int *pointCount, int *count,
                                 QString *error)
{
    return runLocked(error, [&] {
        if (!frequencies || !pointCount) {
            setText(error, tr("MScan query requires output buffers and point capacity"));
            return false;
        }
        // Zero or less means the caller relies on the known size: with 5 points configured, 0
        // gives a capacity of 5, 10 stays 10, and 3 is refused below as too small.
        const int capacity = *pointCount > 0 ? *pointCount : m_mscanPointCount;
        if (capacity < 1 || capacity > kMaxQueryCapacity) {
            setText(error, tr("MScan query point capacity must be between 1 and %1").arg(kMaxQueryCapacity));
            return false;
        }
        if (capacity < m_mscanPointCount) {
            setText(error, tr("MScan query buffer capacity %1 is smaller than configured point count %2")
                               .arg(capacity)
                               .arg(m_mscanPointCount));
            return false;
        }
        // The library writes as many points as it holds, whatever the caller's capacity.
        std::vector<double> f(kMaxListSweepPoints);
        std::vector<float> l(kMaxListSweepPoints);
        std::vector<float> d(kMaxListSweepPoints);
        int16_t returned = 0;
        const int status = tx_query_mscan(txChannelHandle(), f.data(), l.data(), d.data(), &returned);
        if (!checkStatus(status, "tx_query_mscan failed", error))
            return false;
        // The library's own count decides what is copied, and it may differ from the remembered
        // one. This check keeps the loop below within the caller's arrays.
        if (returned <= 0 || returned > capacity) {
            setText(error, tr("Q7 API returned invalid MScan point count %1 for capacity %2").arg(returned).arg(capacity));
            return false;
        }
        for (int i = 0; i < returned; ++i) {
            frequencies[i] = f[size_t(i)];
            // A point beyond the remembered list has no sent value. NAN as level and dwell makes
            // keptAtFloat choose what the instrument reported.
            const Core::TxMScanPoint sent = i < m_sentMScan.size() ? m_sentMScan[i] : Core::TxMScanPoint{0, NAN, NAN};
            if (levels)
                levels[i] = keptAtFloat(sent.level, l[size_t(i)]);
            if (dwells)
                dwells[i] = keptAtFloat(sent.dwell, d[size_t(i)]);
        }
        *pointCount = returned;
        if (count)
            *count = m_mscanCount;
        // From here on the instrument's count is the known size for the next query.
        m_mscanPointCount = returned;
        return true;
    });
}

// The instrument plays a block in its own time (samples / rate): when it reached the
// instrument longer than that after the one before (or after its send began, for the first),
// the instrument ran out of samples meanwhile, whether the host or the link was late. The
// margin covers scheduling and the link's own pace.
void FancyDevice::noteStreamGap(quint64 sendUs, double playSeconds)
{
    constexpr double kGapMarginUs = 250000;
    const quint64 deliveredUs = steadyMicros();
    // Zero in m_streamDeliveredUs means there is no earlier block to measure from, so the time
    // counts from the start of this send.
    const quint64 sinceUs = deliveredUs - (m_streamDeliveredUs != 0 ? m_streamDeliveredUs : sendUs);
    // Updated before the early return, so a block in time also becomes the reference for the next
    // one.
    m_streamDeliveredUs = deliveredUs;
    if (double(sinceUs) <= playSeconds * 1e6 + kGapMarginUs)
        return;
    m_underruns.fetchAndAddRelaxed(1);
    qWarning().noquote() << QStringLiteral("Streaming: a block reached the instrument %1 ms after the one before ran out")
                                .arg(qRound64((double(sinceUs) - playSeconds * 1e6) / 1000));
}

// Sends one block to a running stream and returns true only if all of it was delivered. A block is
// never sent again from here. The mutex is taken twice, with the wait after a lost link in
// between, so others can use the device during that pause.
bool FancyDevice::downloadDataRealTime(short *iq, uint sampleCount, double sampleRate)
{
    if (!m_open)
        return false;
    {
        QMutexLocker locker(&m_mutex);
        if (!readyLocked(nullptr))
            return false;
        const Act act(*this, false);
        // A send never changes the output: a block goes only to a stream the instrument
        // took at its rate, on a channel that runs; the rate is changed by a configuration,
        // never here.
        const tx_output_account held = accountNow();
        if (!streamPlaysAt(held, sampleRate)) {
            qWarning().noquote() << QStringLiteral("Streaming: a block for %1 Hz not sent; the instrument's stream "
                                                   "runs at %2 Hz")
                                        .arg(sampleRate)
                                        .arg(held.baseband == TX_BASEBAND_STREAM && held.running != TX_PART_OFF
                                                 ? held.sample_rate
                                                 : 0);
            // No gap: the configuration that makes the stream play comes with its request.
            noteCallFailure(CallFailure::MadeWay);
            return false;
        }
        const quint64 sendUs = steadyMicros();
        // Raised just for the duration of the transfer and lowered before the status is examined,
        // so no return path can leave it set.
        m_streamSending = true;
        const int status =
            transferLocked(sampleRate, [&] { return tx_send_stream(txChannelHandle(), 0, iq, sampleCount); });
        m_streamSending = false;
        // Ended between packets for an act that changed the stream, the sender's own, or
        // the exit: nothing was lost.
        if (status == DORVIK_GAVE_WAY) {
            // The next block then counts as a first one; otherwise the pause made by giving way
            // would be taken for an underrun.
            m_streamDeliveredUs = 0;
            noteCallFailure(CallFailure::MadeWay);
            return false;
        }
        // Zero and positive codes are both accepted sends as far as errors go, so the time-out has
        // to be picked out separately below.
        if (status >= 0) {
            m_lastError = 0;
            if (status > 0) {
                m_lastWarning = status;
                qWarning() << " tx_send_stream warning" << status;
            }
            // A time-out cut the send short: only part of the block reached the
            // instrument, which does not take samples, so the caller must hear of it.
            if (status == DORVIK_BUS_TIMEOUT) {
                setResponding(false);
                m_streamFlowing = false;
                m_streamDeliveredUs = 0;
                m_underruns.fetchAndAddRelaxed(1);
                return false;
            }
            setResponding(true);
            m_streamFlowing = true;
            // Called before the byte count but after the send has finished, since the gap is
            // measured to the moment of delivery.
            noteStreamGap(sendUs, sampleCount / sampleRate);
            m_byteCounter.fetchAndAddRelaxed(int(sampleCount * 4));
            return true;
        }
        m_lastError = status;
        qWarning() << " error" << status;
        m_streamFlowing = false;
        // Errors other than a disconnect count as one lost block and end here. A disconnect leaves
        // the scope, which releases the mutex, and goes on to the probe below.
        if (status != DORVIK_BUS_DISCONNECTED) {
            m_underruns.fetchAndAddRelaxed(1);
            return false;
        }
    }
    // Give a replugged instrument a moment before deciding it is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    QMutexLocker locker(&m_mutex);
    // The device may have been closed while the mutex was free.
    if (!m_handle)
        return false;
    float temperature = 0;
    // The temperature is not used: the query serves as a cheap probe of whether the instrument
    // answers. Its result replaces the disconnect error of the send.
    m_lastError = device_query_temperature(&m_handle, 0, &temperature);
    qWarning() << "after timeout " << m_lastError;
    if (m_lastError == DORVIK_BUS_DISCONNECTED)
        noteLinkGoneInSend();
    else
        m_underruns.fetchAndAddRelaxed(1); // there, but the block did not go in
    return false;
}

// Adjusts the plan in place to what the channel can do, without any call to the instrument. Values
// are limited one by one; the relation between start and stop is not examined. An unsupported kind
// or an empty or too long list is refused before any field is changed.
bool FancyDevice::previewCarrierPlan(Core::TxCarrierPlanContext *carrier, Core::TxCommonSettings *settings,
                                     QString *error)
{
    if (!carrier || !settings) {
        setText(error, tr("Preview requires carrier and common settings"));
        return false;
    }
    if (!openOrSay(error))
        return false;
    // The limits published at open: the GUI previews without the device mutex.
    tx_capabilities c = {};
    {
        QMutexLocker locker(&m_identityMutex);
        if (!m_publishedCapsValid) {
            setText(error, tr("TX channel capabilities are unavailable"));
            return false;
        }
        // Copied so that the identity mutex is released before the clamping, which then works on
        // one consistent set of limits.
        c = m_publishedCaps;
    }
    const auto frequency = [&c](double v) { return clampInto(v, c.freq_min, c.freq_max); };
    const auto level = [&c](double v) { return clampInto(v, c.level_min, c.level_max); };
    const auto dwell = [&c](double v) { return clampInto(v, c.dwell_min, c.dwell_max); };
    switch (carrier->kind) {
    case Core::CarrierPlanKind::FScan:
        carrier->startFrequency = frequency(carrier->startFrequency);
        carrier->stopFrequency = frequency(carrier->stopFrequency);
        // The sign of the step is dropped before clamping: -2e6 becomes 2e6. Clamping the negative
        // value directly would turn it into the smallest step.
        carrier->frequencyStep = clampInto(std::fabs(carrier->frequencyStep), c.freq_step_min, c.freq_step_max);
        settings->level = level(settings->level);
        carrier->dwellTime = dwell(carrier->dwellTime);
        break;
    case Core::CarrierPlanKind::LScan:
        // In a level sweep the fixed frequency is taken from the common settings, as the fixed
        // level is in the frequency sweep above.
        settings->center = frequency(settings->center);
        carrier->startLevel = level(carrier->startLevel);
        carrier->stopLevel = level(carrier->stopLevel);
        carrier->levelStep = clampInto(std::fabs(carrier->levelStep), c.level_step_min, c.level_step_max);
        carrier->dwellTime = dwell(carrier->dwellTime);
        break;
    case Core::CarrierPlanKind::MScan:
        if (carrier->points.isEmpty()) {
            setText(error, tr("Preview requires at least one MScan point"));
            return false;
        }
        if (carrier->points.size() > kMaxListSweepPoints) {
            setText(error, tooManyPoints());
            return false;
        }
        // Each point carries its own level and dwell, so the common settings stay untouched for
        // this kind.
        for (Core::TxMScanPoint &point : carrier->points)
            point = {frequency(point.frequency), level(point.level), dwell(point.dwell)};
        break;
    default:
        setText(error, tr("Preview only supports FScan, LScan and MScan"));
        return false;
    }
    // A message left from an earlier refused preview is cleared on success.
    setText(error, QString());
    return true;
}

} // namespace Vyrn
