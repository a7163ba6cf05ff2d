#pragma once

#include "controls_global.h"

#include <QColor>
#include <QMargins>
#include <QString>

class QCPAxis;
class QCustomPlot;
class QLabel;

// The one look of the application's plots and of the read-outs around them.
namespace Controls {

// Font family of plot read-outs and the left axis's tick labels.
CONTROLS_EXPORT QString plotReadoutFontFamily();

// Text colour of the read-outs above and below a plot in the current theme.
CONTROLS_EXPORT QColor plotReadoutColor();

// The read-out font at pointSize and its style sheet in plotReadoutColor(); does
// nothing for a null label. Call again after a theme change.
CONTROLS_EXPORT void stylePlotReadoutLabel(QLabel *label, int pointSize = 10);

// The theme's background, text-coloured axes with 1.0-wide pens, a dashed grid in the
// border colour, no legend and no user interaction; the top and right axes hidden and
// the axis rectangle's top margin left to the caller. Does nothing for a null plot.
// Call again after a theme change; it does not replot.
CONTROLS_EXPORT void applyPlotTheme(QCustomPlot *plot, bool bottomTickLabels, const QMargins &minimumMargins);

// Sets the axis's range to first .. last and divides it into equal parts with
// unlabelled ticks (the grid lines of a spectrum span); the last tick lies exactly at last.
CONTROLS_EXPORT void setPlotSpanDivisions(QCPAxis *axis, double first, double last, int divisions = 10);

} // namespace Controls
