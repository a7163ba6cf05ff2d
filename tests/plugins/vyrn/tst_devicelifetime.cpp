#include "coreservicesfixture.h"
#include "recordingbusiness.h"
#include "vyrnrig.h"

#include <vyrn/plugin/propertyregistration.h>
#include <vyrn/streaming/streamingpanel.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/shell/mainwindow.h>
#include <core/txpipeline/txsessionservice.h>
#include <core/sweep/stepsweeppanel.h>

#include <QLoggingCategory>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Core;

namespace {

// Counts the calls running on it and notes a deletion that comes while one runs. Each
// send lingers a little inside the call, so a deletion queued meanwhile lands in it
// unless the manager waits for the call to end.
class WatchedDevice final : public Vyrn::FancyDevice
{
public:
    explicit WatchedDevice(std::atomic<int> *deletedInCall, std::atomic<int> *deleted)
        : m_deletedInCall(deletedInCall), m_deleted(deleted)
    {
    }
    ~WatchedDevice() override
    {
        if (m_inCall.load() > 0)
            ++*m_deletedInCall;
        ++*m_deleted;
    }

    bool downloadDataRealTime(short *iq, uint sampleCount, double sampleRate) override
    {
        ++m_inCall;
        const bool sent = FancyDevice::downloadDataRealTime(iq, sampleCount, sampleRate);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --m_inCall;
        return sent;
    }

private:
    std::atomic<int> m_inCall{0};
    std::atomic<int> *const m_deletedInCall;
    std::atomic<int> *const m_deleted;
};

// Once armed, pulled from the device manager inside the next call of the named kind, as
// a lost instrument is dropped while a GUI-thread call runs on it; notes a deletion that
// lands while that call still runs. The call goes on once the deletion came, or could not.
class PulledDevice final : public Vyrn::FancyDevice
{
public:
    PulledDevice(std::atomic<int> *deletedInCall, std::atomic<bool> *deleted)
        : m_deletedInCall(deletedInCall), m_deleted(deleted)
    {
    }
    ~PulledDevice() override
    {
        if (m_inCall.load() > 0)
            ++*m_deletedInCall;
        *m_deleted = true;
    }

    Core::DeviceInfo deviceInfo() override
    {
        const Call call(this, "deviceInfo");
        return FancyDevice::deviceInfo();
    }
    bool configureGnssSettings(const Core::GnssSettings &settings) override
    {
        const Call call(this, "configureGnssSettings");
        return FancyDevice::configureGnssSettings(settings);
    }
    bool previewCarrierPlan(Core::TxCarrierPlanContext *carrier, Core::TxCommonSettings *settings,
                            QString *error) override
    {
        const Call call(this, "previewCarrierPlan");
        return FancyDevice::previewCarrierPlan(carrier, settings, error);
    }
    bool preset(QString *error) override
    {
        const Call call(this, "preset");
        return FancyDevice::preset(error);
    }

    void armPull(const char *call) { m_pullIn = call; }

private:
    struct Call
    {
        Call(PulledDevice *device, const char *name) : d(device)
        {
            ++d->m_inCall;
            const char *armed = d->m_pullIn.load();
            if (!armed || qstrcmp(armed, name) != 0 || !d->m_pullIn.compare_exchange_strong(armed, nullptr))
                return;
            std::atomic<bool> *deleted = d->m_deleted;
            DeviceManager::unregisterDevice(d);
            // The I/O thread deletes a device nobody holds at once.
            QElapsedTimer timer;
            timer.start();
            while (!deleted->load() && timer.elapsed() < 200)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ~Call() { --d->m_inCall; }
        PulledDevice *d;
    };

    std::atomic<const char *> m_pullIn{nullptr};
    std::atomic<int> m_inCall{0};
    std::atomic<int> *const m_deletedInCall;
    std::atomic<bool> *const m_deleted;
};

// A business's streaming worker: sends blocks through its device operator until told to stop.
struct SendingWorker
{
    explicit SendingWorker(DeviceOperator &op)
        : thread([this, &op] {
            std::vector<short> iq(2 * 1000, 0x1234);
            while (!stop.load()) {
                if (op.downloadDataRealTime(iq.data(), 1000, 1e7, nullptr))
                    ++sent;
                else
                    ++refused;
                std::this_thread::yield();
            }
        })
    {
    }
    ~SendingWorker()
    {
        stop = true;
        thread.join();
    }

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};
    std::thread thread;
};

// Waits until the worker has sent this many more blocks.
bool sendsMore(const SendingWorker &worker, int more)
{
    const int target = worker.sent.load() + more;
    QElapsedTimer timer;
    timer.start();
    while (worker.sent.load() < target && timer.elapsed() < 5000)
        QTest::qWait(5);
    return worker.sent.load() >= target;
}

} // namespace

