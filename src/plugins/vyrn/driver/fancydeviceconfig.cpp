/*
 * Brings the instrument to a requested profile and reports what it took. configuration() locks
 * m_mutex and hands over to configureLocked(), which first switches off whatever has to go off,
 * then sends the settings shared by the modes, then the mode's own memory, stream or switch step,
 * and reads the result back. Statuses pass through checkStatus(), which turns a failure into text
 * for the user. m_started remembers the last output that ran, so that putBack() can start it again
 * after a refusal. publishAccount() copies the library's account into m_account, which
 * readOutputAccount() reads under m_accountMutex alone.
 */
#include "fancydevice.h"

#include "drivertext.h"
#include "identifiers.h"

#include <core/txpipeline/devicefeatureids.h>

#include <QDebug>

#include <algorithm>
#include <limits>

namespace Vyrn {

using namespace Core::FeatureIds;
using Text::hex;
using Text::setText;
using Text::tr;

namespace {

// Last resort for the reference clock, in Hz: sent when neither the profile nor an earlier
// configuration gives a frequency above zero.
constexpr double kDefaultRefClockFrequency = 100000000.0;

// Names a combined trigger source code, in which the edge is already folded in: an external
// trigger is 1 when rising and 2 when falling. armOutput() asks for a name only when the code is
// not 0.
const char *triggerSourceName(quint8 code)
{
    switch (code) {
    case 1:
        return "EXTERNAL_RISING_EDGE";
    case 2:
        return "EXTERNAL_FALLING_EDGE";
    case 3:
        return "XPPS";
    default:
        return "UNKNOWN";
    }
}

Utils::Id orDefault(Utils::Id requested, Utils::Id fallback)
{
    return requested.isValid() ? requested : fallback;
}

// The setting a failed call carried, in the user's words, for the message of a refusal.
QString settingOf(const char *failure)
{
    // Keys are matched as prefixes of the failure text, so "channel_config_trigger(TX_CW) failed"
    // finds "channel_config_trigger". The stream keys carry their mode in brackets because the
    // three modes need different words. A failure text passed to checkStatus() must therefore
    // begin with its key here, or the user gets the general message. The words are only marked for
    // translation in the table and translated when one is returned.
    static const std::pair<const char *, const char *> kSettings[] = {
        {"tx_config_output", QT_TRANSLATE_NOOP("FancyDevice", "output switch")},
        {"channel_config_port", QT_TRANSLATE_NOOP("FancyDevice", "RF port")},
        {"channel_config_lo_mode", QT_TRANSLATE_NOOP("FancyDevice", "LO mode")},
        {"device_config_clock", QT_TRANSLATE_NOOP("FancyDevice", "reference clock")},
        {"device_config_trigger_out", QT_TRANSLATE_NOOP("FancyDevice", "trigger output")},
        {"tx_config_ffm", QT_TRANSLATE_NOOP("FancyDevice", "carrier frequency and level")},
        {"tx_config_fscan", QT_TRANSLATE_NOOP("FancyDevice", "frequency sweep")},
        {"tx_config_lscan", QT_TRANSLATE_NOOP("FancyDevice", "level sweep")},
        {"tx_config_mscan", QT_TRANSLATE_NOOP("FancyDevice", "list sweep")},
        {"tx_config_stream(TX_REALTIME)", QT_TRANSLATE_NOOP("FancyDevice", "stream's sample rate")},
        {"tx_config_stream(TX_PLAYBACK)", QT_TRANSLATE_NOOP("FancyDevice", "play list")},
        {"tx_config_stream(TX_CW)", QT_TRANSLATE_NOOP("FancyDevice", "continuous wave")},
        {"channel_config_trigger", QT_TRANSLATE_NOOP("FancyDevice", "trigger")},
        {"channel_start", QT_TRANSLATE_NOOP("FancyDevice", "output start")},
        {"channel_bus_trigger", QT_TRANSLATE_NOOP("FancyDevice", "trigger")},
        {"tx_clear_waveform", QT_TRANSLATE_NOOP("FancyDevice", "waveform memory clear")},
        {"tx_download_waveform", QT_TRANSLATE_NOOP("FancyDevice", "waveform download")},
    };
    for (const auto &setting : kSettings) {
        if (qstrncmp(failure, setting.first, qstrlen(setting.first)) == 0)
            return tr(setting.second);
    }
    // Empty means no words for this call; checkStatus() then falls back to translateErrorCode().
    return QString();
}

} // namespace

// Judges the status of a library call: zero and above is success, and a negative one is logged and
// put into words. A call that gave way is told apart first and leaves through gaveWay(), without
// the refusal texts. failure does double duty as log text and as the key for settingOf(). error
// may be null, as in the calls putBack() makes.
bool FancyDevice::checkStatus(int status, const char *failure, QString *error)
{
    if (status == DORVIK_GAVE_WAY)
        return gaveWay(error);
    keepStatus(status);
    if (status >= 0)
        return true;
    Level level = Error;
    const QString setting = settingOf(failure);
    // A refusal is told with the status the instrument sent, not the library's code.
    if (status == DORVIK_BUS_REFUSED && !setting.isEmpty()) {
        // A status of zero or less is not shown: the second wording leaves the number out.
        const int said = refusalStatus();
        setText(error, said > 0 ? tr("The instrument refused the %1 (its status %2); it is connected and answering.")
                                      .arg(setting)
                                      .arg(said)
                                : tr("The instrument refused the %1; it is connected and answering.").arg(setting));
    } else
        setText(error, translateErrorCode(status, level));
    qWarning() << failure << status;
    return false;
}

// Entry point of a configuration. Modes without output flags are turned away before anything is
// sent, and applyMode() relies on that when it dereferences the flags. The account is published
// whether the configuration succeeded or not, since a refused one may already have stopped or
// changed the output.
bool FancyDevice::configuration(const Profile &requested, Profile *effective, QString *error)
{
    if (!m_open) {
        qWarning() << "Device is not open for configuration";
        setText(error, tr("Device not open"));
        return false;
    }
    if (!Tables::modeOutputFlags().code(requested.mode)) {
        qWarning() << "Unsupported mode" << requested.mode.toString();
        if (error)
            error->append(tr("Unsupported mode"));
        return false;
    }
    QMutexLocker locker(&m_mutex);
    m_streamFlowing = false; // until a block of the stream configured now has gone out
    if (!readyLocked(error))
        return false;
    // Lives until the method returns, so the put-back and the publishing fall within the same act;
    // the flag tells whether the act is an off.
    const Act act(*this, requested.mode == ModeMute);
    const bool configured = configureLocked(requested, effective, error);
    publishAccount();
    return configured;
}

// Runs the steps of a configuration with m_mutex held by configuration(). A refusal in the common
// settings or in the mode step goes through putBack(); one in the power or switch steps before
// them returns directly, because the settings have not been touched yet.
bool FancyDevice::configureLocked(const Profile &requested, Profile *effective, QString *error)
{
    // With low power enabled, a mute leaves the power state alone here and powers down as its very
    // last step, because the off and the settings still have to reach the instrument. Any other
    // request powers up first.
    const bool lowPowerMute = m_lowPowerEnabled && requested.mode == ModeMute;
    if (!lowPowerMute && !applyPowerState(false, error))
        return false;
    const tx_output_account before = accountNow();
    // An off goes first and alone: it never waits on another setting, and one refused
    // leaves everything as it was, nothing stopped or started again. A carrier after a
    // modulated output takes the modulation off the same way before anything else.
    const bool modulationOn = before.rf != TX_PART_OFF && before.modulation != TX_PART_OFF;
    // Both parts must be known to be off. An unknown part counts as on in both tests, so the
    // switch is sent rather than skipped on a guess.
    const bool off = before.rf == TX_PART_OFF && before.modulation == TX_PART_OFF;
    if (requested.mode == ModeMute && !off && !switchOutputAlone(0, 0, error))
        return false;
    if ((requested.mode == ModeContinuesWave || requested.mode == ModeSweep) && modulationOn) {
        if (!switchOutputAlone(1, 0, error))
            return false;
        // The carrier and settings the instrument runs with are the ones asked for: the
        // modulation off is the whole change, and nothing stops.
        const tx_output_account now = accountNow();
        // sameSettings() does not look at mode, center or level, so the carrier is compared here
        // with what the account says is running. On a match the method returns with
        // m_settingsTaken and m_started untouched.
        if (m_settingsTaken && sameSettings(requested, *m_settingsTaken) && now.running == TX_PART_ON
            && now.carrier == TX_CARRIER_FIXED && now.frequency == requested.center
            && float(now.level) == float(requested.level)) {
            if (effective)
                writeBackProfile(requested, effective);
            return true;
        }
    }
    // Counted per stream: a new mode starts from none.
    m_underruns.storeRelaxed(0);
    // Forgotten before the first setting goes out and set again only once all the common ones are
    // taken. A refusal halfway thus leaves nothing for the shortcut above to match against.
    m_settingsTaken.reset();
    if (requested.mode == ModeSweep || requested.mode == ModePlayFromRam)
        askCountedRun(requested.triggerCount);
    if (!applyCommonSettings(requested, error)) {
        putBack();
        return false;
    }
    m_settingsTaken = requested;
    if (!applyMode(requested, error)) {
        putBack();
        return false;
    }
    if (effective)
        writeBackProfile(requested, effective);
    // Powering down comes after the read-back, which still queries the instrument. If it fails,
    // the configuration fails although effective has been filled in.
    return !lowPowerMute || applyPowerState(true, error);
}

// Switches the instrument's power state, skipping the call when m_powerState already matches. The
// field holds 1 for on, 2 for off and 0 for not known, while the library call takes 0 for on and 1
// for off.
bool FancyDevice::applyPowerState(bool powerOff, QString *error)
{
    if (!m_handle) {
        setText(error, tr("Device handle is unavailable"));
        m_powerState = 0;
        return false;
    }
    const qint32 target = powerOff ? 2 : 1;
    if (m_powerState == target)
        return true;
    const int status = keepStatus(device_config_power_state(&m_handle, powerOff ? 1 : 0));
    if (status == DORVIK_GAVE_WAY)
        return gaveWay(error);
    if (status < 0) {
        Level level = Error;
        setText(error, translateErrorCode(status, level));
        qWarning() << (powerOff ? "device_config_power_state POWER_OFF failed" : "device_config_power_state POWER_ON failed")
                   << status;
        // Not known any more: neither target equals 0, so the next request sends the call again
        // instead of being skipped.
        m_powerState = 0;
        return false;
    }
    m_powerState = target;
    // Powering down ends what was loaded and what was running. With m_started empty, a later
    // refusal finds no output to put back.
    if (powerOff) {
        m_waveforms.clear();
        m_started.reset();
    }
    qWarning().noquote() << "Device power state changed for UID" << hex(deviceInfo().DeviceUID) << "state="
                         << (powerOff ? "POWER_OFF" : "POWER_ON");
    return true;
}

// Sends the settings that do not depend on the mode, in the order clock, LO mode, port, carrier,
// trigger output. Each entry in m_heldSettings is written only after its own call was taken, so
// after a refusal halfway the account names the new values up to that point and the old ones
// beyond it.
bool FancyDevice::applyCommonSettings(const Profile &profile, QString *error)
{
    // What the profile leaves open is filled from the last clock taken. A requested frequency of 0
    // with 10 MHz in force sends 10 MHz; with none in force it sends 100 MHz.
    const quint8 clockSource = codeOr(Tables::refClockSourceCodes(), profile.refClockSource, m_refClockSourceCode);
    const double clockFrequency = profile.refClockFrequency > 0 ? profile.refClockFrequency
                                  : m_refClockFrequency > 0     ? m_refClockFrequency
                                                                : kDefaultRefClockFrequency;
    qDebug() << "device_config_clock: RefClockSource=" << clockSource << " RefClockFrequency=" << clockFrequency
             << " SystemClockOut=" << profile.systemClockOut;
    if (!checkStatus(device_config_clock(&m_handle, clockSource, clockFrequency, profile.systemClockOut),
                     "device_config_clock failed", error))
        return false;
    // These fields keep the values as sent, fallbacks included, and serve as the next fallback.
    // The held settings below keep the request as it was made, so a frequency of 0 stays 0 there.
    m_refClockSourceCode = clockSource;
    m_refClockFrequency = clockFrequency;
    m_systemClockOut = profile.systemClockOut;
    Core::OutputAccount::Settings &held = m_heldSettings;
    held.clockTaken = true;
    held.refClockSource = profile.refClockSource;
    held.refClockFrequency = profile.refClockFrequency;
    held.systemClockOut = profile.systemClockOut;

    // The steps below stop the channel first (the library's rule), whatever they change.
    channel_handle *tx = txChannelHandle();
    if (!checkStatus(channel_config_lo_mode(tx, loModeCode(profile.loMode)), "channel_config_lo_mode failed", error))
        return false;
    held.loModeTaken = true;
    held.loMode = profile.loMode;
    // A port without a code is sent as the standard port, while held.rfPort keeps the id that was
    // asked for.
    const Utils::Id port = Tables::rfPortCodes().code(profile.rfPort) ? profile.rfPort : RfPortStandard;
    if (!checkStatus(channel_config_port(tx, rfPortCode(port)), "channel_config_port failed", error))
        return false;
    held.rfPortTaken = true;
    held.rfPort = profile.rfPort;

    if (!configureFixedCarrier(profile, error))
        return false;

    // Asked for now; the instrument's once its trigger record is taken (configureStream).
    m_triggerAsked.action = codeOr(Tables::triggerInActionCodes(), profile.triggerAction, m_triggerInActionCode);
    // Only recorded at this point: the trigger travels with the stream configuration, so
    // m_triggerSourceCode and its companions keep describing the trigger in force until
    // configureStream() succeeds.
    m_triggerAsked.edge = codeOr(Tables::triggerInEdgeCodes(), profile.triggerEdge, m_triggerInEdgeCode);
    m_triggerAsked.source = combinedTriggerSource(
        codeOr(Tables::triggerSourceCodes(), profile.triggerSource, m_triggerSourceCode), m_triggerAsked.edge);
    m_triggerAsked.sourceId = profile.triggerSource;
    m_triggerAsked.actionId = profile.triggerAction;
    m_triggerAsked.edgeId = profile.triggerEdge;
    m_triggerCount = profile.triggerCount;

    if (!configureTriggerOut(profile, error))
        return false;
    held.triggerOutTaken = true;
    held.triggerOutSource = profile.triggerOutSource;
    held.triggerOutAction = profile.triggerOutAction;
    held.triggerOutEdge = profile.triggerOutEdge;
    held.triggerOutState = profile.triggerOutState;
    return true;
}

// Builds the trigger output record. The source is 2 for the event, otherwise the TX channel's own
// index, which has to be 0 or 1; any other channel is refused before the call, even with the
// output disabled. Channel 1 with a falling edge and the sweep action gives source 1, falling_edge
// set and action 10.
bool FancyDevice::configureTriggerOut(const Profile &profile, QString *error)
{
    const bool event = profile.triggerOutSource == TriggerOutSourceEvent;
    const channel_handle *tx = txChannelHandle();
    if (!event && !(tx && tx->index <= 1)) {
        setText(error, tr("Trigger Out does not support TX channel %1").arg(tx ? tx->index : 0));
        qWarning() << "device_config_trigger_out unsupported TX channel" << (tx ? int(tx->index) : -1);
        return false;
    }
    trigger_out_settings record = {};
    record.enabled = profile.triggerOutState;
    record.source = event ? 2 : quint8(tx->index);
    record.falling_edge = profile.triggerOutEdge == TriggerOutEdgeFalling;
    // The event source takes action 1 whatever action the profile names; for a channel source only
    // the hop action does.
    record.action = event || profile.triggerOutAction == TriggerOutActionHop ? 1 : 10;
    return checkStatus(device_config_trigger_out(&m_handle, &record), "device_config_trigger_out failed", error);
}

// Sets center and level, or skips the call when the account already shows that fixed carrier.
// m_offsetCarrier follows only a carrier that is in force, so after a refusal it still describes
// the previous one, which is what putBack() needs to know.
bool FancyDevice::configureFixedCarrier(const Profile &profile, QString *error)
{
    // The library takes the level as a float, so both sides are compared in that form. A level
    // such as -10.1 has no exact binary value, and its double and float forms would differ.
    const float level = float(profile.level);
    // The carrier the instrument took, as its answers left it (the library's query names
    // one it refused).
    const tx_output_account held = accountNow();
    if (held.carrier == TX_CARRIER_FIXED && held.frequency == profile.center && float(held.level) == level) {
        qDebug() << "tx_config_ffm skipped; Fixed carrier plan already matches"
                 << "center=" << held.frequency << "level=" << held.level;
        m_offsetCarrier = profile.centerOffset != 0;
        return true;
    }
    const int status = tx_config_ffm(txChannelHandle(), profile.center, level);
    // Noted before the status is judged, so the flag is right for this call whether or not
    // checkStatus() returns early.
    m_unleveled = status == DORVIK_OUTPUT_POWER_OUT_OF_LIMIT;
    if (!checkStatus(status, "tx_config_ffm failed", error))
        return false;
    m_offsetCarrier = profile.centerOffset != 0;
    return true;
}

// Carries out the step that belongs to the mode. Realtime stream and CW are configured and started
// here; playback only prepares the waveform memory and starts nothing; the remaining modes just
// set the output switch.
bool FancyDevice::applyMode(const Profile &profile, QString *error)
{
    if (profile.mode == ModePlayFromRam) {
        // The waveforms in the instrument stay, and so does m_waveforms, which describes them.
        // Only the sample rate is taken from the profile.
        if (profile.keepResidentWaveform) {
            qWarning() << "Entering PlaybackMode with resident waveform preserved";
            m_currentSampleRate = profile.sampleRate;
            return true;
        }
        qWarning() << "Entering PlaybackMode tx_clear_waveform ";
        if (!checkStatus(tx_clear_waveform(&m_handle), "tx_clear_waveform failed", error))
            return false;
        // Emptied only after the instrument took the clear; a refused clear keeps the list in step
        // with the memory.
        m_waveforms.clear();
        return true;
    }
    if (profile.mode == Ids::ModeStream || profile.mode == ModeContinuesWave) {
        const bool stream = profile.mode == Ids::ModeStream;
        // The trigger is left unset, which makes startOutput() use m_triggerAsked, filled in by
        // applyCommonSettings() just before.
        const StartedOutput output{profile.mode, m_triggerCount, profile.sampleRate, {},
                                   stream ? QStringLiteral("Stream mode armed; waiting for trigger source")
                                          : QStringLiteral("CW mode armed; waiting for trigger source")};
        return startOutput(output, true, error);
    }
    if (profile.mode == ModeMute)
        return true; // its off went first
    const OutputFlags flags = *Tables::modeOutputFlags().code(profile.mode);
    return checkStatus(tx_config_output(txChannelHandle(), flags.rf, flags.modulation), "tx_config_output failed",
                       error);
}

// Compares what applyCommonSettings() sends, except for center and level, which the caller checks
// against the running carrier. A setting added there has to be added here too, or a change to it
// would be lost when configureLocked() takes its shortcut. Values are compared as requested: 0 and
// 100 MHz count as different clocks even where both would send 100 MHz, which merely leads to the
// full configuration.
bool FancyDevice::sameSettings(const Profile &a, const Profile &b)
{
    return a.refClockFrequency == b.refClockFrequency && a.refClockSource == b.refClockSource && a.rfPort == b.rfPort
           && a.loMode == b.loMode && a.triggerSource == b.triggerSource && a.triggerAction == b.triggerAction
           && a.triggerEdge == b.triggerEdge && a.triggerOutSource == b.triggerOutSource
           && a.triggerOutAction == b.triggerOutAction && a.triggerOutEdge == b.triggerOutEdge
           && a.systemClockOut == b.systemClockOut && a.triggerOutState == b.triggerOutState
           && a.triggerCount == b.triggerCount;
}

bool FancyDevice::switchOutputAlone(quint8 rf, quint8 modulation, QString *error)
{
    // The call is tx_switch_output, but the failure text starts with tx_config_output because
    // settingOf() finds the words "output switch" under that key.
    const bool taken = checkStatus(tx_switch_output(txChannelHandle(), rf, modulation), "tx_config_output failed", error);
    // An off is told once taken, not at the end of the configuration it begins.
    publishAccount();
    return taken;
}

// The start sequence of an output: its stream configuration, then the output switched
// and the channel started.
bool FancyDevice::startOutput(const StartedOutput &output, bool switchOutput, QString *error)
{
    bool baseband = false;
    // A put-back starts under the trigger its output ran with, never one refused since.
    TriggerCodes trigger = output.trigger.value_or(m_triggerAsked);
    // The count comes from the output itself, since m_triggerAsked does not carry the profile's
    // count.
    trigger.count = output.triggerCount;
    // A playback output must carry at least one entry, because the first one's slot is read for
    // the log.
    if (output.mode == ModePlayFromRam) {
        qWarning() << "Beginning TX_PLAYBACK stream configuration for waveform" << output.entries.first().slot
                   << " sampleRate is: " << m_currentSampleRate;
        baseband = configurePlaybackStream(output.entries, error, "tx_config_stream(TX_PLAYBACK) failed", trigger);
    } else if (output.mode == Ids::ModeStream) {
        baseband = configureRealtimeStream(output.sampleRate, trigger, error);
    } else {
        baseband = configureCwStream(trigger, error);
    }
    // A counted run's configuration taken: the endless output that ran is no longer what
    // the instrument is set to run, and started again it would run on where the user asked
    // for an end. A refusal from here on leaves the channel stopped.
    if (baseband && output.triggerCount > 0)
        m_started.reset();
    if (!baseband || !armOutput(output.mode, output.armedText, error, switchOutput))
        return false;
    const tx_output_account taken = accountNow();
    // Recorded only after the start succeeded. The trigger and the account's figures are stored
    // with it, so that wouldStillRun() can later tell whether the instrument still holds the same
    // baseband and putBack() knows the carrier to restore.
    m_started = output;
    m_started->trigger = trigger;
    m_started->basebandChanges = taken.baseband_changes;
    m_started->finite = taken.finite != 0;
    m_started->carrier.reset();
    // A carrier that is not fixed has no single frequency and level to restore, so it stays unset
    // and putBack() leaves the carrier alone.
    if (taken.carrier == TX_CARRIER_FIXED)
        m_started->carrier = std::make_pair(taken.frequency, taken.level);
    return true;
}

// Decides whether starting the output again would give the user back what was running. The channel
// must be known to be stopped; an unknown state counts as not stopped.
bool FancyDevice::wouldStillRun(const StartedOutput &output)
{
    const tx_output_account now = accountNow();
    // Nothing stopped it, the user switched the output off, or it may have played out:
    // started again, a finite output would replay unasked.
    if (now.running != TX_PART_OFF || now.rf == TX_PART_OFF || output.finite)
        return false;
    if (output.mode == Ids::ModeStream)
        return now.modulation != TX_PART_OFF;
    if (output.mode == ModePlayFromRam) {
        // The counter was stored when the output started. Had it been 4 then and 5 now, the
        // baseband would have changed in between and the play list would point at waveforms that
        // are no longer there.
        if (now.baseband_changes != output.basebandChanges) {
            qWarning() << "The output stopped before the refusal cannot run again: its waveforms are gone";
            return false;
        }
        return now.modulation != TX_PART_OFF;
    }
    // Neither modulation nor waveform memory matters for these, so the checks above are enough.
    return true; // CW, a sweep's CW: endless
}

// Starts the output that a refused configuration stopped, and acts only if the last failure was a
// refusal. Its own failures are logged and not returned, and the caller still reports the original
// refusal.
void FancyDevice::putBack()
{
    // An act that gave way to a newer off puts nothing back: the off comes next.
    if (actGivesWay() || callFailureOf(m_lastError) != CallFailure::Refused || !m_started
        || !wouldStillRun(*m_started))
        return;
    const qint32 failure = m_lastError;
    // A copy, because startOutput() resets and rewrites m_started while it still reads the output
    // passed to it.
    const StartedOutput output = *m_started;
    // The refused request's offset carrier, taken before the refusal, is no carrier the
    // user set: the output put back runs on the one it ran on, or not at all.
    Profile own;
    if (output.carrier) {
        own.center = output.carrier->first;
        own.level = output.carrier->second;
    }
    // The carrier is sent again only if an offset one has replaced it. The output switch is not
    // sent at all (false below), as wouldStillRun() has just found it still on.
    if (m_offsetCarrier && output.carrier && !configureFixedCarrier(own, nullptr)) {
        qWarning() << "The output stopped before the refusal stays stopped: its carrier could not be put back"
                   << m_lastError;
    } else if (startOutput(output, false, nullptr)) {
        qWarning() << "The output stopped before the refusal runs again:" << output.mode.toString();
        if (output.mode == ModePlayFromRam && !output.entries.isEmpty())
            m_currentSampleRate = output.entries.first().sampleRate;
    } else {
        qWarning() << "The output stopped before the refusal could not be started again" << m_lastError;
    }
    // The configuration ends with its own refusal.
    m_lastError = failure;
    noteCallFailure(callFailureOf(failure));
}

// Asks the library for its account of the output. Without a handle or channel, or when the query
// fails, the result is all zeros, which also reads as not linked.
tx_output_account FancyDevice::accountNow()
{
    tx_output_account account = {};
    channel_handle *tx = txChannelHandle();
    if (!m_handle || !tx || tx_query_output_account(tx, &account) != 0)
        account = {};
    return account;
}

// Translates the library's account into the Core's and stores it for readers. The query and the
// conversion happen before m_accountMutex is taken, so a reader waits only for the final
// assignment.
void FancyDevice::publishAccount()
{
    using Core::OutputAccount;
    const tx_output_account a = accountNow();
    m_publishedRaw = a;
    // The library's codes below the Core's Unknown are its values in the same order.
    static_assert(quint8(OutputAccount::Part::Unknown) == TX_PART_UNKNOWN
                  && quint8(OutputAccount::Carrier::Unknown) == TX_CARRIER_LIST_SWEEP + 1
                  && quint8(OutputAccount::Baseband::Unknown) == TX_BASEBAND_PLAYLIST + 1);
    // A code at or above Unknown becomes Unknown instead of being cast to a value the enum does
    // not have. TX_CARRIER_LIST_SWEEP lies one below the carrier's Unknown and is still passed
    // through.
    const auto from = [](uint8_t code, auto unknown) {
        return code < quint8(unknown) ? decltype(unknown)(code) : unknown;
    };
    OutputAccount account;
    account.linked = a.linked != 0 && m_open;
    account.rf = from(a.rf, OutputAccount::Part::Unknown);
    account.modulation = from(a.modulation, OutputAccount::Part::Unknown);
    account.running = from(a.running, OutputAccount::Part::Unknown);
    account.finite = a.finite != 0;
    account.carrier = from(a.carrier, OutputAccount::Carrier::Unknown);
    account.baseband = from(a.baseband, OutputAccount::Baseband::Unknown);
    account.center = a.frequency;
    account.level = a.level;
    account.sampleRate = a.sample_rate;
    account.carrierChanges = a.carrier_changes;
    account.basebandChanges = a.baseband_changes;
    account.memoryChanges = a.memory_changes;
    account.settings = m_heldSettings;
    QMutexLocker locker(&m_accountMutex);
    // What the switch was when the link went stays told after the handle has gone.
    if (!account.linked)
        account.rfAtLoss = a.rf_at_loss != 0 || m_account.mayTransmit();
    // Must come last: the line above still needs the previous account to know whether the output
    // might have been transmitting when the link went.
    m_account = account;
}

// Can be called while a configuration is under way, since it takes m_accountMutex and not m_mutex.
// A lost link is marked on the returned copy; m_account itself stays as published.
Core::OutputAccount FancyDevice::readOutputAccount() const
{
    QMutexLocker locker(&m_accountMutex);
    Core::OutputAccount account = m_account;
    if (account.linked && !m_open) // closed since the account was published
        account.loseLink();
    return account;
}

// Sends a stream configuration together with its trigger, then the trigger action in a second
// call. The member codes change only when both were taken, so a refusal of either leaves them at
// the previous trigger. armOutput() reads m_triggerSourceCode and therefore has to run after this.
bool FancyDevice::configureStream(const stream_config &config, const TriggerCodes &codes, const char *streamFailure,
                                  const char *triggerFailure, QString *error)
{
    trigger_settings trigger = {};
    trigger.source = combinedTriggerSource(codes.source, codes.edge);
    trigger.count = codes.count;
    channel_handle *tx = txChannelHandle();
    if (!checkStatus(tx_config_stream(tx, 0, &config, &trigger), streamFailure, error)
        || !checkStatus(channel_config_trigger(tx, 0, codes.action), triggerFailure, error))
        return false;
    // Its trigger record taken: these are the instrument's codes now.
    m_triggerSourceCode = trigger.source;
    m_triggerInEdgeCode = codes.edge;
    m_triggerInActionCode = codes.action;
    m_heldSettings.triggerTaken = true;
    m_heldSettings.triggerSource = codes.sourceId;
    m_heldSettings.triggerAction = codes.actionId;
    m_heldSettings.triggerEdge = codes.edgeId;
    return true;
}

bool FancyDevice::configureCwStream(const TriggerCodes &trigger, QString *error)
{
    stream_config config = {};
    config.valid = 1;
    config.mode = STREAM_PLAIN;
    return configureStream(config, trigger, "tx_config_stream(TX_CW) failed", "channel_config_trigger(TX_CW) failed",
                           error);
}

bool FancyDevice::configureRealtimeStream(double sampleRate, const TriggerCodes &trigger, QString *error)
{
    m_streamDeliveredUs = 0; // a new stream: nothing played yet
    stream_config config = {};
    config.valid = 1;
    config.mode = STREAM_SAMPLE_RATE;
    config.sample_rate = sampleRate;
    return configureStream(config, trigger, "tx_config_stream(TX_REALTIME) failed",
                           "channel_config_trigger(TX_REALTIME) failed", error);
}

// Switches the output if asked to, starts the channel and, for source code 0, fires the bus
// trigger itself. With another source the channel is left waiting and the log names what it waits
// for. The trigger comes last because the channel has to be started before it can react.
bool FancyDevice::armOutput(Utils::Id mode, const QString &armedText, QString *error, bool switchOutput)
{
    const std::optional<OutputFlags> flags = Tables::modeOutputFlags().code(mode);
    if (!flags) {
        setText(error, tr("Unsupported mode"));
        return false;
    }
    channel_handle *tx = txChannelHandle();
    if ((switchOutput
         && !checkStatus(tx_config_output(tx, flags->rf, flags->modulation), "tx_config_output failed", error))
        || !checkStatus(channel_start(tx), "channel_start failed", error))
        return false;
    if (m_triggerSourceCode != 0) {
        qWarning().noquote() << armedText + triggerSourceName(m_triggerSourceCode);
        return true;
    }
    return checkStatus(channel_bus_trigger(tx, 0), "channel_bus_trigger failed", error);
}

// Fills effective with what the instrument reports, keeping the requested value wherever a query
// fails or does not apply. Failures here are logged and do not fail the configuration. The member
// codes are brought in line with the answers on the way, so they serve as the next fallbacks.
void FancyDevice::writeBackProfile(const Profile &requested, Profile *effective)
{
    channel_handle *tx = txChannelHandle();
    double frequency = requested.center;
    float level = float(requested.level);
    int ffmStatus = 0;
    // The carrier the instrument took; the library's query names what it was asked last.
    const tx_output_account held = accountNow();
    if (held.carrier == TX_CARRIER_FIXED) {
        frequency = held.frequency;
        level = float(held.level);
    } else {
        ffmStatus = tx_query_ffm(tx, &frequency, &level);
        if (ffmStatus < 0)
            qWarning() << "tx_query_ffm failed during writeback; preserving requested values, status =" << ffmStatus;
    }

    stream_config stream = {};
    trigger_settings trigger = {};
    // The statuses start at -1 so that modes without a stream query skip the trigger read-back
    // below and keep the requested trigger.
    int streamStatus = -1;
    uint16_t triggerStream = 0;
    quint8 action = m_triggerInActionCode;
    int triggerStatus = -1;
    if (requested.mode == ModeContinuesWave || requested.mode == Ids::ModeStream) {
        streamStatus = tx_query_stream(tx, 0, &stream, &trigger);
        triggerStatus = channel_query_trigger(tx, &triggerStream, &action);
    }

    uint16_t port = 0;
    const Utils::Id rfPort = channel_query_port(tx, &port) >= 0 ? rfPortId(port) : RfPortStandard;
    quint8 loCode = 0;
    const int loStatus = channel_query_lo_mode(tx, &loCode);

    quint8 clockSource = m_refClockSourceCode;
    double clockFrequency = m_refClockFrequency;
    quint8 clockOut = m_systemClockOut;
    quint8 locked = 0;
    // An off asked for since the configuration began goes first: the query waits for another
    // read-back (an older act's the record gate holds back; an off's own is left out after
    // a newer off or the exit's Yes), and the values taken stand.
    const int clockStatus =
        actGivesWay() ? DORVIK_GAVE_WAY
                      : device_query_clock(&m_handle, &clockSource, &clockFrequency, &clockOut, &locked);
    if (clockStatus == DORVIK_GAVE_WAY) {
        qWarning() << "Clock read-back left out: an output off was asked for meanwhile";
    } else if (keepStatus(clockStatus) < 0) {
        qWarning() << "device_query_clock failed" << clockStatus;
    } else {
        m_refClockSourceCode = clockSource;
        m_refClockFrequency = clockFrequency;
        m_systemClockOut = clockOut == 1;
    }

    // Built in a copy and assigned to effective in one go at the end, after the last read of
    // requested.
    Profile out = requested;
    if (ffmStatus >= 0) {
        out.center = frequency;
        out.level = keptAtFloat(requested.level, level);
    }
    out.refClockFrequency = clockStatus >= 0 && clockFrequency > 0 ? clockFrequency : m_refClockFrequency;
    Tables::refClockSourceCodes().findId(m_refClockSourceCode, &out.refClockSource);
    out.triggerSource = orDefault(requested.triggerSource, TriggerSourceBus);
    out.triggerAction = orDefault(requested.triggerAction, TriggerInActionSweep);
    out.triggerEdge = orDefault(requested.triggerEdge, TriggerInEdgeRising);
    out.loMode = orDefault(requested.loMode, LoModeAuto);
    out.triggerOutSource = orDefault(requested.triggerOutSource, TriggerOutSourceChannel);
    out.triggerOutAction = orDefault(requested.triggerOutAction, TriggerOutActionSweep);
    out.triggerOutEdge = orDefault(requested.triggerOutEdge, TriggerOutEdgeRising);
    out.rfPort = rfPort.isValid() ? rfPort : RfPortStandard;
    out.systemClockOut = m_systemClockOut;

    if (streamStatus >= 0) {
        if (splitTriggerSource(trigger.source, &out.triggerSource, &out.triggerEdge)) {
            m_triggerSourceCode = trigger.source;
            // Codes 1 and 2 are the external source with its edge folded in: 2 gives edge code 1
            // (falling) and 1 gives 0. Other sources say nothing about the edge, so the stored
            // code stays.
            if (trigger.source == 1 || trigger.source == 2)
                m_triggerInEdgeCode = trigger.source == 2 ? 1 : 0;
        }
        // The profile holds the count as a qint32. A reported 3000000000 lies above its maximum of
        // 2147483647 and is passed over rather than wrapped, which leaves the requested count.
        if (trigger.count >= std::numeric_limits<qint32>::min() && trigger.count <= std::numeric_limits<qint32>::max()) {
            out.triggerCount = qint32(trigger.count);
            m_triggerCount = out.triggerCount;
        }
    }
    if (triggerStatus >= 0) {
        if (triggerStream != 0)
            qWarning() << "channel_query_trigger returned unexpected stream" << triggerStream;
        m_triggerInActionCode = action;
        Tables::triggerInActionCodes().findId(action, &out.triggerAction);
    }
    if (loStatus >= 0)
        Tables::loModeCodes().findId(loCode, &out.loMode);
    *effective = out;
}

} // namespace Vyrn
