/*
 * Carries a business's calls to the current device. Configurations and sweep starts become a job
 * for DeviceManager, numbered with a TX request and run inside a ConfigurationScope; configure()
 * waits for the job, while requestConfiguration() has its result delivered later. The sweep starts
 * and configuration() go through configureHanded(), which takes the number the business was handed
 * last. Sample downloads and the state queries skip the queue and hold a lease instead.
 */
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

bool DeviceOperator::configure(quint64 request, const ConfigurationSteps &steps, QString *error,
                               ApplyStatus *status)
{
    if (!m_business || !m_business->isActive())
        return false;
    if (request == 0) {
        qWarning("%s: a configuration under no TX request refused", qUtf8Printable(m_business->name()));
        return false;
    }
    bool found = false;
    bool done = false;
    ApplyStatus ended = ApplyStatus::Refused; // as a call refused before the instrument
    QString said;
    const IBusiness *business = m_business;
    // The job can refer to the locals here because this call waits until it has run.
    DeviceManager::callCurrentDeviceAndWait([&](IDevice *device) {
        // Switched off while the job waited in the queue: nothing of it reaches the device.
        if (!device || !business->isActive())
            return;
        found = true;
        // Drops a failure left by an earlier call, so the status read below belongs to these
        // steps.
        IDevice::takeCallFailure();
        const IDevice::ConfigurationScope scope(device, request);
        done = steps(device, &said);
        ended = applyStatusOnThisThread(done);
    });
    // An inactive business returns here with neither status nor error written; a missing device
    // goes on and leaves the status at Refused.
    if (!found) {
        if (!m_business->isActive())
            return false;
        said = QObject::tr("No Devices Found");
    }
    if (status)
        *status = ended;
    // On failure the text is written even when empty, replacing an older one; on success only when
    // the steps said something.
    if (error && (!done || !said.isEmpty()))
        *error = said;
    return done;
}

bool DeviceOperator::configureHanded(const ConfigurationSteps &steps, QString *error)
{
    return m_business && configure(m_business->handedRequestNumber(), steps, error);
}

bool DeviceOperator::configuration(const IDevice::Profile &profile, IDevice::Profile *out, QString *error)
{
    const IDevice::Profile asked = profile; // `out` may be `profile`
    return configureHanded(
        [&asked, out](IDevice *device, QString *why) { return device->configuration(asked, out, why); }, error);
}

bool DeviceOperator::requestConfiguration(const IDevice::Profile &profile, quint64 request, ConfigurationDone done)
{
    if (!m_business || !m_business->isActive())
        return false;
    if (request == 0) {
        qWarning("%s: a configuration under no TX request refused", qUtf8Printable(m_business->name()));
        return false;
    }
    struct Result
    {
        // What a missing device reports, as the job then leaves this untouched.
        ApplyStatus status = ApplyStatus::LinkLost;
        IDevice::Profile effective;
        QString error;
    };
    // Profile and number are copied into the job, since this call returns without waiting for it.
    return DeviceManager::callCurrentDevice(
        this,
        [profile, request](IDevice *device) {
            Result result;
            // So a job without a device hands back the profile that was asked for.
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

// Takes no request number, so unlike the sweep starts it does not depend on a handed request.
bool DeviceOperator::downloadDataRealTime(short *data, unsigned int count, double sampleRate, QString *)
{
    const DeviceLease current = device();
    return current && current->downloadDataRealTime(data, count, sampleRate);
}

bool DeviceOperator::startPlaybackListSweep(unsigned int first, unsigned int last,
                                            const QVector<TxMScanPoint> &points, int count, QString *error)
{
    // configure() waits for the lambda, so the arguments it refers to are still there when it
    // runs; the other sweep starts rely on the same.
    return configureHanded(
        [&](IDevice *device, QString *why) { return device->startPlaybackListSweep(first, last, points, count, why); },
        error);
}

bool DeviceOperator::startStreamingFrequencySweep(double sampleRate, double start, double stop, double step,
                                                  double level, double dwell, int count, QString *error)
{
    return configureHanded(
        [&](IDevice *device, QString *why) {
            return device->startStreamingFrequencySweep(sampleRate, start, stop, step, level, dwell, count, why);
        },
        error);
}

bool DeviceOperator::startStreamingLevelSweep(double sampleRate, double start, double stop, double step,
                                              double frequency, double dwell, int count, QString *error)
{
    return configureHanded(
        [&](IDevice *device, QString *why) {
            return device->startStreamingLevelSweep(sampleRate, start, stop, step, frequency, dwell, count, why);
        },
        error);
}

bool DeviceOperator::startStreamingListSweep(double sampleRate, const QVector<TxMScanPoint> &points, int count,
                                             QString *error)
{
    return configureHanded(
        [&](IDevice *device, QString *why) { return device->startStreamingListSweep(sampleRate, points, count, why); },
        error);
}

bool DeviceOperator::isOpen() const
{
    // Not device(), which is empty while the business is inactive.
    const DeviceLease current = DeviceManager::leaseCurrentDevice();
    return current && current->isOpen();
}

bool DeviceOperator::answering() const
{
    const DeviceLease current = DeviceManager::leaseCurrentDevice();
    // Without a device there is no unanswered call, so the answer is true; isOpen() says false
    // then.
    return !current || current->answering();
}

} // namespace Core
