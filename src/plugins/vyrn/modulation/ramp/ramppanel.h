#pragma once

#include "../generatedwaveformpanel.h"

namespace VYRN {

// The digital ramp page: span, sweep time and period.
class VYRN_EXPORT RampPanel : public GeneratedWaveformPanel
{
    Q_OBJECT

public:
    explicit RampPanel(QWidget *parent = nullptr);
};

} // namespace VYRN
