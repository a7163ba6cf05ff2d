#include "digitalspectrumview.h"

#include <utils/sidelibrary.h>

namespace Analog {

DigitalSpectrumView *DigitalSpectrumView::create(QWidget *parent)
{
    return Utils::makeInSideLibrary<DigitalSpectrumView>(
        "libCorvaneViewer.so", "kestravaMakeDigitalSpectrumDialog", parent);
}

} // namespace Analog
