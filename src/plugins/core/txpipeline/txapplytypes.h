#pragma once

#include "../devicemanager/idevice.h"
#include "applytracker.h"
#include "playbackpayload.h"
#include "txpipelinekinds.h"

#include <utils/id.h>

#include <QMetaType>
#include <QString>
#include <QVector>

namespace Core {

enum class TxApplyFailureReason : int {
    NoFailure = 0,
    ApplyFailed = 1,
    StaleDeviceRejected = 2,
    PayloadMaterializationRequired = 3
};

// Settings every pipeline shares; the ids are the device feature ids.
struct TxCommonSettings
{
    double center = 1e9;
    double level = -30.0;
    int triggerCount = -1;
    Utils::Id triggerSource;
    Utils::Id triggerAction;
    Utils::Id triggerEdge;
    Utils::Id triggerOutSource;
    Utils::Id triggerOutAction;
    Utils::Id triggerOutEdge;
    Utils::Id refClockSource;
    Utils::Id rfPort;
    Utils::Id loMode;
    double refClockFrequency = 0;
    bool systemClockOut = false;
    bool triggerOutState = false;

    friend CORE_EXPORT bool operator==(const TxCommonSettings &a, const TxCommonSettings &b);
    friend bool operator!=(const TxCommonSettings &a, const TxCommonSettings &b) { return !(a == b); }
};

struct TxMScanPoint
{
    double frequency = 0;
    double level = 0;
    double dwell = 0;

    friend bool operator==(const TxMScanPoint &a, const TxMScanPoint &b)
    {
        return a.frequency == b.frequency && a.level == b.level && a.dwell == b.dwell;
    }
    friend bool operator!=(const TxMScanPoint &a, const TxMScanPoint &b) { return !(a == b); }
};

// Only the fields of the plan's kind mean anything.
struct TxCarrierPlanContext
{
    CarrierPlanKind kind = CarrierPlanKind::Fixed;
    double startFrequency = 0;
    double stopFrequency = 0;
    double frequencyStep = 0;
    double startLevel = 0;
    double stopLevel = 0;
    double levelStep = 0;
    double dwellTime = 0;
    QVector<TxMScanPoint> points;
    quint64 submissionRevision = 0;
    quint64 draftRevision = 0;

    friend CORE_EXPORT bool operator==(const TxCarrierPlanContext &a, const TxCarrierPlanContext &b);
    friend bool operator!=(const TxCarrierPlanContext &a, const TxCarrierPlanContext &b) { return !(a == b); }
};

// What the selected business contributes to a request.
struct TxProviderExecutionContext
{
    BasebandProviderKind providerKind = BasebandProviderKind::None;
    QString providerDebugName;
    double sampleRate = 0;
    double centerOffset = 0;
    PlaybackPayload payload;
    TxPowerMetrics powerMetrics;
    bool payloadReady = false;
    bool coreExecutable = false;
    QString statusText;

    friend CORE_EXPORT bool operator==(const TxProviderExecutionContext &a, const TxProviderExecutionContext &b);
    friend bool operator!=(const TxProviderExecutionContext &a, const TxProviderExecutionContext &b)
    {
        return !(a == b);
    }
};

// Requests compare field by field (a NaN never equals anything); the payload by identity,
// view offset and length, never by its words.
struct TxApplyRequest
{
    quint64 uid = 0;
    quint64 capabilityRevision = 0;
    TxPipelineKind pipeline = TxPipelineKind::Mute;
    TxCommonSettings common;
    TxCarrierPlanContext carrier;
    TxProviderExecutionContext provider;

    friend bool operator==(const TxApplyRequest &a, const TxApplyRequest &b)
    {
        return a.uid == b.uid && a.capabilityRevision == b.capabilityRevision && a.pipeline == b.pipeline
               && a.common == b.common && a.carrier == b.carrier && a.provider == b.provider;
    }
    friend bool operator!=(const TxApplyRequest &a, const TxApplyRequest &b) { return !(a == b); }
};

struct TxApplyJob
{
    quint64 epoch = 0;
    quint64 generation = 0;
    quint64 number = 0; // the session's number of the request (0: none)
    qint64 enqueuedAtMs = 0;
    // DeviceManager::offGeneration() as the job was made: the act it carries out is made
    // under it, and gives way to any newer off or act.
    quint64 offGeneration = 0;
    TxApplyRequest request;
};

struct TxApplyResult
{
    quint64 epoch = 0;
    quint64 generation = 0;
    quint64 number = 0; // the job's
    TxApplyRequest request;
    TxApplyRequest effectiveRequest;
    bool success = false;
    bool staleDeviceRejected = false;
    TxApplyFailureReason failureReason = TxApplyFailureReason::NoFailure;
    QString error;
    ApplyStatus status = ApplyStatus::Done;
    bool hasProfileWriteback = false;
    IDevice::Profile profile;
    bool hasCarrierWriteback = false;
    TxCarrierPlanContext carrier;
    qint64 queueMs = 0;
    qint64 executionMs = 0;
    // Not begun: a newer act came before it (nothing of it reached the instrument).
    bool madeWay = false;
};

struct TxRmsPowerDisplay
{
    bool valid = false;
    double rmsPowerDbm = 0;

    friend bool operator==(const TxRmsPowerDisplay &a, const TxRmsPowerDisplay &b)
    {
        return a.valid == b.valid && a.rmsPowerDbm == b.rmsPowerDbm;
    }
    friend bool operator!=(const TxRmsPowerDisplay &a, const TxRmsPowerDisplay &b) { return !(a == b); }
};

// What a request the instrument holds runs: RF on (nothing runs under Mute, under Invalid:
// an output the instrument stopped, nor under a playback waiting for its waveform), a
// modulation, and the output power it gives where that is known.
CORE_EXPORT bool outputOnIn(const TxApplyRequest &request);
CORE_EXPORT bool modulatedIn(const TxApplyRequest &request);
CORE_EXPORT TxRmsPowerDisplay rmsPowerDisplayOf(const TxApplyRequest &request);
// A device profile holding the common settings; its mode, sample rate and resident flag
// are left to the caller.
CORE_EXPORT IDevice::Profile deviceProfileOf(const TxCommonSettings &common);

} // namespace Core

Q_DECLARE_METATYPE(Core::TxApplyFailureReason)
Q_DECLARE_METATYPE(Core::TxApplyRequest)
Q_DECLARE_METATYPE(Core::TxApplyJob)
Q_DECLARE_METATYPE(Core::TxApplyResult)
Q_DECLARE_METATYPE(Core::TxCarrierPlanContext)
Q_DECLARE_METATYPE(Core::TxRmsPowerDisplay)
