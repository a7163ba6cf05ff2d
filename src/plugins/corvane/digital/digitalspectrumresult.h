#pragma once

#include <QMetaType>
#include <QVector>

namespace DigitalModule {

// The averaged spectrum of a digital waveform as the viewer and the panel show it.
struct DigitalSpectrumResult
{
    QVector<double> frequencies; // Hz, relative to the carrier
    QVector<double> levels;      // dB full scale
    double rbw = 0;              // Hz
    qint32 fftSize = 0;
    qint32 binCount = 0;

    bool isEmpty() const { return frequencies.isEmpty() || levels.isEmpty(); }
};

} // namespace DigitalModule

Q_DECLARE_METATYPE(DigitalModule::DigitalSpectrumResult)
