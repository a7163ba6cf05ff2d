#pragma once

#include "../core_global.h"

#include <QList>
#include <QMetaType>
#include <QSharedPointer>

// A stepped sweep's set-up: frequencies in Hz, levels in dBm, level step in dB, dwell in s.
// A plain one holds zeros; the page's defaults come from StepSweepPanel.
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

// A list sweep's table as runtime profiles store it; RangeFrom and RangeTo count rows
// from 1, inclusive.
class CORE_EXPORT ListModeWidgetProfile
{
    Q_GADGET
    Q_PROPERTY(int DwellTimeMode MEMBER DwellTimeMode)
    Q_PROPERTY(double GlobalDwellTime MEMBER GlobalDwellTime)
    Q_PROPERTY(int RangeFrom MEMBER RangeFrom)
    Q_PROPERTY(int RangeTo MEMBER RangeTo)
    Q_PROPERTY(QList<double> FreqList MEMBER FreqList)
    Q_PROPERTY(QList<double> PowerList MEMBER PowerList)
    Q_PROPERTY(QList<double> TimeList MEMBER TimeList)

public:
    int DwellTimeMode = 0; // 0 one global dwell, 1 a dwell per point
    double GlobalDwellTime = 0;
    int RangeFrom = 0;
    int RangeTo = 0;
    QList<double> FreqList;  // Hz
    QList<double> PowerList; // dBm
    QList<double> TimeList;  // s
};

Q_DECLARE_METATYPE(StepSweepAnalogProfile)
Q_DECLARE_METATYPE(QSharedPointer<StepSweepAnalogProfile>)
Q_DECLARE_METATYPE(QSharedPointer<const StepSweepAnalogProfile>)
Q_DECLARE_METATYPE(ListModeWidgetProfile)
Q_DECLARE_METATYPE(QSharedPointer<ListModeWidgetProfile>)
Q_DECLARE_METATYPE(QSharedPointer<const ListModeWidgetProfile>)
