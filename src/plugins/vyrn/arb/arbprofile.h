#pragma once

#include "../vyrn_global.h"

#include <QMetaType>
#include <QObject>
#include <QString>

namespace Arb {
Q_NAMESPACE_EXPORT(VYRN_EXPORT)

// The kind of the chosen waveform file. The two WAV kinds play; a programmed file
// (REP sections with repeat counts, optionally grouped by HOP records) is only read.
enum ArbFileMode : int { None = 0, OrdinaryWav = 1, IqsWav = 2, ProgrammedArb = 3 };
Q_ENUM_NS(ArbFileMode)

inline bool isWavMode(ArbFileMode mode)
{
    return mode == OrdinaryWav || mode == IqsWav;
}

// The stored settings of the Playback mode; the property names are the profile's keys,
// in this order.
struct VYRN_EXPORT ArbProfile
{
    Q_GADGET
    Q_PROPERTY(QString FileName MEMBER FileName)
    Q_PROPERTY(double SampleRate MEMBER SampleRate)
    Q_PROPERTY(bool AutoScale MEMBER AutoScale)
    Q_PROPERTY(double IQScale MEMBER IQScale)
    Q_PROPERTY(qulonglong SampleOffset MEMBER SampleOffset)
    Q_PROPERTY(qulonglong SamplesToUse MEMBER SamplesToUse)
    Q_PROPERTY(qulonglong Period MEMBER Period)

public:
    QString FileName;
    double SampleRate = 5e7;
    bool AutoScale = false;
    double IQScale = 100;
    qulonglong SampleOffset = 0;
    qulonglong SamplesToUse = 0;
    qulonglong Period = 0;
};

} // namespace Arb

Q_DECLARE_METATYPE(Arb::ArbProfile)
