#pragma once

#include "../generatedwaveformpanel.h"

namespace VYRN {

// The AM page: rate, depth and shape.
class VYRN_EXPORT AmPanel : public GeneratedWaveformPanel
{
    Q_OBJECT

public:
    explicit AmPanel(QWidget *parent = nullptr);
};

} // namespace VYRN
