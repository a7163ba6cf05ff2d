#include "fancydevice.h"

#include "drivertext.h"
#include "identifiers.h"

#include <core/txpipeline/devicefeatureids.h>

#include <QDebug>

#include <limits>
#include <tuple>

namespace Vyrn {

using namespace Core::FeatureIds;
using Text::hex;
using Text::setText;
using Text::tr;

namespace {

constexpr double kDefaultRefClockFrequency = 100000000.0;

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

} // namespace

bool FancyDevice::checkStatus(int status, const char *failure, QString *error)
{
    keepStatus(status);
    if (status >= 0)
        return true;
    Level level = Error;
    setText(error, translateErrorCode(status, level));
    qWarning() << failure << status;
    return false;
}

bool FancyDevice::checkCarrierStatus(int status, const char *failure, QString *error)
{
    if (checkStatus(status, failure, error))
        return true;
    if (callFailureOf(status) == CallFailure::Refused)
        noteRefusedSetting(RefusedSetting::Carrier);
    return false;
}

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
    const bool lowPowerMute = m_lowPowerEnabled && requested.mode == ModeMute;
    if (!lowPowerMute && !applyPowerState(false, error))
        return false;
    m_currentMode = requested.mode;
    // Counted per stream: a new mode starts from none.
    m_underruns.storeRelaxed(0);
    if (!applyCommonSettings(requested, error)) {
        // Refused by an answering instrument, a setting leaves it with what it held, except
        // the output those stops ended: that output runs again, unless the request would
        // have ended it anyway.
        const bool wantsOutput = requested.mode != ModeMute && requested.mode != Ids::ModeSweep;
        const bool refused = callFailureOf(m_lastError) == CallFailure::Refused;
        if (wantsOutput && refused)
            restartStoppedOutput();
        else if (requested.mode == ModeMute && refused)
            switchOutputOffAfterRefusal();
        if (std::exchange(m_stoppedOutput, std::nullopt))
            m_stoppedOutputGone = true;
        return false;
    }
    if (!applyMode(requested, error))
        return false;
    if (effective)
        writeBackProfile(requested, effective);
    return !lowPowerMute || applyPowerState(true, error);
}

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
    if (status < 0) {
        Level level = Error;
        setText(error, translateErrorCode(status, level));
        qWarning() << (powerOff ? "device_config_power_state POWER_OFF failed" : "device_config_power_state POWER_ON failed")
                   << status;
        m_powerState = 0;
        return false;
    }
    m_powerState = target;
    if (powerOff) {
        m_waveforms.clear();
        m_stoppedOutput.reset();
    }
    qWarning().noquote() << "Device power state changed for UID" << hex(deviceInfo().DeviceUID) << "state="
                         << (powerOff ? "POWER_OFF" : "POWER_ON");
    return true;
}

bool FancyDevice::applyCommonSettings(const Profile &profile, QString *error)
{
    const quint8 clockSource = codeOr(Tables::refClockSourceCodes(), profile.refClockSource, m_refClockSourceCode);
    const double clockFrequency = profile.refClockFrequency > 0 ? profile.refClockFrequency
                                  : m_refClockFrequency > 0     ? m_refClockFrequency
                                                                : kDefaultRefClockFrequency;
    qDebug() << "device_config_clock: RefClockSource=" << clockSource << " RefClockFrequency=" << clockFrequency
             << " SystemClockOut=" << profile.systemClockOut;
    if (!checkStatus(device_config_clock(&m_handle, clockSource, clockFrequency, profile.systemClockOut),
                     "device_config_clock failed", error))
        return false;
    m_refClockSourceCode = clockSource;
    m_refClockFrequency = clockFrequency;
    m_systemClockOut = profile.systemClockOut;

    // The steps below stop the channel first (the library's rule), whatever they change. An
    // output stopped by an earlier call (a playback's first phase) stays the one stopped.
    if (m_runningOutput)
        m_stoppedOutput = std::exchange(m_runningOutput, std::nullopt);
    channel_handle *tx = txChannelHandle();
    if (!checkStatus(channel_config_lo_mode(tx, loModeCode(profile.loMode)), "channel_config_lo_mode failed", error))
        return false;
    const Utils::Id port = Tables::rfPortCodes().code(profile.rfPort) ? profile.rfPort : RfPortStandard;
    if (!checkStatus(channel_config_port(tx, rfPortCode(port)), "channel_config_port failed", error))
        return false;
    m_currentRfPort = port;

    if (!configureFixedCarrier(profile, error))
        return false;

    m_triggerInActionCode = codeOr(Tables::triggerInActionCodes(), profile.triggerAction, m_triggerInActionCode);
    m_triggerInEdgeCode = codeOr(Tables::triggerInEdgeCodes(), profile.triggerEdge, m_triggerInEdgeCode);
    m_triggerSourceCode = combinedTriggerSource(
        codeOr(Tables::triggerSourceCodes(), profile.triggerSource, m_triggerSourceCode), m_triggerInEdgeCode);
    m_triggerCount = profile.triggerCount;

    return configureTriggerOut(profile, error);
}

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
    record.action = event || profile.triggerOutAction == TriggerOutActionHop ? 1 : 10;
    return checkStatus(device_config_trigger_out(&m_handle, &record), "device_config_trigger_out failed", error);
}

