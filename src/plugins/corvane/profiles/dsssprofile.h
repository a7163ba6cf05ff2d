#pragma once

#include "../corvane_global.h"

#include <QJsonObject>
#include <QObject>

namespace DsssModule {
Q_NAMESPACE_EXPORT(CORVANE_EXPORT)

enum ModulationType {
    BPSK = 1, DBPSK = 2, QPSK = 3, DQPSK = 4, OQPSK = 5, Pi4DQPSK = 6, PSK8 = 7, D8PSK = 8, PSK16 = 9,
    QAM16 = 10, QAM64 = 11, QAM256 = 12, QAM1024 = 13, ASK2 = 14, FSK2 = 15, FSK4 = 16, FSK8 = 17, FSK16 = 18,
    ASK4 = 19, ASK8 = 20
};
Q_ENUM_NS(ModulationType)

enum FilterType_H { Rectangular = 1, RaisedCosine = 2, RootRaisedCosine = 3, Gaussian = 4, HalfSine = 5 };
Q_ENUM_NS(FilterType_H)

enum Oversample {
    N4 = 4, N6 = 6, N8 = 8, N10 = 10, N12 = 12, N14 = 14, N16 = 16,
    N18 = 18, N20 = 20, N22 = 22, N24 = 24, N26 = 26, N28 = 28, N30 = 30, N32 = 32
};
Q_ENUM_NS(Oversample)

// The DSSS kind's settings; one symbol is 2^Code - 1 chips of Oversample samples.
struct CORVANE_EXPORT DsssProfile
{
    Q_GADGET
    Q_PROPERTY(double SymbolRate MEMBER SymbolRate)
    Q_PROPERTY(double Code MEMBER Code)
    Q_PROPERTY(double Oversample MEMBER Oversample)
    Q_PROPERTY(double FilterAlpha MEMBER FilterAlpha)
    Q_PROPERTY(double FilterLength MEMBER FilterLength)
    Q_PROPERTY(int SequenceSeed MEMBER SequenceSeed)
    Q_PROPERTY(DsssModule::ModulationType ModulationType MEMBER ModulationType)
    Q_PROPERTY(DsssModule::FilterType_H FilterType MEMBER FilterType)

public:
    double SymbolRate = 1e6;
    double Code = 5;
    double Oversample = 4;
    double FilterAlpha = 0.35;
    double FilterLength = 8;
    int SequenceSeed = 23;
    DsssModule::ModulationType ModulationType = BPSK;
    DsssModule::FilterType_H FilterType = RootRaisedCosine;

    QJsonObject toJson() const;
    void readJson(const QJsonObject &json);
};

struct DsssParams
{
    double symbolRate = 0;
    qint32 modulationType = 0;
    qint32 code = 0;
    qint32 filterLength = 0;
    qint32 oversample = 0;
    double filterAlpha = 0;
    qint32 sequenceSeed = 0;
    qint32 filterType = 0;
};

CORVANE_EXPORT void defaultParams(DsssParams *params);
// The record of a profile: Code, Oversample and FilterLength truncated toward zero.
CORVANE_EXPORT DsssParams toParams(const DsssProfile &profile);
CORVANE_EXPORT DsssProfile toProfile(const DsssParams &params);
CORVANE_EXPORT void normalizedParams(const DsssParams &in, DsssParams *out);
// Bytes of a waveform of `symbols` symbols (at least one); all ones when it cannot be told.
CORVANE_EXPORT quint64 estimatedSampleCount(const DsssParams &params, qint32 symbols);
// Symbols to generate for a playback waveform within `byteBudget`.
CORVANE_EXPORT qint32 generationLength(const DsssParams &params, quint64 byteBudget);

} // namespace DsssModule

Q_DECLARE_METATYPE(DsssModule::DsssProfile)
