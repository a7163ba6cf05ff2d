#pragma once

#include "../vyrn_global.h"

#include <core/txpipeline/deviceinfo.h>
#include <deviceapi/dorvik.h>

#include <QString>
#include <QStringList>

// Reading the identity record the device library returns at open.
namespace Vyrn {

// The record's version texts ("name-a.b.c"), up to their first zero byte.
VYRN_EXPORT QStringList versionTexts(const device_info &record);
VYRN_EXPORT QStringList linkTexts(const device_info &record);

// Sets the five version fields of `info` from the record's version texts.
VYRN_EXPORT void applyVersionTexts(const device_info &record, Core::DeviceInfo *info);

// 3 for a USB link of at least 500 MB/s, 2 for a slower one, 0 when none is named.
VYRN_EXPORT quint32 linkSpeedClass(const device_info &record);

// GPIO lines of a hardware version: none, 8 on the 0x60 boards, 4 on the others.
VYRN_EXPORT int gpioLineCount(quint16 hardwareVersion);

// Adds or refreshes the instrument's entry in "DeviceHistory.json" of the configuration
// folder when "Debug/RecordDeviceHistory" is set in its "Settings.ini".
VYRN_EXPORT void recordDeviceHistory(const QString &configurationDir, const device_info &record);

// The configuration folder beside the program.
VYRN_EXPORT QString configurationDir();

} // namespace Vyrn
