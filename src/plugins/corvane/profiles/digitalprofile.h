/*
 * Declares the digital kind's settings in two forms: a gadget whose members can be reached by name
 * for JSON, and a plain record of numbers. Data passes from the profile to the record by
 * makeDigitalModParams and then through normalizedParams, which applies the limits.
 */
#pragma once

#include "../corvane_global.h"

#include <QJsonObject>
#include <QObject>

namespace DigitalModule {
// Gives the namespace a meta-object, without which Q_ENUM_NS could not register the enums and
// their key names.
Q_NAMESPACE_EXPORT(CORVANE_EXPORT)

enum ModulationType {
    // The numbers are stored in properties and in the record, so they must not shift. FSK2 to
    // FSK16 have to stay consecutive, 15 to 18, because normalizedParams recognises FSK by that
    // range.
    BPSK = 1, DBPSK = 2, QPSK = 3, DQPSK = 4, OQPSK = 5, Pi4DQPSK = 6, PSK8 = 7, D8PSK = 8, PSK16 = 9,
    QAM16 = 10, QAM64 = 11, QAM256 = 12, QAM1024 = 13, ASK2 = 14, FSK2 = 15, FSK4 = 16, FSK8 = 17, FSK16 = 18,
    ASK4 = 19, ASK8 = 20, APSK16 = 21
};
Q_ENUM_NS(ModulationType)

enum FilterType_H { Rectangular = 1, RaisedCosine = 2, RootRaisedCosine = 3, Gaussian = 4, HalfSine = 5 };
Q_ENUM_NS(FilterType_H)

enum Oversample {
    N2 = 2, N4 = 4, N6 = 6, N8 = 8, N10 = 10, N12 = 12, N14 = 14, N16 = 16,
    N18 = 18, N20 = 20, N22 = 22, N24 = 24, N26 = 26, N28 = 28, N30 = 30, N32 = 32
};
Q_ENUM_NS(Oversample)

// The digital kind's settings as saved in profiles and exported files.
struct CORVANE_EXPORT DigitalProfile
{
    // The JSON code sees the members through this meta-object, so renaming a property breaks the
    // match with profiles already saved.
    Q_GADGET
    Q_PROPERTY(double SymbolRate MEMBER SymbolRate)
    Q_PROPERTY(double PN MEMBER PN)
    Q_PROPERTY(double FSKDeviation MEMBER FSKDeviation)
    Q_PROPERTY(double Oversample MEMBER Oversample)
    Q_PROPERTY(double FilterAlpha MEMBER FilterAlpha)
    Q_PROPERTY(double FilterLength MEMBER FilterLength)
    Q_PROPERTY(int SequenceSeed MEMBER SequenceSeed)
    Q_PROPERTY(DigitalModule::ModulationType ModulationType MEMBER ModulationType)
    Q_PROPERTY(DigitalModule::FilterType_H FilterType MEMBER FilterType)

public:
    double SymbolRate = 1e6;
    // PN, Oversample and FilterLength are doubles here but integers in the record, where the
    // fraction is cut off: 15.9 becomes 15.
    double PN = 15;
    double FSKDeviation = 0;
    double Oversample = 4;
    double FilterAlpha = 0.35;
    double FilterLength = 16;
    int SequenceSeed = 23;
    // The type is qualified because the member has the same name as the enum.
    DigitalModule::ModulationType ModulationType = QAM64;
    DigitalModule::FilterType_H FilterType = RootRaisedCosine;

    QJsonObject toJson() const;
    // Applies every key present; an unknown enum text is skipped with a warning.
    void readJson(const QJsonObject &json);
};

// What the modulator works on and hands to the library.
struct DigitalModParams
{
    // The member order matters, as defaultParams fills the record by position. A fresh record is
    // all zeros, and 0 is not a value of the modulation, filter or oversample enums, so it has to
    // be filled before use.
    qint32 modulationType = 0;
    double symbolRate = 0;
    double fskDeviation = 0;
    qint32 pn = 0;
    qint32 sequenceSeed = 0;
    qint32 filterType = 0;
    qint32 filterLength = 0;
    qint32 oversample = 0;
    double filterAlpha = 0;
};

CORVANE_EXPORT void defaultParams(DigitalModParams *params);
CORVANE_EXPORT void normalizedParams(const DigitalModParams &in, DigitalModParams *out);
CORVANE_EXPORT DigitalModParams makeDigitalModParams(const DigitalProfile &profile);

} // namespace DigitalModule

// Lets a profile be stored in a QVariant; the macro has to stand outside the namespace.
Q_DECLARE_METATYPE(DigitalModule::DigitalProfile)
