#pragma once

#include "../core_global.h"
#include "../devicemanager/devicemanager.h"
#include "../devicemanager/idevice.h"
#include "../txpipeline/applytracker.h"

#include <QObject>
#include <QVector>

#include <functional>

namespace Core {

class IBusiness;
struct TxMScanPoint;

// The door through which a business drives the current device itself. Every call but
// isOpen() is refused (false) while the owning business is not active; the current
// device is looked up at each call and kept alive until the call returns. What changes
// the output (the configurations and sweep starts) runs on the device I/O thread, in the
// one queue every configuration takes, while the business's worker thread waits for it:
// two configurations are never inside the device at once. Only the samples go out from
// the worker itself. The waiting calls are refused on the GUI thread.
class CORE_EXPORT DeviceOperator : public QObject
{
    Q_OBJECT

public:
    explicit DeviceOperator(IBusiness *business);

    // The steps of one configuration, on the device I/O thread with the current device
    // (never null there).
    using ConfigurationSteps = std::function<bool(IDevice *device, QString *error)>;
    // Runs `steps` as the configuration of the numbered TX request `request` and waits
    // for them; `status` (optional) says how the library said they went. Explains only a
    // missing device ("No Devices Found"); an inactive business, or request 0 (nothing
    // reaches the instrument under no request), leaves `error` untouched.
    bool configure(quint64 request, const ConfigurationSteps &steps, QString *error, ApplyStatus *status = nullptr);
    // One configuration call, and the sweep and stream starts below, as configure() under
    // the request the business was handed last (refused while none was).
    bool configuration(const IDevice::Profile &profile, IDevice::Profile *out, QString *error);
    // The same on the device I/O thread, for the GUI thread, which never waits for the
    // instrument, as the configuration of the numbered TX request `request`: `done` then
    // runs on this object's thread with the result and the profile the device reported
    // back. False (and no `done`) while the business is not active, or under request 0.
    using ConfigurationDone =
        std::function<void(ApplyStatus status, const IDevice::Profile &effective, const QString &error)>;
    bool requestConfiguration(const IDevice::Profile &profile, quint64 request, ConfigurationDone done);
    bool downloadDataRealTime(short *data, unsigned int count, double sampleRate, QString *error);
    bool startPlaybackListSweep(unsigned int first, unsigned int last, const QVector<TxMScanPoint> &points,
                                int count, QString *error);
    bool startStreamingFrequencySweep(double sampleRate, double start, double stop, double step, double level,
                                      double dwell, int count, QString *error);
    bool startStreamingLevelSweep(double sampleRate, double start, double stop, double step, double frequency,
                                  double dwell, int count, QString *error);
    bool startStreamingListSweep(double sampleRate, const QVector<TxMScanPoint> &points, int count,
                                 QString *error);
    // Whether a current device exists and is open, whatever the business's state.
    bool isOpen() const;
    // Whether the current device's last call was answered (IDevice::answering()).
    bool answering() const;

private:
    // The current device while the business is active, else empty. Each call holds the
    // lease for its whole length, so a device switched away or pulled meanwhile is not
    // deleted under it.
    DeviceLease device() const;
    // configure() under the request handed last.
    bool configureHanded(const ConfigurationSteps &steps, QString *error);

    IBusiness *const m_business;
};

} // namespace Core
