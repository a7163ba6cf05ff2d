#pragma once

#include "../core_global.h"

#include <QMargins>
#include <QRect>
#include <QSize>

namespace Core {
namespace Internal {

// The main window's size on first start, where the screen's work area holds it.
constexpr QSize kFirstStartWindowSize(1280, 800);

// Where the main window goes on a screen whose work area (without task bars and
// panels) is `workArea`. Rectangles are the window's contents; `frame` is what the
// window manager draws around them (none for a frameless window, or not yet known).
// The frame is kept within the work area, the contents no smaller than `minimum`
// (which is the one thing that may still overhang, at the work area's top left).

// A geometry (restored, or as the window stands) made to fit: no larger than the work
// area, moved in by as little as it overhangs.
CORE_EXPORT QRect fitWindowIntoWorkArea(const QRect &geometry, const QMargins &frame, const QSize &minimum,
                                        const QRect &workArea);

// The first start's geometry: kFirstStartWindowSize, or as much of it as the work area
// holds, centred in the work area.
CORE_EXPORT QRect firstStartWindowGeometry(const QMargins &frame, const QSize &minimum, const QRect &workArea);

// What a record of QWidget::saveGeometry() holds: the contents' geometry (the normal
// one), the frame around it when it was saved, and the state.
struct SavedWindowGeometry
{
    QRect geometry;
    QMargins frame;
    bool maximized = false;
    bool fullScreen = false;
};
// False for a record that is not one, or that cannot be read.
CORE_EXPORT bool readSavedWindowGeometry(const QByteArray &saved, SavedWindowGeometry *record);

} // namespace Internal
} // namespace Core
