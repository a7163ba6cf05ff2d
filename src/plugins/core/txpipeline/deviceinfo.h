#pragma once

#include "../core_global.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

namespace Core {

// A device's identity and versions. Only the device and its connected state take part in
// equality, so a property holding it changes only when those do.
class CORE_EXPORT DeviceInfo
{
    Q_GADGET
    Q_PROPERTY(bool connected MEMBER connected)
    Q_PROPERTY(quint64 DeviceUID MEMBER DeviceUID)
    Q_PROPERTY(quint32 DeviceUID32 MEMBER DeviceUID32)
    Q_PROPERTY(quint16 Model MEMBER Model)
    Q_PROPERTY(quint16 HardwareVersion MEMBER HardwareVersion)
    Q_PROPERTY(quint32 MFWVersion MEMBER MFWVersion)
    Q_PROPERTY(quint32 FFWVersion MEMBER FFWVersion)
    Q_PROPERTY(quint32 BUSVersion MEMBER BUSVersion)
    Q_PROPERTY(quint32 EIOVersion MEMBER EIOVersion)
    Q_PROPERTY(quint32 BusSpeed MEMBER BusSpeed)
    Q_PROPERTY(QString PhysicalInterface MEMBER PhysicalInterface)
    Q_PROPERTY(QString ConnectionDisplay MEMBER ConnectionDisplay)

public:
    bool connected = false;
    quint64 DeviceUID = 0;
    quint32 DeviceUID32 = 0;
    quint16 Model = 0;
    quint16 HardwareVersion = 0;
    quint32 MFWVersion = 0;
    quint32 FFWVersion = 0;
    quint32 BUSVersion = 0;
    quint32 EIOVersion = 0;
    quint32 BusSpeed = 0;
    QString PhysicalInterface;
    QString ConnectionDisplay;

    friend bool operator==(const DeviceInfo &a, const DeviceInfo &b)
    {
        return a.connected == b.connected && a.DeviceUID == b.DeviceUID;
    }
    friend bool operator!=(const DeviceInfo &a, const DeviceInfo &b) { return !(a == b); }
};

// The status polled from the open device about once a second.
class CORE_EXPORT DeviceRealTimeStatus
{
    Q_GADGET
    Q_PROPERTY(bool connected MEMBER connected)
    Q_PROPERTY(double temperature MEMBER temperature)
    Q_PROPERTY(quint32 throughputBps MEMBER throughputBps)
    Q_PROPERTY(int errorCode MEMBER errorCode)
    Q_PROPERTY(int warnningCode MEMBER warnningCode)
    Q_PROPERTY(double sampleRate MEMBER sampleRate)
    Q_PROPERTY(double rfVoltage MEMBER rfVoltage)
    Q_PROPERTY(double rfCurrent MEMBER rfCurrent)
    Q_PROPERTY(double usbVoltage MEMBER usbVoltage)
    Q_PROPERTY(double usbCurrent MEMBER usbCurrent)
    Q_PROPERTY(bool gnssEnable MEMBER gnssEnable)
    Q_PROPERTY(float latitude MEMBER latitude)
    Q_PROPERTY(float longitude MEMBER longitude)
    Q_PROPERTY(qint16 altitude MEMBER altitude)
    Q_PROPERTY(quint8 GNSS_LockState MEMBER GNSS_LockState)
    Q_PROPERTY(quint8 GNSSAntennaState MEMBER GNSSAntennaState)
    Q_PROPERTY(qint16 hour MEMBER hour)
    Q_PROPERTY(qint16 minute MEMBER minute)
    Q_PROPERTY(qint16 second MEMBER second)
    Q_PROPERTY(qint16 millisecond MEMBER millisecond)
    Q_PROPERTY(qint16 year MEMBER year)
    Q_PROPERTY(qint16 month MEMBER month)
    Q_PROPERTY(qint16 day MEMBER day)
    Q_PROPERTY(QString SatsNum MEMBER SatsNum)
    Q_PROPERTY(QString SNR_Max MEMBER SNR_Max)
    Q_PROPERTY(QString SNR_Min MEMBER SNR_Min)
    Q_PROPERTY(QString SNR_Avg MEMBER SNR_Avg)
    Q_PROPERTY(quint32 underruns MEMBER underruns)
    Q_PROPERTY(bool responding MEMBER responding)

public:
    bool connected = false;
    // False while the open instrument lets its queries time out (hung, not gone).
    bool responding = true;
    double temperature = 0;
    quint32 throughputBps = 0;
    quint32 underruns = 0; // streamed blocks the instrument did not get since the stream began
    int errorCode = 0;
    int warnningCode = 0;
    double sampleRate = 0;
    double rfVoltage = -1.0; // -1 means unknown, as for the other supply figures
    double rfCurrent = -1.0;
    double usbVoltage = -1.0;
    double usbCurrent = -1.0;
    quint64 uidStamp = 0; // the device the status was read from; not part of equality
    bool gnssEnable = false;
    float latitude = 0;
    float longitude = 0;
    qint16 altitude = 0;
    quint8 GNSS_LockState = 0;
    quint8 GNSSAntennaState = 0;
    QString SatsNum;
    QString SNR_Avg;
    qint16 hour = 0;
    qint16 minute = 0;
    qint16 second = 0;
    qint16 millisecond = 0;
    qint16 year = 2000;
    qint16 month = 1;
    qint16 day = 1;
    QString SNR_Max;
    QString SNR_Min;
    quint64 deviceTime = 0;

    friend CORE_EXPORT bool operator==(const DeviceRealTimeStatus &a, const DeviceRealTimeStatus &b);
    friend bool operator!=(const DeviceRealTimeStatus &a, const DeviceRealTimeStatus &b) { return !(a == b); }
};

} // namespace Core

Q_DECLARE_METATYPE(Core::DeviceInfo)
Q_DECLARE_METATYPE(Core::DeviceRealTimeStatus)
Q_DECLARE_METATYPE(QSharedPointer<Core::DeviceInfo>)
Q_DECLARE_METATYPE(QSharedPointer<Core::DeviceRealTimeStatus>)
