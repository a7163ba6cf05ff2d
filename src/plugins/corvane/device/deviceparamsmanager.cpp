/*
 * Keeps the instrument's identity behind a mutex, so that one thread can make signal objects while
 * another replaces or clears it.
 */
#include "deviceparamsmanager.h"

#include <tallisk/tallisk.h>

#include <QDebug>
#include <QMutexLocker>

namespace DeviceUtils {

DeviceParamsManager *DeviceParamsManager::instance()
{
    // Kept until the process ends: worker threads may still ask for signal objects.
    static DeviceParamsManager *manager = new DeviceParamsManager;
    return manager;
}

DeviceParams DeviceParamsManager::deviceParams() const
{
    QMutexLocker locker(&m_mutex);
    return m_params;
}

qint32 DeviceParamsManager::createSignalObject() const
{
    // Works on a copy: the mutex is free again before the library is called.
    const DeviceParams params = deviceParams();
    if (!params.isComplete()) {
        qWarning() << "Cannot create signal object with invalid device parameters";
        return kNoIdentity;
    }
    return GenSignalObjCreatSelfEncode(params.model, params.identityWord, params.uniqueId);
}

void DeviceParamsManager::onCurrentDeviceChanging()
{
    QMutexLocker locker(&m_mutex);
    m_params = DeviceParams();
}

void DeviceParamsManager::onDeviceConnected(DeviceParams params)
{
    if (!params.isComplete())
        return;
    {
        QMutexLocker locker(&m_mutex);
        m_params = params;
    }
    // Emitted with the mutex released, because a directly connected slot may call deviceParams(),
    // which locks the same non-recursive mutex.
    emit deviceParamsUpdated();
}

} // namespace DeviceUtils
