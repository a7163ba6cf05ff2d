#pragma once

#include "../txpipeline/txapplytypes.h"
#include "idevice.h"

#include <QObject>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

namespace Core {

class TxPipelineExecutor;

namespace Internal {

// Lives on the "DeviceStatusUpdateThread": opens and closes devices on a switch, runs the
// TX apply jobs and deletes device objects, one at a time. Answers by queued signals.
class DeviceIoWorker : public QObject
{
    Q_OBJECT

public:
    explicit DeviceIoWorker(QTimer *statusTimer);

public slots:
    void switchDevice(qulonglong requestId, Core::IDevice *oldDevice, Core::IDevice *newDevice, bool keepOldOpen);
    void closeDevicesForFirmwareUpdate(qulonglong requestId, Core::IDevice *oldCurrentDevice,
                                       QList<Core::IDevice *> devices);
    void deleteDevice(Core::IDevice *device, bool invalidateTxExecution);
    void executeTxApply(Core::TxApplyJob job);
    void invalidateTxExecution();

signals:
    void switchFinished(qulonglong requestId, Core::IDevice *oldDevice, Core::IDevice *device, bool opened,
                        QString errorMessage);
    void txApplyFinished(Core::TxApplyResult result);

private:
    QTimer *const m_statusTimer;
    TxPipelineExecutor *const m_executor;
};

} // namespace Internal
} // namespace Core
