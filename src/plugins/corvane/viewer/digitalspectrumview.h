#pragma once

#include "../corvane_global.h"
#include "../digital/digitalspectrumresult.h"

#include <controls/dialog.h>

#include <QVector>

namespace Analog {

// What the digital page asks of its "Waveform Viewer". The viewer
// (DigitalSpectrumDialog) and the plotting library it draws with live in a library of
// their own, loaded the first time the viewer is opened, not while the program starts.
class CORVANE_EXPORT DigitalSpectrumView : public Controls::Dialog
{
    Q_OBJECT

public:
    using Controls::Dialog::Dialog;

    // Ignored unless both lists are non-empty and of one length.
    virtual void setSpectrumData(const DigitalModule::DigitalSpectrumResult &result) = 0;
    // Interleaved I, Q words; at most pairLimit pairs when that is at least 1. No pair
    // or a rate of 0 or less empties the traces.
    virtual void setIqData(const QVector<short> &words, int pairLimit, double sampleRate) = 0;
    // Moves the widget onto the constellation page (once) and shows it.
    virtual void attachConstellationWidget(QWidget *widget) = 0;

    // The viewer; null, with a warning, when its library cannot be loaded.
    static DigitalSpectrumView *create(QWidget *parent);
};

} // namespace Analog
