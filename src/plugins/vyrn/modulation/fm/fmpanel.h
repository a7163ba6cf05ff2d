#pragma once

#include "../generatedwaveformpanel.h"

namespace VYRN {

// The FM page: rate, deviation and shape.
class VYRN_EXPORT FmPanel : public GeneratedWaveformPanel
{
    Q_OBJECT

public:
    explicit FmPanel(QWidget *parent = nullptr);
};

} // namespace VYRN
