/*
 * Makes the dialog through a factory named by string, so only the abstract type is needed here.
 */
#include "multitonespectrumview.h"

#include <core/shell/sidelibraryfeature.h>

#include <QCoreApplication>

namespace VYRN {

MultitoneSpectrumView *MultitoneSpectrumView::create(QWidget *parent)
{
    // The compiler cannot check either name against the library.
    return Core::makeInSideLibrary<MultitoneSpectrumView>(
        "libVYRNSpectrum.so", "kestravaMakeMultitoneSpectrumDialog",
        QCoreApplication::translate("VYRN::MultitoneSpectrumView", "The multitone waveform view"), parent);
}

} // namespace VYRN
