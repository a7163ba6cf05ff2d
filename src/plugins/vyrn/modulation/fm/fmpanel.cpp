/*
 * Lays out the FM page as a table for the base panel, with two value buttons and one choice
 * button, each naming the property it edits and its grid cell.
 */
#include "fmpanel.h"

namespace VYRN {

FmPanel::FmPanel(QWidget *parent)
    : GeneratedWaveformPanel(
              {"FMPanel", "FM_", "btnRecord", QSize(723, 487),
               {{"btnRate", Button::Value, QT_TRANSLATE_NOOP("FMPanel", "Rate"), "Fm_Rate", 0, 1},
                {"btnDeviation", Button::Value, QT_TRANSLATE_NOOP("FMPanel", "Deviation"), "Fm_Deviation", 1, 0},
                {"btnShape", Button::Choice, QT_TRANSLATE_NOOP("FMPanel", "Shape"), "Fm_Shape", 1, 1}},
               /*spacerRow*/ 3, /*spacerHeight*/ 344, /*saveRow*/ 4},
              parent)
{
}

} // namespace VYRN