bool FancyDevice::configureFixedCarrier(const Profile &profile, QString *error)
{
    channel_handle *tx = txChannelHandle();
    const float level = float(profile.level);
    // The carrier the instrument holds, where known: the one it kept when it refused
    // another (the library's query then names the refused one), else the query's.
    std::optional<std::pair<double, float>> held = m_keptCarrier;
    if (!held && m_fixedCarrierKnown) {
        double frequency = profile.center;
        float queriedLevel = level;
        const int status = tx_query_ffm(tx, &frequency, &queriedLevel);
        if (status < 0)
            qWarning() << "tx_query_ffm failed before configuration; applying requested values, status =" << status;
        else
            held = std::make_pair(frequency, queriedLevel);
    }
    if (held && held->first == profile.center && held->second == level) {
        qDebug() << "tx_config_ffm skipped; Fixed carrier plan already matches"
                 << "center=" << held->first << "level=" << held->second;
        noteCarrierTaken();
        return true;
    }
    const int status = tx_config_ffm(tx, profile.center, level);
    m_unleveled = status == DORVIK_OUTPUT_POWER_OUT_OF_LIMIT;
    if (!checkCarrierStatus(status, "tx_config_ffm failed", error)) {
        // Refused, the instrument keeps the carrier it had: a later request for that one
        // needs no write, so an off never waits on a carrier it refused.
        const bool refused = callFailureOf(status) == CallFailure::Refused;
        forgetFixedCarrier();
        if (refused && held)
            m_keptCarrier = held;
        return false;
    }
    m_keptCarrier.reset();
    m_fixedCarrierKnown = true;
    noteCarrierTaken(); // a setting refused after it leaves this carrier held
    return true;
}

void FancyDevice::forgetFixedCarrier()
{
    m_fixedCarrierKnown = false;
    m_keptCarrier.reset();
}

bool FancyDevice::applyMode(const Profile &profile, QString *error)
{
    if (profile.mode == ModePlayFromRam) {
        if (profile.keepResidentWaveform) {
            qWarning() << "Entering PlaybackMode with resident waveform preserved";
            m_currentSampleRate = profile.sampleRate;
            return true;
        }
        qWarning() << "Entering PlaybackMode tx_clear_waveform ";
        forgetStoppedPlayback();
        if (!checkStatus(tx_clear_waveform(&m_handle), "tx_clear_waveform failed", error))
            return false;
        m_waveforms.clear();
        return true;
    }
    if (profile.mode == Ids::ModeStream || profile.mode == ModeContinuesWave) {
        RunningOutput output{profile.mode, m_triggerCount, profile.sampleRate, {}};
        if (!startOutput(output, true, error)) {
            settleRefusal();
            return false;
        }
        m_runningOutput = std::move(output);
        return true;
    }
    const OutputFlags flags = *Tables::modeOutputFlags().code(profile.mode);
    return configureOutput(flags.rf, flags.modulation, error);
}

bool FancyDevice::configureOutput(quint8 rf, quint8 modulation, QString *error)
{
    if (checkStatus(tx_config_output(txChannelHandle(), rf, modulation), "tx_config_output failed", error)) {
        m_stoppedOutput.reset(); // the switch changed: what ran under the old one is over
        m_stoppedOutputGone = false;
        return true;
    }
    // Refused, the instrument keeps its switch, under which the stopped output ran.
    settleRefusal();
    return false;
}

