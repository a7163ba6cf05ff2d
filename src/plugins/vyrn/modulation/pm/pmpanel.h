#pragma once

#include "../generatedwaveformpanel.h"

namespace VYRN {

// The PM page: rate, phase deviation and initial phase in degrees, and shape.
class VYRN_EXPORT PmPanel : public GeneratedWaveformPanel
{
    Q_OBJECT

public:
    explicit PmPanel(QWidget *parent = nullptr);
};

} // namespace VYRN
