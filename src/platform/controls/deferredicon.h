#pragma once

#include "controls_global.h"

#include <QIcon>

namespace Controls {

// An icon read from its file only when it is first drawn or measured: making an SVG
// icon loads Qt's icon-engine plugin and parses the file, work the window's first
// layout does not need. Draws exactly as QIcon(path) does. Null only when the file is
// missing.
CONTROLS_EXPORT QIcon deferredIcon(const QString &path);

} // namespace Controls
