/*
 * Value types that hold what a device can play back, stream and transmit, gathered in one struct
 * and then tied to a particular device and publication by a snapshot. A reader checks usable()
 * first and reads the groups after it. Comparison goes down through the nested structs, so one
 * changed limit makes two whole snapshots unequal. Each operator== lists its members by hand and
 * operator!= negates it, so a new member must be added to operator== or a change in it goes
 * unnoticed.
 */
#pragma once

#include "sampleratedomain.h"

#include <QMetaType>
#include <QString>

namespace Core {

// Why a capability snapshot is not usable.
namespace CapabilityMessages {
constexpr char NoDeviceManager[] = "No device manager";
constexpr char NoOpenDevice[] = "No open device";
constexpr char Unsupported[] = "Current device capabilities are unsupported";
constexpr char Unavailable[] = "Device capabilities are unavailable";
} // namespace CapabilityMessages

struct CORE_EXPORT PlaybackCapabilities
{
    SampleRateDomain sampleRates;
    quint64 maxPayloadBytes = 0;
    quint32 alignmentBytes = 4;

    friend bool operator==(const PlaybackCapabilities &a, const PlaybackCapabilities &b)
    {
        return a.sampleRates == b.sampleRates && a.maxPayloadBytes == b.maxPayloadBytes
               && a.alignmentBytes == b.alignmentBytes;
    }
    friend bool operator!=(const PlaybackCapabilities &a, const PlaybackCapabilities &b) { return !(a == b); }
};

struct CORE_EXPORT StreamingCapabilities
{
    SampleRateDomain sampleRates;

    friend bool operator==(const StreamingCapabilities &a, const StreamingCapabilities &b)
    {
        return a.sampleRates == b.sampleRates;
    }
    friend bool operator!=(const StreamingCapabilities &a, const StreamingCapabilities &b) { return !(a == b); }
};

struct CORE_EXPORT TxCarrierCapabilities
{
    bool available = false;
    // Starts true, unlike the other flags, so a carrier not filled in yet does not read as one
    // without list sweeps.
    bool supportsListMode = true;
    double frequencyMin = 0;
    double frequencyMax = 0;
    double levelMin = 0;
    double levelMax = 0;
    double dwellMin = 0;
    double dwellMax = 0;
    // The steps a frequency or level sweep takes; 0..0 where the device names none.
    double frequencyStepMin = 0;
    double frequencyStepMax = 0;
    double levelStepMin = 0;
    double levelStepMax = 0;
    // The most list-sweep points the device keeps; 0 leaves the table's own limit.
    int maxListPoints = 0;

    friend bool operator==(const TxCarrierCapabilities &a, const TxCarrierCapabilities &b)
    {
        // Doubles are compared exactly: 1.0 and 1.0000001 are different limits, and a NaN makes
        // the struct unequal even to itself.
        return a.available == b.available && a.supportsListMode == b.supportsListMode
               && a.frequencyMin == b.frequencyMin && a.frequencyMax == b.frequencyMax && a.levelMin == b.levelMin
               && a.levelMax == b.levelMax && a.dwellMin == b.dwellMin && a.dwellMax == b.dwellMax
               && a.frequencyStepMin == b.frequencyStepMin && a.frequencyStepMax == b.frequencyStepMax
               && a.levelStepMin == b.levelStepMin && a.levelStepMax == b.levelStepMax
               && a.maxListPoints == b.maxListPoints;
    }
    friend bool operator!=(const TxCarrierCapabilities &a, const TxCarrierCapabilities &b) { return !(a == b); }
};

struct CORE_EXPORT DeviceCapabilities
{
    // Independent of carrier.available: usable() looks at this flag and not at the carrier's, so
    // carrier limits need their own check.
    bool valid = false;
    PlaybackCapabilities playback;
    StreamingCapabilities streaming;
    TxCarrierCapabilities carrier;
    // Takes part in the comparison: two invalid results with different reasons are unequal.
    QString message;

    friend bool operator==(const DeviceCapabilities &a, const DeviceCapabilities &b)
    {
        return a.valid == b.valid && a.playback == b.playback && a.streaming == b.streaming
               && a.carrier == b.carrier && a.message == b.message;
    }
    friend bool operator!=(const DeviceCapabilities &a, const DeviceCapabilities &b) { return !(a == b); }
};

// The current device's capabilities as last published. The revision grows with every
// publication, so two snapshots with the same revision are the same publication.
struct CORE_EXPORT CurrentDeviceCapabilitySnapshot
{
    bool open = false;
    quint64 deviceUid = 0;
    quint16 model = 0;
    quint16 hardwareVersion = 0;
    quint64 capabilityRevision = 0;
    DeviceCapabilities capabilities;

    bool usable() const { return open && capabilities.valid; }

    friend bool operator==(const CurrentDeviceCapabilitySnapshot &a, const CurrentDeviceCapabilitySnapshot &b)
    {
        // The revision counts too: revisions 4 and 5 differ even when the limits are the same. To
        // learn whether the limits changed, compare the capabilities member alone.
        return a.open == b.open && a.deviceUid == b.deviceUid && a.model == b.model
               && a.hardwareVersion == b.hardwareVersion && a.capabilityRevision == b.capabilityRevision
               && a.capabilities == b.capabilities;
    }
    friend bool operator!=(const CurrentDeviceCapabilitySnapshot &a, const CurrentDeviceCapabilitySnapshot &b)
    {
        return !(a == b);
    }
};

} // namespace Core

// Lets the type travel in a QVariant; the macro specialises a Qt template, so it stands outside
// the namespace with the full name.
Q_DECLARE_METATYPE(Core::DeviceCapabilities)
Q_DECLARE_METATYPE(Core::CurrentDeviceCapabilitySnapshot)
