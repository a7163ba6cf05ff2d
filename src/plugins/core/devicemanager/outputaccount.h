#pragma once

#include "../core_global.h"
#include "../txpipeline/txpipelinekinds.h"

#include <utils/id.h>

#include <QMetaType>

namespace Core {

// What the instrument's output is, as its answers to the records that set it left it: a
// record taken changes its part, one refused leaves it, one not answered in time makes its
// part unknown, and a lost link leaves nothing known. Made on the device side (the device
// library keeps it where the records go); the GUI reads the snapshot the device publishes.
struct CORE_EXPORT OutputAccount
{
    enum class Part : quint8 { Off, On, Unknown };
    enum class Carrier : quint8 { None, Fixed, FrequencySweep, LevelSweep, ListSweep, Unknown };
    enum class Baseband : quint8 { None, Plain, Stream, Playlist, Unknown };

    bool linked = false; // false: closed or lost; nothing else is known then
    // Not linked: the output switch was on, or not known to be off, when the link went (a
    // record whose answer the loss cut off counts as not answered).
    bool rfAtLoss = false;
    Part rf = Part::Unknown;
    Part modulation = Part::Unknown;
    Part running = Part::Unknown; // the channel runs what the baseband plays
    // The start taken last began an output that ends by itself (a counted sweep, a play
    // list whose entries are all counted); running stays On once it has played out.
    bool finite = false;
    Carrier carrier = Carrier::Unknown;
    Baseband baseband = Baseband::Unknown;
    double center = 0; // the fixed carrier taken
    double level = 0;
    double sampleRate = 0; // a stream's
    // Moved by the device each time the carrier, or what the baseband plays, became another.
    quint32 carrierChanges = 0;
    quint32 basebandChanges = 0;
    // The numbered TX requests during whose configurations the carrier and what the
    // baseband plays last became what they are; 0 where none is known.
    quint64 carrierRequest = 0;
    quint64 basebandRequest = 0;
    // Moved by the device each time its waveform memory became another or unknown.
    quint32 memoryChanges = 0;
    // The playback payload (its identity) whose download the waveform memory holds, as the
    // device tagged it; 0 where the memory changed since or nothing is known.
    quint64 residentPayload = 0;

    // The settings the instrument took, record by record, as the request's profile named
    // them: each group once its record was taken on this link (a record refused leaves the
    // one taken before).
    struct Settings
    {
        bool clockTaken = false;
        Utils::Id refClockSource;
        double refClockFrequency = 0;
        bool systemClockOut = false;
        bool loModeTaken = false;
        Utils::Id loMode;
        bool rfPortTaken = false;
        Utils::Id rfPort;
        bool triggerTaken = false;
        Utils::Id triggerSource;
        Utils::Id triggerAction;
        Utils::Id triggerEdge;
        bool triggerOutTaken = false;
        Utils::Id triggerOutSource;
        Utils::Id triggerOutAction;
        Utils::Id triggerOutEdge;
        bool triggerOutState = false;

        friend CORE_EXPORT bool operator==(const Settings &a, const Settings &b);
    };
    Settings settings;

    // The output switch is, or may be, on.
    bool rfMayBeOn() const { return linked && rf != Part::Off; }
    // The instrument may transmit: its switch may be on, or it was when the link went.
    bool mayTransmit() const { return rfMayBeOn() || (!linked && rfAtLoss); }
    // The link went: whether the instrument may still transmit stays told. One rule for the
    // driver and the devices tests stand in with.
    void loseLink()
    {
        rfAtLoss = mayTransmit();
        linked = false;
    }
    // Something is, or may be, on the air: the switch on and the channel running, each
    // where not known otherwise.
    bool onAir() const { return rfMayBeOn() && running != Part::Off; }
    // On the air with a modulation that plays a stream or waveforms.
    bool modulated() const
    {
        return onAir() && modulation != Part::Off && baseband != Baseband::Plain && baseband != Baseband::None;
    }
    bool sweeping() const
    {
        return carrier == Carrier::FrequencySweep || carrier == Carrier::LevelSweep || carrier == Carrier::ListSweep;
    }
    // Whether any part that decides what is on the air is unknown.
    bool uncertain() const;
    // The pipeline that runs: Mute where nothing is on the air, Invalid where a modulation
    // plays something unknown.
    TxPipelineKind pipeline() const;

    friend CORE_EXPORT bool operator==(const OutputAccount &a, const OutputAccount &b);
    friend bool operator!=(const OutputAccount &a, const OutputAccount &b) { return !(a == b); }
};

CORE_EXPORT const char *toString(OutputAccount::Part part);
// "RF on, MOD off, runs, Fixed 1000000000 Hz -30 dBm, Plain" and the like, for the log.
CORE_EXPORT QByteArray describe(const OutputAccount &account);

} // namespace Core

Q_DECLARE_METATYPE(Core::OutputAccount)
