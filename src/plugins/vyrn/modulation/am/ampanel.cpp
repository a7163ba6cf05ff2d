/*
 * Describes the AM page as a table of buttons for the base panel to build. The property names must
 * match those AmModulation binds, or a button has no parameter behind it.
 */
#include "ampanel.h"

namespace VYRN {

AmPanel::AmPanel(QWidget *parent)
    : GeneratedWaveformPanel(
              {"AMPanel", "AM_", "btnSave", QSize(843, 640),
               {{"btnRate", Button::Value, QT_TRANSLATE_NOOP("AMPanel", "Rate"), "Am_Rate", 0, 1},
                {"btnDepth", Button::Value, QT_TRANSLATE_NOOP("AMPanel", "Depth(%)"), "Am_Depth", 2, 0},
                {"btnShape", Button::Choice, QT_TRANSLATE_NOOP("AMPanel", "Shape"), "Am_Shape", 2, 1}},
               /*spacerRow*/ 6, /*spacerHeight*/ 378, /*saveRow*/ 7},
              parent)
{
}

} // namespace VYRN
