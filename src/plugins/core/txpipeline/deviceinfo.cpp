/*
 * Decides whether two polled status records are equal, by comparing them field by field.
 */
#include "deviceinfo.h"

namespace Core {

// A new status field has to be added here as well, or a change in it alone goes unseen.
// Floating-point values are compared exactly, without tolerance, and a NaN in one of them makes a
// record unequal even to itself. Two records that differ only in their time fields are unequal
// too.
bool operator==(const DeviceRealTimeStatus &a, const DeviceRealTimeStatus &b)
{
    return a.connected == b.connected && a.responding == b.responding && a.temperature == b.temperature
           && a.throughputBps == b.throughputBps && a.underruns == b.underruns && a.errorCode == b.errorCode
           && a.warnningCode == b.warnningCode && a.sampleRate == b.sampleRate
           && a.rfVoltage == b.rfVoltage && a.rfCurrent == b.rfCurrent && a.usbVoltage == b.usbVoltage
           && a.usbCurrent == b.usbCurrent && a.gnssEnable == b.gnssEnable && a.latitude == b.latitude
           && a.longitude == b.longitude && a.altitude == b.altitude && a.GNSS_LockState == b.GNSS_LockState
           && a.GNSSAntennaState == b.GNSSAntennaState && a.SatsNum == b.SatsNum && a.SNR_Avg == b.SNR_Avg
           && a.hour == b.hour && a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond
           && a.year == b.year && a.month == b.month && a.day == b.day && a.SNR_Max == b.SNR_Max
           && a.SNR_Min == b.SNR_Min && a.deviceTime == b.deviceTime;
}

} // namespace Core