// An off never waits on a refused setting: the output goes off all the same, and the
// configuration still ends with the refusal.
void FancyDevice::switchOutputOffAfterRefusal()
{
    const qint32 failure = m_lastError;
    const int status = tx_config_output(txChannelHandle(), 0, 0);
    m_lastError = failure;
    if (status < 0) {
        qWarning() << "tx_config_output(off) after a refused setting failed" << status;
        return;
    }
    m_runningOutput.reset();
    m_stoppedOutput.reset();
    m_stoppedOutputGone = false;
    noteOutputOff();
}

// After a refused step of an output's start the instrument still holds its output switch:
// the output the stops ended runs again under it; where none can, the end of the call says
// that nothing runs.
void FancyDevice::settleRefusal()
{
    if (callFailureOf(m_lastError) != CallFailure::Refused)
        return;
    if (m_stoppedOutput)
        restartStoppedOutput();
    else if (m_stoppedOutputGone)
        noteRefusedSetting(RefusedSetting::OutputStopped);
}

// The start sequence of an output: its stream configuration, then the output switched
// and the channel started.
bool FancyDevice::startOutput(const RunningOutput &output, bool switchOutput, QString *error)
{
    if (output.mode == ModePlayFromRam) {
        qWarning() << "Beginning TX_PLAYBACK stream configuration for waveform" << output.entries.first().slot
                   << " sampleRate is: " << m_currentSampleRate;
        if (!configurePlaybackStream(output.entries, error, "tx_config_stream(TX_PLAYBACK) failed",
                                     output.triggerCount))
            return false;
        qWarning() << " Begining output/start sequence for waveform " << output.entries.first().slot;
        return armOutput(ModePlayFromRam, QStringLiteral("Playback armed; waiting for trigger source"), error,
                         switchOutput);
    }
    if (output.mode == Ids::ModeStream) {
        if (!configureRealtimeStream(output.sampleRate, output.triggerCount, error))
            return false;
        m_currentSampleRate = output.sampleRate;
        return armOutput(output.mode, QStringLiteral("Stream mode armed; waiting for trigger source"), error,
                         switchOutput);
    }
    return configureCwStream(output.triggerCount, error)
           && armOutput(output.mode, QStringLiteral("CW mode armed; waiting for trigger source"), error, switchOutput);
}

void FancyDevice::restartStoppedOutput()
{
    const std::optional<RunningOutput> output = std::exchange(m_stoppedOutput, std::nullopt);
    if (!output)
        return;
    const qint32 failure = m_lastError;
    const Utils::Id mode = m_currentMode;
    m_currentMode = output->mode;
    if (!startOutput(*output, false, nullptr)) {
        qWarning() << "The output stopped by the refused configuration could not be started again" << m_lastError;
        m_currentMode = mode;
        m_lastError = failure;
        m_stoppedOutputGone = true;
        noteRefusedSetting(RefusedSetting::OutputStopped);
        return;
    }
    m_stoppedOutputGone = false;
    qWarning() << "The output stopped by the refused configuration runs again:" << output->mode.toString();
    if (output->mode == ModePlayFromRam)
        m_currentSampleRate = output->sampleRate;
    m_runningOutput = output;
    m_lastError = failure;
}

void FancyDevice::forgetOutputs()
{
    m_runningOutput.reset();
    m_stoppedOutput.reset();
    m_stoppedOutputGone = false;
}

// Its waveforms are gone or overwritten: that playback cannot run again.
void FancyDevice::forgetStoppedPlayback()
{
    if (m_stoppedOutput && m_stoppedOutput->mode == ModePlayFromRam) {
        m_stoppedOutput.reset();
        m_stoppedOutputGone = true;
    }
}

bool FancyDevice::configureStream(const stream_config &config, qint32 triggerCount, const char *streamFailure,
                                  const char *triggerFailure, QString *error)
{
    if (std::exchange(m_runningOutput, std::nullopt)) // its calls stop the channel first
        m_stoppedOutputGone = true;
    trigger_settings trigger = {};
    trigger.source = combinedTriggerSource(m_triggerSourceCode, m_triggerInEdgeCode);
    trigger.count = triggerCount;
    channel_handle *tx = txChannelHandle();
    return checkStatus(tx_config_stream(tx, 0, &config, &trigger), streamFailure, error)
           && checkStatus(channel_config_trigger(tx, 0, m_triggerInActionCode), triggerFailure, error);
}

