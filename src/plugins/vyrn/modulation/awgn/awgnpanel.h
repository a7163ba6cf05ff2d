#pragma once

#include "../generatedwaveformpanel.h"

namespace VYRN {

// The AWGN page: bandwidth and length; the seed is fixed, so its button stays hidden.
class VYRN_EXPORT AwgnPanel : public GeneratedWaveformPanel
{
    Q_OBJECT

public:
    explicit AwgnPanel(QWidget *parent = nullptr);
};

} // namespace VYRN
