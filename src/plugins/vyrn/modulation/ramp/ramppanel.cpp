/*
 * Describes the ramp page to the generic panel as a table of three value buttons, each bound to
 * its "Ramp_" property, then evens out the grid.
 */
#include "ramppanel.h"

#include <QGridLayout>

namespace VYRN {

RampPanel::RampPanel(QWidget *parent)
    : GeneratedWaveformPanel(
              {"RampPanel", "Ramp_", "btnRecord", QSize(791, 566),
               {{"btnSpan", Button::Value, QT_TRANSLATE_NOOP("RampPanel", "Span"), "Ramp_Span", 0, 1},
                {"btnSweepTime", Button::Value, QT_TRANSLATE_NOOP("RampPanel", "Sweep Time"), "Ramp_SweepTime", 1, 0},
                {"btnPeriod", Button::Value, QT_TRANSLATE_NOOP("RampPanel", "Period"), "Ramp_Period", 1, 1}},
               /*spacerRow*/ 2, /*spacerHeight*/ 0, /*saveRow*/ 3},
              parent)
{
    // Equal stretch factors share spare width evenly between both columns; without a grid of that
    // name this is skipped.
    if (auto *grid = findChild<QGridLayout *>(QStringLiteral("gridLayout"))) {
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
    }
}

} // namespace VYRN
