/*
 * Describes the PM page as a table from which the base constructor makes and binds the buttons.
 * The property names must match those PmModulation lists.
 */
#include "pmpanel.h"

namespace VYRN {

// Row 0, column 0 belongs to the Enabled switch, so Rate starts in column 1. The texts are only
// marked here and translated by the base, so their context must equal the form's.
PmPanel::PmPanel(QWidget *parent)
    : GeneratedWaveformPanel(
              {"PMPanel", "PM_", "btnRecord", QSize(723, 487),
               {{"btnRate", Button::Value, QT_TRANSLATE_NOOP("PMPanel", "Rate"), "Pm_Rate", 0, 1},
                {"btnPhaseDeviation", Button::Value, QT_TRANSLATE_NOOP("PMPanel", "Phase Deviation(deg)"),
                 "Pm_PhaseDeviation", 1, 0},
                {"btnInitPhase", Button::Value, QT_TRANSLATE_NOOP("PMPanel", "Init Phase(deg)"), "Pm_InitPhase", 1, 1},
                {"btnShape", Button::Choice, QT_TRANSLATE_NOOP("PMPanel", "Shape"), "Pm_Shape", 2, 0}},
               /*spacerRow*/ 3, /*spacerHeight*/ 344, /*saveRow*/ 4},
              parent)
{
}

} // namespace VYRN
