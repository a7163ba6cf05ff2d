#pragma once

#include "../corvane_global.h"

#include <QMetaType>
#include <QMutex>
#include <QObject>

namespace DeviceUtils {

// The identity of the connected instrument, from which the algorithm library makes
// its signal objects.
struct DeviceParams
{
    quint16 model = 0;
    quint32 identityWord = 0;
    quint64 uniqueId = 0;

    bool isComplete() const { return model != 0 && identityWord != 0 && uniqueId != 0; }
};

// The process-wide holder of that identity. The GUI thread writes it from Core's
// device signals; modulator threads read it when they make signal objects.
class CORVANE_EXPORT DeviceParamsManager : public QObject
{
    Q_OBJECT

public:
    static DeviceParamsManager *instance();

    // What createSignalObject gives while no identity is known: nothing failed yet, the
    // signal object can be made once one arrives.
    static constexpr qint32 kNoIdentity = -2;

    DeviceParams deviceParams() const;
    // A handle from the library for the stored identity; kNoIdentity when none is known.
    // Callers hold the library lock.
    qint32 createSignalObject() const;

signals:
    void deviceParamsUpdated();

public slots:
    void onCurrentDeviceChanging();
    void onDeviceConnected(DeviceUtils::DeviceParams params);

private:
    DeviceParamsManager() = default;

    mutable QMutex m_mutex;
    DeviceParams m_params;
};

} // namespace DeviceUtils

Q_DECLARE_METATYPE(DeviceUtils::DeviceParams)
