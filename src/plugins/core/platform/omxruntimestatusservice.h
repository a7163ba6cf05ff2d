#pragma once

#include "platformruntimestatus.h"

#include <QObject>

class QTimer;

namespace Core {
namespace Internal {

// Polls the portable host's battery and CPU temperature through its "qdt" tool and
// drives the host fan. The tool runs synchronously, so the service lives in a thread
// of its own and is reached by queued calls.
class CORE_EXPORT OmxRuntimeStatusService : public QObject
{
    Q_OBJECT

public:
    explicit OmxRuntimeStatusService(QObject *parent = nullptr);

signals:
    void platformStatusUpdated(Core::PlatformRuntimeStatus status);

public slots:
    void start();
    void stop();
    void setDesiredFanMode(int mode);
    void updateDeviceTemperature(bool valid, double temperature);

private slots:
    void pollOnce();
    void applyFanControlOnce();

private:
    bool queryCpuTemperature(PlatformRuntimeStatus *status, QString *error);
    bool queryBattery(PlatformRuntimeStatus *status, QString *error);

    QTimer *m_pollTimer;
    QTimer *m_fanTimer;
    PlatformRuntimeStatus m_status;
    int m_batteryPollCountdown = 0;
    int m_desiredFanMode = 0;
    bool m_deviceTemperatureValid = false;
    double m_deviceTemperatureCelsius = 0;
};

} // namespace Internal
} // namespace Core
