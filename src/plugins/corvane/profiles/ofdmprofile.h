/*
 * Holds the OFDM settings in two shapes. OfdmProfile is a gadget whose properties travel to and
 * from JSON by name; OfdmSettings is a plain struct that the free functions normalize and turn
 * into the library's record. Both keep sizes and counts as doubles, so fractions and NaN are dealt
 * with by those functions.
 */
#pragma once

#include "../corvane_global.h"

#include <tallisk/tallisk.h>

#include <QJsonObject>
#include <QObject>

namespace OfdmModule {
// Gives the namespace a meta-object, which Q_ENUM_NS needs to register the enums.
Q_NAMESPACE_EXPORT(CORVANE_EXPORT)

enum ModulationType {
    // The names are the text stored in JSON, so renaming one makes saved profiles lose that
    // setting on reading.
    BPSK = 1, DBPSK = 2, QPSK = 3, DQPSK = 4, OQPSK = 5, Pi4DQPSK = 6, PSK8 = 7, D8PSK = 8, PSK16 = 9,
    QAM16 = 10, QAM64 = 11, QAM256 = 12, QAM1024 = 13, ASK2 = 14, FSK2 = 15, FSK4 = 16, FSK8 = 17, FSK16 = 18,
    ASK4 = 19, ASK8 = 20
};
Q_ENUM_NS(ModulationType)

enum FFTSize { N16 = 16, N32 = 32, N64 = 64, N128 = 128, N256 = 256, N512 = 512, N1024 = 1024, N2048 = 2048 };
// The FFTSize property is a double, so JSON holds the number 64, not the key N64.
Q_ENUM_NS(FFTSize)

// The OFDM kind's settings; GuardInterval and WindowLength are percentages.
struct CORVANE_EXPORT OfdmProfile
{
    Q_GADGET
    Q_PROPERTY(OfdmModule::ModulationType ModulationType MEMBER ModulationType)
    Q_PROPERTY(double FFTSize MEMBER FFTSize)
    Q_PROPERTY(double SymbolCount MEMBER SymbolCount)
    Q_PROPERTY(double GuardBandCarriersLeft MEMBER GuardBandCarriersLeft)
    Q_PROPERTY(double GuardBandCarriersRight MEMBER GuardBandCarriersRight)
    Q_PROPERTY(double GuardInterval MEMBER GuardInterval)
    Q_PROPERTY(double WindowLength MEMBER WindowLength)
    Q_PROPERTY(int NullDC MEMBER NullDC)
    Q_PROPERTY(int Windowed MEMBER Windowed)
    Q_PROPERTY(double SampleRate MEMBER SampleRate)

public:
    OfdmModule::ModulationType ModulationType = QPSK;
    double FFTSize = 64;
    double SymbolCount = 16;
    double GuardBandCarriersLeft = 6;
    double GuardBandCarriersRight = 5;
    double GuardInterval = 25;
    double WindowLength = 50;
    // The two flags are ints, so JSON carries them as 1 or 0; a JSON true is not a number and
    // leaves the default in place.
    int NullDC = 1;
    int Windowed = 1;
    double SampleRate = 20e6;

    QJsonObject toJson() const;
    void readJson(const QJsonObject &json);
};

// The zero defaults are not usable settings. Normalizing turns fftSize 0 into 64 and symbolCount 0
// into 2, but modulationType stays 0, which matches no enumerator.
struct OfdmSettings
{
    double fftSize = 0;
    double symbolCount = 0;
    double guardBandCarriersLeft = 0;
    double guardBandCarriersRight = 0;
    double guardInterval = 0;
    double windowLength = 0;
    qint32 modulationType = 0;
    bool nullDC = false;
    bool windowed = false;
    double sampleRate = 0;
};

CORVANE_EXPORT void defaultSettings(OfdmSettings *settings);
CORVANE_EXPORT void normalizedSettings(const OfdmSettings &in, OfdmSettings *out);
// Bytes of a waveform; 0 for sizes that give none, all ones beyond 2^64.
CORVANE_EXPORT quint64 estimatedBytes(qint32 fftSize, double guardIntervalPercent, qint32 symbols);
CORVANE_EXPORT qint32 maxGuardBandCarriers(double fftSize);
CORVANE_EXPORT double clampGuardCarriers(double value, qint32 limit);
CORVANE_EXPORT TalliskOfdmParams makeOfdmParams(const OfdmSettings &settings);

} // namespace OfdmModule

Q_DECLARE_METATYPE(OfdmModule::OfdmProfile)
