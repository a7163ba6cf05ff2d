#include "deviceoperator.h"

#include "../devicemanager/devicemanager.h"
#include "ibusiness.h"

namespace Core {

DeviceOperator::DeviceOperator(IBusiness *business)
    : m_business(business)
{
}

DeviceLease DeviceOperator::device() const
{
    return m_business && m_business->isActive() ? DeviceManager::leaseCurrentDevice() : DeviceLease();
}

bool DeviceOperator::configuration(const IDevice::Profile &profile, IDevice::Profile *out, QString *error)
{
    if (!m_business || !m_business->isActive())
        return false;
    const DeviceLease current = DeviceManager::leaseCurrentDevice();
    if (!current) {
        if (error)
            *error = QObject::tr("No Devices Found");
        return false;
    }
    return current->configuration(profile, out, error);
}

bool DeviceOperator::requestConfiguration(const IDevice::Profile &profile, quint64 request, ConfigurationDone done)
{
    if (!m_business || !m_business->isActive())
        return false;
    struct Result
    {
        ApplyStatus status = ApplyStatus::LinkLost;
        IDevice::Profile effective;
        QString error;
    };
    return DeviceManager::callCurrentDevice(
        this,
        [profile, request](IDevice *device) {
            Result result;
            result.effective = profile;
            if (!device) {
                result.error = QObject::tr("No Devices Found");
            } else {
                IDevice::takeCallFailure();
                const IDevice::ConfigurationScope scope(device, request);
                result.status = applyStatusOnThisThread(device->configuration(profile, &result.effective, &result.error));
            }
            return result;
        },
        [done](const Result &result) {
            if (done)
                done(result.status, result.effective, result.error);
        });
}

bool DeviceOperator::downloadDataRealTime(short *data, unsigned int count, double sampleRate, QString *)
{
    const DeviceLease current = device();
    return current && current->downloadDataRealTime(data, count, sampleRate);
}

bool DeviceOperator::startPlaybackListSweep(unsigned int first, unsigned int last,
                                            const QVector<TxMScanPoint> &points, int count, QString *error)
{
    const DeviceLease current = device();
    return current && current->startPlaybackListSweep(first, last, points, count, error);
}

bool DeviceOperator::startStreamingFrequencySweep(double sampleRate, double start, double stop, double step,
                                                  double level, double dwell, int count, QString *error)
{
    const DeviceLease current = device();
    return current && current->startStreamingFrequencySweep(sampleRate, start, stop, step, level, dwell, count, error);
}

bool DeviceOperator::startStreamingLevelSweep(double sampleRate, double start, double stop, double step,
                                              double frequency, double dwell, int count, QString *error)
{
    const DeviceLease current = device();
    return current
        && current->startStreamingLevelSweep(sampleRate, start, stop, step, frequency, dwell, count, error);
}

bool DeviceOperator::startStreamingListSweep(double sampleRate, const QVector<TxMScanPoint> &points, int count,
                                             QString *error)
{
    const DeviceLease current = device();
    return current && current->startStreamingListSweep(sampleRate, points, count, error);
}

bool DeviceOperator::isOpen() const
{
    const DeviceLease current = DeviceManager::leaseCurrentDevice();
    return current && current->isOpen();
}

bool DeviceOperator::answering() const
{
    const DeviceLease current = DeviceManager::leaseCurrentDevice();
    return !current || current->answering();
}

} // namespace Core
