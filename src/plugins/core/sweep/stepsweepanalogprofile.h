#pragma once

#include "../core_global.h"

#include <QMetaType>
#include <QSharedPointer>

// A stepped sweep's set-up: frequencies in Hz, levels in dBm, level step in dB, dwell in s.
class CORE_EXPORT StepSweepAnalogProfile
{
    Q_GADGET
    Q_PROPERTY(int SweepType MEMBER SweepType)
    Q_PROPERTY(double StartFreq MEMBER StartFreq)
    Q_PROPERTY(double StopFreq MEMBER StopFreq)
    Q_PROPERTY(double FreqStep MEMBER FreqStep)
    Q_PROPERTY(double StartLevel MEMBER StartLevel)
    Q_PROPERTY(double StopLevel MEMBER StopLevel)
    Q_PROPERTY(double LevelStep MEMBER LevelStep)
    Q_PROPERTY(double DwellTime_Analog MEMBER DwellTime_Analog)

public:
    int SweepType = 0; // Sweep::SweepType
    double StartFreq = 0;
    double StopFreq = 0;
    double FreqStep = 0;
    double StartLevel = 0;
    double StopLevel = 0;
    double LevelStep = 0;
    double DwellTime_Analog = 0;
};

Q_DECLARE_METATYPE(StepSweepAnalogProfile)
Q_DECLARE_METATYPE(QSharedPointer<StepSweepAnalogProfile>)
