#pragma once

#include "../vyrn_global.h"

#include <core/devicemanager/idevice.h>

#include <QString>

class QThread;
class QTimer;

namespace Vyrn {

// Lists the instruments attached over USB once per interval on its own thread and
// publishes one entry per listed instrument: the UID of one the manager holds, or a new
// device object, which passes to the manager with the published list. Objects that would
// never be published are freed here.
class VYRN_EXPORT VYRNDeviceScanner : public Core::IDeviceScanner
{
    Q_OBJECT

public:
    static constexpr int kDefaultIntervalMs = 1000;

    // intervalMs: time between two listings (tests shorten it).
    explicit VYRNDeviceScanner(QObject *parent = nullptr, int intervalMs = kDefaultIntervalMs);
    ~VYRNDeviceScanner() override;

    QList<Core::ScannedDevice> scan() override;
    void start() override;
    void stop() override;

private slots:
    void onScanTimeout();

private:
    void reportIdentityError();

    QThread *m_scanThread;
    QTimer *m_scanTimer;
    QString m_lastScanError;
    bool m_holdResults = false;
};

} // namespace Vyrn
