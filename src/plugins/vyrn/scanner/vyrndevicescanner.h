#pragma once

#include "../vyrn_global.h"

#include <core/devicemanager/idevice.h>

#include <QString>
#include <QVector>

#include <atomic>

class QThread;
class QTimer;

namespace Vyrn {

// Lists the instruments attached over USB once per interval on its own thread and
// publishes one entry per listed instrument: the UID of one the manager holds, or a new
// device object, which passes to the manager with the published list. An instrument listed
// without identity is probed by the device I/O thread (an open presets it): the scanner
// never opens one itself.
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
    // Opens the listed instruments at these positions on the device I/O thread; one that
    // opens without identity is reported by a later turn of the scan thread, and nothing
    // is published until then.
    void probeOnDeviceIoThread(const QVector<quint8> &positions);

    QThread *m_scanThread;
    QTimer *m_scanTimer;
    QString m_lastScanError;
    bool m_holdResults = false;
    std::atomic<bool> m_probing{false};
};

} // namespace Vyrn
