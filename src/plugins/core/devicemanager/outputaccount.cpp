/*
 * Reads an OutputAccount snapshot in three ways: it reduces one to the pipeline kind that runs,
 * compares two, and words one for the log. Nothing here changes an account or keeps state, so a
 * result depends on the arguments alone. The link is tested first, then the switch and channel,
 * then modulation and baseband, because the later fields count only once the earlier ones hold.
 */
#include "outputaccount.h"

#include <QByteArray>

namespace Core {
namespace {

const char *toString(OutputAccount::Carrier carrier)
{
    // Without a default case, a compiler that checks enum switches can point out an enumerator
    // added later; the "?" below serves only values outside the enum.
    switch (carrier) {
    case OutputAccount::Carrier::None: return "no carrier";
    case OutputAccount::Carrier::Fixed: return "fixed";
    case OutputAccount::Carrier::FrequencySweep: return "frequency sweep";
    case OutputAccount::Carrier::LevelSweep: return "level sweep";
    case OutputAccount::Carrier::ListSweep: return "list sweep";
    case OutputAccount::Carrier::Unknown: return "carrier unknown";
    }
    return "?";
}

const char *toString(OutputAccount::Baseband baseband)
{
    switch (baseband) {
    case OutputAccount::Baseband::None: return "no baseband";
    case OutputAccount::Baseband::Plain: return "plain";
    case OutputAccount::Baseband::Stream: return "stream";
    case OutputAccount::Baseband::Playlist: return "play list";
    case OutputAccount::Baseband::Unknown: return "baseband unknown";
    }
    return "?";
}

} // namespace

// A missing link alone makes the account uncertain, although pipeline() answers Mute for it.
bool OutputAccount::uncertain() const
{
    return !linked || rf == Part::Unknown || running == Part::Unknown || modulation == Part::Unknown
           || carrier == Carrier::Unknown || baseband == Baseband::Unknown;
}

TxPipelineKind OutputAccount::pipeline() const
{
    // An unknown switch or channel counts as on here, so Mute needs a lost link or a part known to
    // be Off.
    if (!onAir())
        return TxPipelineKind::Mute;
    const bool sweep = sweeping();
    // Modulation On with a Plain baseband is still unmodulated: on the air with a ListSweep
    // carrier it gives SweepCw.
    if (!modulated())
        return sweep ? TxPipelineKind::SweepCw : TxPipelineKind::FixedCw;
    // modulated() has ruled out None and Plain, so default is left with Unknown. An unknown
    // carrier counts as fixed, since sweeping() is false for it.
    switch (baseband) {
    case Baseband::Stream: return sweep ? TxPipelineKind::SweepStream : TxPipelineKind::FixedStream;
    case Baseband::Playlist: return sweep ? TxPipelineKind::SweepPlayback : TxPipelineKind::FixedPlayback;
    default: return TxPipelineKind::Invalid;
    }
}

bool operator==(const OutputAccount &a, const OutputAccount &b)
{
    // The change counters take part: a carrier changed and put back leaves equal values but
    // unequal accounts. A new field must be added here, or a change in it goes unnoticed.
    return a.linked == b.linked && a.rfAtLoss == b.rfAtLoss && a.rf == b.rf && a.modulation == b.modulation
           && a.running == b.running && a.finite == b.finite
           && a.carrier == b.carrier && a.baseband == b.baseband && a.center == b.center && a.level == b.level
           && a.sampleRate == b.sampleRate && a.carrierChanges == b.carrierChanges
           && a.basebandChanges == b.basebandChanges && a.carrierRequest == b.carrierRequest
           && a.basebandRequest == b.basebandRequest && a.memoryChanges == b.memoryChanges
           && a.residentPayload == b.residentPayload && a.settings == b.settings;
}

bool operator==(const OutputAccount::Settings &a, const OutputAccount::Settings &b)
{
    // Values are compared even where their group's taken flag is false.
    return a.clockTaken == b.clockTaken && a.refClockSource == b.refClockSource
           && a.refClockFrequency == b.refClockFrequency && a.systemClockOut == b.systemClockOut
           && a.loModeTaken == b.loModeTaken && a.loMode == b.loMode && a.rfPortTaken == b.rfPortTaken
           && a.rfPort == b.rfPort && a.triggerTaken == b.triggerTaken && a.triggerSource == b.triggerSource
           && a.triggerAction == b.triggerAction && a.triggerEdge == b.triggerEdge
           && a.triggerOutTaken == b.triggerOutTaken && a.triggerOutSource == b.triggerOutSource
           && a.triggerOutAction == b.triggerOutAction && a.triggerOutEdge == b.triggerOutEdge
           && a.triggerOutState == b.triggerOutState;
}

const char *toString(OutputAccount::Part part)
{
    switch (part) {
    case OutputAccount::Part::Off: return "off";
    case OutputAccount::Part::On: return "on";
    case OutputAccount::Part::Unknown: return "unknown";
    }
    return "?";
}

QByteArray describe(const OutputAccount &a)
{
    // loseLink() leaves the other fields at their old values, so they are not printed.
    if (!a.linked)
        return a.rfAtLoss ? QByteArrayLiteral("no link, lost with RF on or unknown") : QByteArrayLiteral("no link");
    // The finite flag is worded only while the channel is known to run.
    QByteArray text = QByteArray("RF ") + toString(a.rf) + ", MOD " + toString(a.modulation) + ", channel "
                      + (a.running == OutputAccount::Part::On && a.finite ? "runs a finite output"
                         : a.running == OutputAccount::Part::On            ? "runs"
                         : a.running == OutputAccount::Part::Off           ? "stopped"
                                                                           : "unknown")
                      + ", " + toString(a.carrier);
    // Format 'f' with no decimals keeps 1e9 as 1000000000 instead of an exponent.
    if (a.carrier == OutputAccount::Carrier::Fixed)
        text += ' ' + QByteArray::number(a.center, 'f', 0) + " Hz " + QByteArray::number(a.level) + " dBm";
    text += QByteArray(", ") + toString(a.baseband);
    if (a.baseband == OutputAccount::Baseband::Stream)
        text += ' ' + QByteArray::number(a.sampleRate, 'f', 0) + " S/s";
    // A request printed as #0 means none is known.
    return text + " (carrier of #" + QByteArray::number(a.carrierRequest) + ", baseband of #"
           + QByteArray::number(a.basebandRequest) + ')';
}

} // namespace Core
