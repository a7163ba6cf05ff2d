/*
 * Pins down what the IDevice base class does by itself, with FakeDevice as the concrete object.
 * The tests cover the defaults of a new profile, the base bodies of virtual methods, the off
 * generation that nested configuration scopes report, and the lookup from UUID to live device,
 * also with several threads at work. They share no fixture state: each one makes the devices it
 * needs and lets them go before it ends.
 */
#include "fakedevice.h"

#include <core/txpipeline/devicefeatureids.h>

#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

using namespace Core;
using CoreTest::FakeDevice;

namespace {

// A device whose off generation the test moves; tells the one its configuration scope carries.
class GenerationDevice : public FakeDevice
{
public:
    quint64 offGeneration() const override { return generation; }
    // Empty outside a configuration scope, so "no act running" can be told from generation 0.
    std::optional<quint64> scoped() const { return configuringOffGeneration(); }
    quint64 generation = 0;
};

} // namespace

class TstIDevice : public QObject
{
    Q_OBJECT

private slots:
    void defaultProfile()
    {
        const IDevice::Profile p;
        QCOMPARE(p.center, 1e9);
        QCOMPARE(p.level, -30.0);
        QCOMPARE(p.sampleRate, 5e7);
        QCOMPARE(p.triggerCount, -1);
        QVERIFY(p.mode.isNull() && p.rfPort.isNull() && p.triggerSource.isNull());
        QVERIFY(!p.keepResidentWaveform);
    }

    void baseBehaviour()
    {
        FakeDevice device;
        // The qualified call runs the base body directly; a plain virtual call could land in an
        // override of the fake.
        const DeviceCapabilities caps = device.IDevice::capabilities();
        QVERIFY(!caps.valid);
        QCOMPARE(caps.message, QStringLiteral("Device capabilities are unavailable"));
        QCOMPARE(device.setGNSSConstellation(3), 255);
        QVERIFY(device.IDevice::managedByScannerSnapshot());
        QVERIFY(device.IDevice::rfPortSpecs().isEmpty());

        // The device is open and its close() is set to fail, so closeForSwitch() has an error to
        // hand on and callNames() shows that it went through close().
        device.setOpenState(true);
        device.setFailure(QStringLiteral("close"), QStringLiteral("bus gone"));
        QString error;
        QVERIFY(!device.IDevice::closeForSwitch(&error)); // the base closes
        QCOMPARE(error, QStringLiteral("bus gone"));
        QCOMPARE(device.callNames(), QStringList{QStringLiteral("close")});

        // Set beforehand to show that the base leaves the level alone when it has no text for a
        // code.
        IDevice::Level level = IDevice::Critical;
        QVERIFY(device.IDevice::translateErrorCode(-8, level).isEmpty());
        QCOMPARE(level, IDevice::Critical);
        QCOMPARE(device.IDevice::warningCategory(98), IDevice::WarningCategory::General);
    }

    // An act keeps the off generation it was made under: a newer off asked for meanwhile
    // does not make it newer, nor an inner scope of it; a scope stamped as its request was
    // made carries that stamp.
    void anActKeepsTheOffGenerationItWasMadeUnder()
    {
        GenerationDevice device;
        QVERIFY(!device.scoped());
        device.generation = 3;
        {
            const IDevice::ConfigurationScope outer(&device, 1);
            device.generation = 4;
            QCOMPARE(device.scoped(), std::optional<quint64>(3));
            {
                // Opened while the device is already at 4, yet it reports the 3 of the scope
                // around it.
                const IDevice::ConfigurationScope inner(&device, 1);
                QCOMPARE(device.scoped(), std::optional<quint64>(3));
            }
            const IDevice::ConfigurationScope stamped(&device, 2, 2);
            QCOMPARE(device.scoped(), std::optional<quint64>(2));
        }
        QVERIFY(!device.scoped());
    }

    void registry()
    {
        QVERIFY(!IDevice::find(Utils::Uuid::createUuid()));
        QVERIFY(!IDevice::find(QStringLiteral("not a uuid")));
        // Kept outside the block so the lookup can be repeated after the destructor has run.
        Utils::Uuid uuid;
        {
            FakeDevice device;
            uuid = device.uuid();
            QVERIFY(!uuid.isNull());
            QCOMPARE(IDevice::find(uuid), &device);
            QCOMPARE(IDevice::find(uuid.toString()), &device);
        }
        QVERIFY(!IDevice::find(uuid));
    }

    void registryAcrossThreads()
    {
        // Devices made and deleted on several threads at once, while another looks them up.
        std::atomic<bool> done{false};
        QThread *reader = QThread::create([&done] {
            // A random UUID matches no device, so the reader runs against inserts and removals
            // without getting a pointer that a worker is about to delete.
            while (!done.load())
                IDevice::find(Utils::Uuid::createUuid());
        });
        reader->start();
        std::vector<QThread *> workers;
        for (int t = 0; t < 4; ++t) {
            workers.push_back(QThread::create([] {
                for (int i = 0; i < 500; ++i) {
                    auto *device = new FakeDevice(quint64(i));
                    // qFatal ends the process from any thread, while QVERIFY would merely return
                    // from the lambda.
                    if (IDevice::find(device->uuid()) != device)
                        qFatal("registry lost a device");
                    delete device;
                }
            }));
            workers.back()->start();
        }
        for (QThread *worker : workers) {
            QVERIFY(worker->wait(20000));
            delete worker;
        }
        // Set after the workers have ended, so lookups go on during their whole run.
        done = true;
        reader->wait();
        delete reader;
    }

    void metatype()
    {
        QVERIFY(QMetaType::type("Core::IDevice*") != QMetaType::UnknownType);
        FakeDevice device;
        QCOMPARE(QVariant::fromValue<IDevice *>(&device).value<IDevice *>(), &device);
        QCOMPARE(QMetaEnum::fromType<IDevice::Level>().valueToKey(IDevice::Warnning), "Warnning");
    }
};

// No widgets are made here, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TstIDevice)
#include "tst_idevice.moc"
