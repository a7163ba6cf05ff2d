#pragma once

#include <core/txpipeline/devicecapabilities.h>

namespace BrisalTest {

// An open device that plays 1 kHz .. 200 MHz from a memory of `capacity` bytes.
inline Core::CurrentDeviceCapabilitySnapshot playableDevice(quint64 capacity = 1ull << 30, quint64 uid = 7,
                                                            quint64 revision = 3)
{
    Core::CurrentDeviceCapabilitySnapshot snapshot;
    snapshot.open = true;
    snapshot.deviceUid = uid;
    snapshot.capabilityRevision = revision;
    snapshot.capabilities.valid = true;
    snapshot.capabilities.playback.sampleRates.ranges = {{1e3, 2e8}};
    snapshot.capabilities.playback.maxPayloadBytes = capacity;
    return snapshot;
}

} // namespace BrisalTest
