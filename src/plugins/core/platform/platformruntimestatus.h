#pragma once

#include "../core_global.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace Core {

// The portable host's own state: battery and CPU temperature, as polled from its tool.
struct PlatformRuntimeStatus
{
    bool polled = false;
    bool cpuTemperatureValid = false;
    double cpuTemperatureCelsius = 0;
    bool batteryQueried = true;
    bool batteryPercentValid = false;
    quint8 batteryPercent = 0;
    quint8 batteryState = 0; // 0 unknown, 1 on battery with an estimate, 2 charging, 3 charged full
    bool batteryLifetimeValid = false;
    int batteryLifetimeMinutes = 0;
    QDateTime timestamp;
    QString errorText;
};

} // namespace Core

Q_DECLARE_METATYPE(Core::PlatformRuntimeStatus)
