#pragma once

#include "brisal_global.h"

#include <core/txpipeline/devicecapabilities.h>
#include <core/txpipeline/playbackpayload.h>

#include <QMetaType>
#include <QString>

// What one background load works on: a copy of everything it needs, so that it
// touches no state of the business.
struct BrisalLoadRequest
{
    QString filePath;
    double sampleRate = 0; // Hz; 0 with freshFile
    bool autoScale = false;
    double iQScale = 100;  // percent
    quint64 sampleOffset = 0;
    quint64 samplesToUse = 0;
    quint64 period = 0;
    // The file's own rate, offset 0 and the longest period that fits.
    bool freshFile = false;
    Core::CurrentDeviceCapabilitySnapshot capabilities;
};

// What one load learned; filled step by step, so a failed load still reports what
// it found before failing.
struct BrisalLoadResult
{
    Core::PlaybackPayload payload;
    Core::TxPowerMetrics powerMetrics;
    double effectiveSampleRate = 0;
    quint64 samplesInFile = 0;
    quint64 sampleOffset = 0;
    quint64 samplesRead = 0;
    quint64 period = 0;
    quint64 deviceUid = 0;
    quint64 capabilityRevision = 0;
    quint64 capacityBytes = 0;
    bool iqsWav = false;
    QString error;
};

Q_DECLARE_METATYPE(BrisalLoadResult)
