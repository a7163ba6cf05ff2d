/*
 * Describes the noise page as one table row per button and leaves the building to the base panel;
 * the seed row names no property, where the others name the one they edit.
 */
#include "awgnpanel.h"

namespace VYRN {

AwgnPanel::AwgnPanel(QWidget *parent)
    : GeneratedWaveformPanel(
              {"AwgnPanel", "AWGN_", "btnRecord", QSize(),
               {{"btnBandwidth", Button::Value, QT_TRANSLATE_NOOP("AwgnPanel", "Bandwidth"), "Awgn_Bandwith", 0, 1},
                {"btnLength", Button::Value, QT_TRANSLATE_NOOP("AwgnPanel", "Length"), "Awgn_Length", 1, 0},
                {"btnSeed", Button::Value, QT_TRANSLATE_NOOP("AwgnPanel", "Seed"), nullptr, 1, 1}},
               /*spacerRow*/ 2, /*spacerHeight*/ 167, /*saveRow*/ 3, /*tileSizePolicy*/ false},
              parent)
{
}

} // namespace VYRN
