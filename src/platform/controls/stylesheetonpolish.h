#pragma once

#include "controls_global.h"

#include <QString>

class QWidget;

namespace Controls {

// Gives the widget its own style sheet as QWidget::setStyleSheet does; but until the
// widget is first polished (shown or measured) the sheet only waits for that moment.
// A sheet set on a page built outside the window is worked through again for the
// whole page when the page is put into the window, and a page never opened needs it
// not at all.
CONTROLS_EXPORT void setStyleSheetOnPolish(QWidget *widget, const QString &sheet);

// The sheet the widget has, or the one waiting for its polish.
CONTROLS_EXPORT QString styleSheetOnPolish(const QWidget *widget);

} // namespace Controls
