#pragma once

#include "../corvane_global.h"

#include <QStringList>

namespace Corvane {

// Registers the Digital_*, Dsss_* and Ofdm_* properties the modulation kinds bind to;
// returns the names it created (a taken name is left to its owner).
CORVANE_EXPORT QStringList registerProperties();

} // namespace Corvane
