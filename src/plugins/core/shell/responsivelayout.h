#pragma once

#include "../core_global.h"

namespace Core {

// How the status bar's device information is laid out.
enum class DeviceInfoDisplayMode : int { Full = 0, Compact = 1 };

namespace Internal {

// How the common control strip is laid out.
enum class CommonPanelLayoutMode : int { SingleRow = 0, TwoRows = 1 };

// The layouts the main window picks from the widths at hand. Each switch back needs
// 24 px more than the switch away, so a width at the boundary does not make the
// layout flap. A width of 0 or less (not laid out yet) keeps the mode.
CORE_EXPORT DeviceInfoDisplayMode responsiveDeviceInfoMode(DeviceInfoDisplayMode current, int statusBarWidth);
CORE_EXPORT CommonPanelLayoutMode responsiveCommonPanelMode(CommonPanelLayoutMode current, int panelWidth);

constexpr int kDeviceInfoCompactBelow = 1122;
constexpr int kDeviceInfoFullFrom = 1146;
constexpr int kCommonPanelTwoRowsBelow = 910;
constexpr int kCommonPanelSingleRowFrom = 934;

} // namespace Internal
} // namespace Core
