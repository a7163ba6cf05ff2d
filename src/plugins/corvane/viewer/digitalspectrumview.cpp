/*
 * Creates the viewer by library and function name, so this code needs no link to the dialog.
 */
#include "digitalspectrumview.h"

#include <core/shell/sidelibraryfeature.h>

#include <QCoreApplication>

namespace Analog {

DigitalSpectrumView *DigitalSpectrumView::create(QWidget *parent)
{
    // The second string must match the exported factory's name.
    return Core::makeInSideLibrary<DigitalSpectrumView>(
        "libCorvaneViewer.so", "kestravaMakeDigitalSpectrumDialog",
        QCoreApplication::translate("Analog::DigitalSpectrumView", "The digital waveform view"), parent);
}

} // namespace Analog
