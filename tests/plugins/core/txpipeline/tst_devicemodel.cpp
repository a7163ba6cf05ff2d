/*
 * Pins down the value types that describe a transmit device: their defaults, which fields count in
 * their equality, and the text of names and ids that are looked up as strings. Each test builds
 * its own values and shares nothing with the others, so they can run in any order. Most change one
 * field at a time, so that a failing comparison points at the field behind it.
 */
#include <core/txpipeline/devicecapabilities.h>
#include <core/txpipeline/devicefeatureids.h>
#include <core/txpipeline/deviceinfo.h>

#include <QMetaProperty>
#include <QTest>

#include <cmath>

using namespace Core;

class TstDeviceModel : public QObject
{
    Q_OBJECT

private slots:
    void capabilityDefaults()
    {
        const DeviceCapabilities caps;
        QVERIFY(!caps.valid);
        QCOMPARE(caps.playback.alignmentBytes, quint32(4));
        QCOMPARE(caps.playback.maxPayloadBytes, quint64(0));
        QVERIFY(caps.playback.sampleRates.isEmpty() && caps.streaming.sampleRates.isEmpty());
        QVERIFY(caps.carrier.supportsListMode);
        QVERIFY(!caps.carrier.available);
        QCOMPARE(caps.carrier.frequencyMax, 0.0);
        QVERIFY(caps.message.isEmpty());
    }

    void snapshotUsability()
    {
        CurrentDeviceCapabilitySnapshot snapshot;
        QVERIFY(!snapshot.usable());
        snapshot.open = true;
        snapshot.deviceUid = 42;
        snapshot.capabilities.carrier.available = true;
        // Open, with a uid and an available carrier, is not enough: capabilities.valid is still
        // false. The steps below show that valid and open are both needed, since dropping either
        // one makes the snapshot unusable.
        QVERIFY(!snapshot.usable());
        snapshot.capabilities.valid = true;
        QVERIFY(snapshot.usable());
        snapshot.open = false;
        QVERIFY(!snapshot.usable());
    }

    void snapshotEquality()
    {
        CurrentDeviceCapabilitySnapshot a;
        a.open = true;
        a.capabilityRevision = 7;
        CurrentDeviceCapabilitySnapshot b = a;
        QCOMPARE(a, b);
        b.capabilityRevision = 8;
        QVERIFY(a != b);

        DeviceCapabilities x;
        DeviceCapabilities y;
        y.message = QStringLiteral("other");
        QVERIFY(x != y);
        y.message.clear();
        y.playback.sampleRates.discreteRates = {1e6};
        QVERIFY(x != y);

        TxCarrierCapabilities nanBound;
        nanBound.levelMax = std::nan("");
        // NaN is unequal to itself, so one NaN bound makes the whole struct differ from its own
        // copy. Both operators are called because either could be wrong alone.
        QVERIFY(!(nanBound == nanBound));
        QVERIFY(nanBound != nanBound);
    }

    void snapshotTravelsByName()
    {
        // Looked up by text before qMetaTypeId is called, since that call would register the type
        // itself and hide a missing registration.
        const int type = QMetaType::type("Core::CurrentDeviceCapabilitySnapshot");
        QVERIFY(type != QMetaType::UnknownType);
        QCOMPARE(type, qMetaTypeId<CurrentDeviceCapabilitySnapshot>());
        CurrentDeviceCapabilitySnapshot s;
        s.capabilityRevision = 3;
        QCOMPARE(QVariant::fromValue(s).value<CurrentDeviceCapabilitySnapshot>(), s);
    }

    void deviceInfoEqualityIgnoresVersions()
    {
        DeviceInfo a;
        a.connected = true;
        a.DeviceUID = 0x1122334455667788ull;
        a.MFWVersion = 1;
        a.PhysicalInterface = QStringLiteral("USB");
        DeviceInfo b = a;
        // Firmware versions and the display text may differ between two equal infos; connected and
        // DeviceUID, changed further down, may not.
        b.MFWVersion = 2;
        b.FFWVersion = 9;
        b.ConnectionDisplay = QStringLiteral("USB #0");
        QCOMPARE(a, b);
        b.connected = false;
        QVERIFY(a != b);
        // Put back to true so that the uid is the only difference left that counts.
        b.connected = true;
        b.DeviceUID = 1;
        QVERIFY(a != b);
    }

    void realTimeStatus()
    {
        // Default values must compare equal: every member in the comparison is initialised.
        QCOMPARE(DeviceRealTimeStatus(), DeviceRealTimeStatus());
        const DeviceRealTimeStatus defaults;
        QCOMPARE(defaults.rfVoltage, -1.0);
        QCOMPARE(defaults.year, qint16(2000));
        QCOMPARE(defaults.month, qint16(1));

        DeviceRealTimeStatus a;
        DeviceRealTimeStatus b;
        // uidStamp takes no part in the comparison, while deviceTime does.
        b.uidStamp = 99;
        QCOMPARE(a, b);
        b.deviceTime = 1;
        QVERIFY(a != b);
        b = a;
        b.latitude = std::nanf("");
        QVERIFY(b != b);

        // The property index order is fixed: consumers read it by index.
        const QMetaObject &mo = DeviceRealTimeStatus::staticMetaObject;
        const QStringList expected = {"connected", "temperature", "throughputBps", "errorCode", "warnningCode",
                                      "sampleRate", "rfVoltage", "rfCurrent", "usbVoltage", "usbCurrent",
                                      "gnssEnable", "latitude", "longitude", "altitude", "GNSS_LockState",
                                      "GNSSAntennaState", "hour", "minute", "second", "millisecond", "year",
                                      "month", "day", "SatsNum", "SNR_Max", "SNR_Min", "SNR_Avg", "underruns",
                                      "responding"};
        QStringList names;
        // Starts at propertyOffset to skip properties of a base type. A property added in front of
        // sampleRate would move it from index 5 to 6 and fail the comparison.
        for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i)
            names.append(QString::fromLatin1(mo.property(i).name()));
        QCOMPARE(names, expected);
    }

    void featureIds()
    {
        // The texts are written out here instead of taken from the constants, so a changed
        // constant shows up as a failure.
        QCOMPARE(Utils::Id("Kestrava.Device.Common.RfPort.HighPower"), FeatureIds::RfPortHighPower);
        QCOMPARE(FeatureIds::ModeContinuesWave.name(), QByteArray("Kestrava.Device.Mode.ContinuesWave"));
        QCOMPARE(FeatureIds::LoModeLowPhaseNoise.name(), QByteArray("Kestrava.Device.VYRN.LoMode.LowPhaseNoise"));
        const Utils::Id null;
        for (const Utils::Id &id : {FeatureIds::ModeMute, FeatureIds::TriggerSourceXPps, FeatureIds::TriggerOutEdgeFalling,
                                    FeatureIds::ReferenceClockSourceExternal, FeatureIds::RfPortStandard})
            QVERIFY(id != null);
    }
};

QTEST_GUILESS_MAIN(TstDeviceModel)
#include "tst_devicemodel.moc"