class tst_DeviceLifetime : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    // Devices are switched and deleted while a worker thread streams through the device
    // operator: every deletion waits for the call in progress, none frees a device under it.
    void switchAndPullWhileStreaming()
    {
        EmulatedInstrument eth; // the limits file of type 132 serves both instruments
        eth.emu.core.setIdentity(132, 0x1122334455667788ull, 0xBEEF);
        UsbInstrument usbInstrument;

        CoreTest::CoreServicesFixture services;
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        // The worker streams on its own: the session's off would stop the channel it sends to.
        Internal::TxSessionService::instance()->setUpdatesSuspended(true);
        const auto resume = qScopeGuard([] { Internal::TxSessionService::instance()->setUpdatesSuspended(false); });

        std::atomic<int> deletedInCall{0};
        std::atomic<int> deleted{0};
        auto *ethDevice = new WatchedDevice(&deletedInCall, &deleted); // the manager owns both
        QVERIFY(ethDevice->configureManualEthTarget("127.0.0.1", eth.emu.port, 500));
        const device_info listed = usbInstrument.listed();
        QCOMPARE(listed.uid, kUid);
        auto *usbDevice = new WatchedDevice(&deletedInCall, &deleted);
        usbDevice->setUsbIdentity(listed, 0);

        CoreTest::RecordingBusiness streaming(QStringLiteral("Streaming"));
        streaming.active();
        SendingWorker worker(streaming.deviceOperatorForTest());

        for (int round = 0; round < 2; ++round) {
            QVERIFY(switchTo(ethDevice));
            DeviceManager::stopStatusUpdates(); // this test decides when a device is lost
            QVERIFY(VyrnTest::streamAt(ethDevice, 1e7));
            QVERIFY(sendsMore(worker, 5));
            QVERIFY(switchTo(usbDevice));
            DeviceManager::stopStatusUpdates();
            QVERIFY(VyrnTest::streamAt(usbDevice, 1e7));
            QVERIFY(sendsMore(worker, 5));
        }

        // The USB instrument is pulled: sends fail and the manager drops the device, as
        // the status poll or the scanner's reconcile does.
        const int refusedBeforeCut = worker.refused.load();
        usbInstrument.core.injectFault({Fault::Cut, 0, 0, -1, 0});
        QTRY_VERIFY(worker.refused.load() > refusedBeforeCut);
        if (DeviceManager::allDevices().contains(usbDevice))
            DeviceManager::unregisterDevice(usbDevice);
        QTRY_COMPARE(deleted.load(), 1);

        // Back to the Ethernet instrument, which is then dropped in the middle of sending.
        QVERIFY(switchTo(ethDevice));
        DeviceManager::stopStatusUpdates();
        QVERIFY(VyrnTest::streamAt(ethDevice, 1e7));
        QVERIFY(sendsMore(worker, 5));
        DeviceManager::unregisterDevice(ethDevice);
        QTRY_COMPARE(deleted.load(), 2);
        const int refusedBefore = worker.refused.load();
        QTRY_VERIFY(worker.refused.load() > refusedBefore + 5); // no device: plain refusals

        QCOMPARE(deletedInCall.load(), 0);
    }

    // The instrument is pulled while a page or the window calls into it on the GUI
    // thread: the device is deleted only once that call has returned.
    void guiThreadCallsHoldTheDevice_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("GNSS settings") << "configureGnssSettings";
        QTest::newRow("step sweep preview") << "previewCarrierPlan";
        QTest::newRow("streaming page") << "deviceInfo";
        QTest::newRow("preset") << "preset";
    }
    void guiThreadCallsHoldTheDevice()
    {
        QFETCH(QString, call);
        EmulatedInstrument instrument;
        CoreTest::CoreServicesFixture services;
        QStringList streamingNames;
        const auto added = QObject::connect(PropertySystem::PropertyManager::instance(),
                                            &PropertySystem::PropertyManager::propertyAdded,
                                            [&](PropertySystem::IProperty *p) { streamingNames.append(p->name()); });
        Vyrn::Properties::registerMultitoneStreamingArb();
        QObject::disconnect(added);
        DeviceManager::setStartupAutoSelectSuppressed(true, false);

        std::atomic<int> deletedInCall{0};
        std::atomic<bool> deleted{false};
        const QByteArray name = call.toLatin1();
        auto *device = new PulledDevice(&deletedInCall, &deleted); // the manager owns it
        QVERIFY(device->configureManualEthTarget("127.0.0.1", instrument.emu.port, 500));
        QVERIFY(switchTo(device));
        DeviceManager::stopStatusUpdates();
        QCoreApplication::processEvents(); // what the open announced, before the call under test
        device->armPull(name.constData());

        if (call == "configureGnssSettings") {
            Internal::CommonDeviceProfile::applyGnssSettingsToCurrentDevice();
        } else if (call == "previewCarrierPlan") {
            Sweep::StepSweepPanel panel;
            StepSweepAnalogProfile profile = *panel.getProfile();
            profile.StartFreq += 1e6;
            panel.applyAuthoringState(profile, false);
        } else if (call == "deviceInfo") {
            StreamingPanel panel;
        } else {
            Internal::MainWindow window;
            QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnPreset")), Qt::LeftButton);
        }
        QTRY_VERIFY(deleted.load());
        QCOMPARE(deletedInCall.load(), 0);
        for (const QString &property : qAsConst(streamingNames))
            delete PropertySystem::PropertyManager::instance()->getProperty(property).data();
    }
};

QTEST_MAIN(tst_DeviceLifetime)
#include "tst_devicelifetime.moc"
