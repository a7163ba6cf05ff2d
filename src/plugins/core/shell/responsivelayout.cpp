/*
 * Two pure functions that choose a layout from a width and the mode in force, so the caller must
 * pass back the mode it got last time.
 */
#include "responsivelayout.h"

namespace Core {
namespace Internal {

DeviceInfoDisplayMode responsiveDeviceInfoMode(DeviceInfoDisplayMode current, int width)
{
    if (width <= 0)
        return current;
    // From 1122 to 1145 both modes hold: at 1130, Full stays Full and Compact stays Compact.
    if (current == DeviceInfoDisplayMode::Full)
        return width < kDeviceInfoCompactBelow ? DeviceInfoDisplayMode::Compact : current;
    return width >= kDeviceInfoFullFrom ? DeviceInfoDisplayMode::Full : current;
}

CommonPanelLayoutMode responsiveCommonPanelMode(CommonPanelLayoutMode current, int width)
{
    if (width <= 0)
        return current;
    if (current == CommonPanelLayoutMode::SingleRow)
        return width < kCommonPanelTwoRowsBelow ? CommonPanelLayoutMode::TwoRows : current;
    return width >= kCommonPanelSingleRowFrom ? CommonPanelLayoutMode::SingleRow : current;
}

} // namespace Internal
} // namespace Core
