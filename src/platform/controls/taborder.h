#pragma once

#include "controls_global.h"

class QWidget;

namespace Controls {

// Moves the keyboard focus to the next (or previous) widget of the window in
// reading order, row by row from the top and left to right within a row,
// whatever order the widgets were made in. Only shown, enabled widgets that
// take focus by Tab count. False when the window has none. A window calls it
// from its focusNextPrevChild().
CONTROLS_EXPORT bool focusNextByPosition(QWidget *window, bool next);

} // namespace Controls