bool FancyDevice::configureCwStream(qint32 triggerCount, QString *error)
{
    stream_config config = {};
    config.valid = 1;
    config.mode = STREAM_PLAIN;
    return configureStream(config, triggerCount, "tx_config_stream(TX_CW) failed", "channel_config_trigger(TX_CW) failed",
                           error);
}

bool FancyDevice::configureRealtimeStream(double sampleRate, qint32 triggerCount, QString *error)
{
    m_streamDeliveredUs = 0; // a new stream: nothing played yet
    stream_config config = {};
    config.valid = 1;
    config.mode = STREAM_SAMPLE_RATE;
    config.sample_rate = sampleRate;
    return configureStream(config, triggerCount, "tx_config_stream(TX_REALTIME) failed",
                           "channel_config_trigger(TX_REALTIME) failed", error);
}

bool FancyDevice::armOutput(Utils::Id mode, const QString &armedText, QString *error, bool switchOutput)
{
    const std::optional<OutputFlags> flags = Tables::modeOutputFlags().code(mode);
    if (!flags) {
        setText(error, tr("Unsupported mode"));
        return false;
    }
    channel_handle *tx = txChannelHandle();
    if ((switchOutput && !configureOutput(flags->rf, flags->modulation, error))
        || !checkStatus(channel_start(tx), "channel_start failed", error))
        return false;
    if (m_triggerSourceCode != 0) {
        qWarning().noquote() << armedText + triggerSourceName(m_triggerSourceCode);
        return true;
    }
    return checkStatus(channel_bus_trigger(tx, 0), "channel_bus_trigger failed", error);
}

void FancyDevice::writeBackProfile(const Profile &requested, Profile *effective)
{
    channel_handle *tx = txChannelHandle();
    double frequency = requested.center;
    float level = float(requested.level);
    const int ffmStatus = tx_query_ffm(tx, &frequency, &level);
    if (ffmStatus < 0)
        qWarning() << "tx_query_ffm failed during writeback; preserving requested values, status =" << ffmStatus;
    if (m_keptCarrier) // the library's query names the carrier refused, not the one kept
        std::tie(frequency, level) = *m_keptCarrier;

    stream_config stream = {};
    trigger_settings trigger = {};
    int streamStatus = -1;
    uint16_t triggerStream = 0;
    quint8 action = m_triggerInActionCode;
    int triggerStatus = -1;
    if (requested.mode == ModeContinuesWave || requested.mode == Ids::ModeStream) {
        streamStatus = tx_query_stream(tx, 0, &stream, &trigger);
        triggerStatus = channel_query_trigger(tx, &triggerStream, &action);
    }

    uint16_t port = 0;
    if (channel_query_port(tx, &port) >= 0)
        m_currentRfPort = rfPortId(port);
    quint8 loCode = 0;
    const int loStatus = channel_query_lo_mode(tx, &loCode);

    quint8 clockSource = m_refClockSourceCode;
    double clockFrequency = m_refClockFrequency;
    quint8 clockOut = m_systemClockOut;
    quint8 locked = 0;
    const int clockStatus = device_query_clock(&m_handle, &clockSource, &clockFrequency, &clockOut, &locked);
    if (keepStatus(clockStatus) < 0) {
        qWarning() << "device_query_clock failed" << clockStatus;
    } else {
        m_refClockSourceCode = clockSource;
        m_refClockFrequency = clockFrequency;
        m_systemClockOut = clockOut == 1;
    }

    Profile out = requested;
    if (ffmStatus < 0) {
        out.center = requested.center;
        out.level = requested.level;
    } else {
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
    out.rfPort = m_currentRfPort.isValid() ? m_currentRfPort : RfPortStandard;
    out.systemClockOut = m_systemClockOut;

    if (streamStatus >= 0) {
        if (splitTriggerSource(trigger.source, &out.triggerSource, &out.triggerEdge)) {
            m_triggerSourceCode = trigger.source;
            if (trigger.source == 1 || trigger.source == 2)
                m_triggerInEdgeCode = trigger.source == 2 ? 1 : 0;
        }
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
