#include "multitonespectrumview.h"

#include <utils/sidelibrary.h>

namespace VYRN {

MultitoneSpectrumView *MultitoneSpectrumView::create(QWidget *parent)
{
    return Utils::makeInSideLibrary<MultitoneSpectrumView>(
        "libVYRNSpectrum.so", "kestravaMakeMultitoneSpectrumDialog", parent);
}

} // namespace VYRN
