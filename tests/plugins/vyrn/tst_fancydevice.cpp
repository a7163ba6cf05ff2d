/*
 * Takes the driver's device object through its life against an emulated instrument: setting a
 * target, opening, polling the status, presetting, losing the connection, closing and opening
 * again. A Rig holds the device and the emulator together; a test calls the device, then checks
 * both the state it reports and the commands the emulator logged. Clearing that log just before a
 * step limits the counts to the step. Faults injected into the emulator produce the cut
 * connections, unanswered calls and failing queries. Tests that need no instrument use a bare
 * TestDevice or call a function directly.
 */
#include "vyrnrig.h"

#include <core/txpipeline/devicefeatureids.h>

#include <QLoggingCategory>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

// The tests that need a device build their own on the stack, so an open handle, a stored error or
// a logged command does not carry over to the next row.
class tst_FancyDevice : public QObject
{
    Q_OBJECT

private slots:
    // Open and close log every record they read; keep the test output to the results.
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void manualTarget_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("accepted");
        // The time-out of 1 is accepted and 0 is refused below, which fixes the lower limit.
        QTest::newRow("valid") << "192.168.1.20" << 5000 << 1 << true;
        QTest::newRow("three parts") << "192.168.1" << 5000 << 1000 << false;
        QTest::newRow("part above 255") << "192.168.1.256" << 5000 << 1000 << false;
        QTest::newRow("host name") << "instrument.local" << 5000 << 1000 << false;
        QTest::newRow("port 0") << "192.168.1.20" << 0 << 1000 << false;
        QTest::newRow("time-out 0") << "192.168.1.20" << 5000 << 0 << false;
    }
    void manualTarget()
    {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(int, timeout);
        QFETCH(bool, accepted);
        TestDevice device;
        QCOMPARE(device.configureManualEthTarget(address, quint16(port), timeout), accepted);
        QString storedAddress;
        quint16 storedPort = 0;
        // A refused target stores nothing: the device then has no Ethernet endpoint at all.
        QCOMPARE(device.ethEndpoint(&storedAddress, &storedPort), accepted);
        // Setting a manual target takes the device out of the scanner's hands; after a refusal it
        // stays with the scanner.
        QCOMPARE(device.managedByScannerSnapshot(), !accepted);
        if (accepted) {
            QCOMPARE(storedAddress, address);
            QCOMPARE(device.name(), QString("ETH %1:%2").arg(address).arg(port));
            QCOMPARE(device.deviceInfo().PhysicalInterface, QString("ETH"));
            QCOMPARE(device.deviceInfo().ConnectionDisplay, QString("%1:%2").arg(address).arg(port));
        }
    }

    void openAndClose()
    {
        Rig rig(132, 0x0102);
        // Filled beforehand to show that a successful open clears the caller's text.
        QString error = "stale";
        QVERIFY(rig.device.open(&error));
        QVERIFY(error.isEmpty());
        QVERIFY(rig.device.isOpen());

        const Core::DeviceInfo info = rig.device.deviceInfo();
        QVERIFY(info.connected);
        QCOMPARE(info.DeviceUID, kUid);
        QCOMPARE(info.DeviceUID32, 0xCAFEu);
        QCOMPARE(info.Model, quint16(132));
        QCOMPARE(info.HardwareVersion, quint16(0x0102));
        QCOMPARE(info.BUSVersion, 0x010203u);
        QCOMPARE(info.BusSpeed, 0u);
        QCOMPARE(info.PhysicalInterface, QString("ETH"));
        QCOMPARE(info.ConnectionDisplay, QString("127.0.0.1:%1").arg(rig.emu.port));
        QCOMPARE(rig.device.name(), QString("ETH 127.0.0.1:%1").arg(rig.emu.port));

        const Core::DeviceCapabilities caps = rig.device.capabilities();
        QVERIFY(caps.valid);
        QCOMPARE(caps.carrier.frequencyMin, 100000.0);
        QCOMPARE(caps.carrier.frequencyMax, 6e9);
        QCOMPARE(caps.carrier.levelMin, -120.0);
        QCOMPARE(caps.carrier.dwellMax, 10.0);
        QVERIFY(caps.carrier.supportsListMode);
        QCOMPARE(caps.playback.sampleRates.ranges.size(), 1);
        // maximum() also counts the single rates: the range itself ends at 200 MHz, and the 400
        // MHz comes from discreteRates.
        QCOMPARE(caps.playback.sampleRates.maximum(), 400e6);
        // What the play list keeps as asked: up to 200 MHz, and 400 MHz; not what lies between.
        QCOMPARE(caps.playback.sampleRates.ranges.first().maximum, 200e6);
        QCOMPARE(caps.playback.sampleRates.discreteRates, QVector<double>{400e6});
        // 250 MHz and 399 MHz lie in the gap between the range and the single rate, so a check
        // against maximum() alone would wrongly let them pass.
        QVERIFY(!caps.playback.sampleRates.contains(250e6));
        QVERIFY(!caps.playback.sampleRates.contains(399e6));
        QCOMPARE(caps.streaming.sampleRates.maximum(), 62.5e6);
        QCOMPARE(caps.playback.maxPayloadBytes, quint64(1048576000));
        QVERIFY(rig.device.txChannelHandle());

        // A second open leaves the instrument alone.
        rig.emu.core.clearLog();
        QVERIFY(rig.device.open(&error));
        // An empty log proves that the repeated open sent no command, so it cannot disturb
        // settings already made.
        QVERIFY(rig.emu.core.commands().empty());

        QVERIFY(rig.device.close(&error));
        QVERIFY(!rig.device.isOpen());
        QVERIFY(!rig.device.deviceInfo().connected);
        QVERIFY(rig.sent(kCloseCommand));
        // The channel handle goes with the connection, so code that kept a copy has to ask for it
        // again after the next open.
        QVERIFY(!rig.device.txChannelHandle());
        QVERIFY(rig.device.capabilities().valid); // close keeps what the instrument reported

        // Closed: a new target may be set, and it forgets the capabilities.
        QVERIFY(rig.device.configureManualEthTarget("127.0.0.1", rig.emu.port, 500));
        QVERIFY(!rig.device.capabilities().valid);
    }

    void refusedWhileOpen()
    {
        Rig rig;
        QVERIFY(rig.device.open(nullptr));
        // The address and port differ from the Rig's, so a target stored in spite of the refusal
        // would show in the comparison below.
        QVERIFY(!rig.device.configureManualEthTarget("127.0.0.2", 5001, 1000));
        QString address;
        // The port pointer may be null when only the address is wanted.
        QVERIFY(rig.device.ethEndpoint(&address, nullptr));
        QCOMPARE(address, QString("127.0.0.1"));
    }

    void listMode_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("listMode");
        QTest::newRow("122") << 122 << false;
        QTest::newRow("123") << 123 << false;
        QTest::newRow("132") << 132 << true;
    }
    void listMode()
    {
        QFETCH(int, type);
        Rig rig{quint16(type)};
        QVERIFY(rig.device.open(nullptr));
        // QTEST compares with the column named in its second argument, so the expected value needs
        // no QFETCH.
        QTEST(rig.device.capabilities().carrier.supportsListMode, "listMode");
    }

    void emptyCarrierRangeIsReported_data()
    {
        QTest::addColumn<QByteArray>("limits");
        QTest::newRow("no limits") << QByteArray();
        // The frequency range is good here and only the level is missing, while the next row has a
        // good level and a reversed frequency; each row therefore fails for one reason.
        QTest::newRow("no level range") << QByteArray("[TX_FREQ_FIXED]\nmin=1000000\nmax=6000000000\n");
        QTest::newRow("reversed frequency range")
            << QByteArray("[TX_FREQ_FIXED]\nmin=6000000000\nmax=1000000\n[TX_LEVEL_FIXED]\nmin=-120\nmax=20\n");
    }
    void emptyCarrierRangeIsReported()
    {
        QFETCH(QByteArray, limits);
        Rig rig(132, 0x0102, limits);
        // Missing limits do not stop the open. They only make the capabilities invalid, so a
        // caller has to check caps.valid as well as the result of open.
        QVERIFY(rig.device.open(nullptr)); // the instrument itself is usable
        const Core::DeviceCapabilities caps = rig.device.capabilities();
        QVERIFY(!caps.valid);
        QVERIFY(!caps.carrier.available);
        QVERIFY2(caps.message.contains("limits file of model 132"), qPrintable(caps.message));
    }

    void openWithoutTxChannel()
    {
        // With this model the library opens its handle but offers no usable TX channel, so the
        // driver fails halfway and has to undo what was opened.
        Rig rig(140);
        QString error;
        QVERIFY(!rig.device.open(&error));
        QCOMPARE(error, QString("No usable TX channel was returned by the Q7 API"));
        QVERIFY(!rig.device.isOpen());
        QVERIFY(!rig.device.capabilities().valid);
        QVERIFY(rig.sent(kCloseCommand)); // the handle the library opened is closed again
        QVERIFY(!rig.device.txChannelHandle());
    }

    void openFailures()
    {
        Rig rig;
        rig.emu.server.setRefusing(true);
        QString error;
        QVERIFY(!rig.device.open(&error));
        // Only the presence of a code is checked, not which one it is.
        QVERIFY(error.contains("Error Code = "));
        QVERIFY(!rig.device.isOpen());
        QVERIFY(!rig.device.deviceInfo().connected);

        Core::DeviceRealTimeStatus status;
        rig.device.getRealTimeStatus(status);
        // The code of a failed open is kept, so a status read reports it even though the device
        // never opened.
        QVERIFY(status.errorCode < 0);
    }

    void preset()
    {
        Rig rig;
        QString error = "before";
        // A preset needs an open device; on a closed one it returns false.
        QVERIFY(!rig.device.preset(&error)); // closed
        QVERIFY(rig.device.open(nullptr));
        QVERIFY(rig.device.preset(&error));
        QVERIFY(error.isEmpty());

        rig.emu.core.injectFault({Fault::Cut, 0, 0, -1, 0});
        QVERIFY(!rig.device.preset(&error));
        QCOMPARE(error, QString("Bus communication error(Error Code = -8); Please check the equipment power supply "
                                "and data cable connection."));
        Core::DeviceRealTimeStatus status;
        rig.device.getRealTimeStatus(status);
        // A cut connection is told twice: to the caller through the error text and to the next
        // status read through errorCode.
        QCOMPARE(status.errorCode, -8);
    }

    // A call the instrument did not answer is told by the bar's "Not responding" for the
    // whole hang, a refused one with its request: the poll's status names neither.
    void aCallNotAnsweredIsNoErrorOfThePoll()
    {
        Rig rig;
        QString error;
        QVERIFY(rig.device.open(nullptr));
        rig.emu.core.injectFault({Fault::Drop, emulator::kOpWriteCommand, 0, 1, 0});
        QVERIFY(!rig.device.preset(&error));
        // The code -10 reaches only the caller of preset. The status below stays at 0, unlike the
        // -8 of a cut connection in the test above.
        QVERIFY2(error.contains("Error Code = -10"), qPrintable(error));
        Core::DeviceRealTimeStatus status;
        rig.device.getRealTimeStatus(status);
        QCOMPARE(status.errorCode, 0);
    }

    void closeForSwitch()
    {
        Rig rig;
        QVERIFY(rig.device.closeForSwitch(nullptr)); // not open: nothing to do
        QVERIFY(!rig.sent(kCloseCommand));
        QVERIFY(rig.device.open(nullptr));
        // Drops the commands of the open, so the counts below belong to closeForSwitch alone.
        rig.emu.core.clearLog();
        QVERIFY(rig.device.closeForSwitch(nullptr));
        QVERIFY(!rig.device.isOpen());
        QVERIFY(!rig.device.deviceInfo().connected);
        QVERIFY(!rig.device.txChannelHandle());
        // The library's close presets the instrument; the driver adds no preset of its own.
        const auto ids = rig.commandIds();
        // The literal is a long because std::count returns a signed difference type and QCOMPARE
        // wants both sides of the same type.
        QCOMPARE(std::count(ids.begin(), ids.end(), kChannelPresetCommand), 1l);
        QCOMPARE(std::count(ids.begin(), ids.end(), kCloseCommand), 1l);
        // Reopened after a switch back.
        QVERIFY(rig.device.open(nullptr));
        QVERIFY(rig.device.isOpen());
    }

    // Closing an open instrument presets it before the library's close (which presets once
    // more); one whose connection was lost is only closed.
    void closePresetsOnlyALiveInstrument_data()
    {
        QTest::addColumn<bool>("lost");
        QTest::addColumn<long>("presets");
        // One preset comes from the driver and one from the library's close, which makes two. With
        // the connection lost, the driver skips its own and one is left.
        QTest::newRow("open") << false << 2l;
        QTest::newRow("connection lost") << true << 1l;
    }
    void closePresetsOnlyALiveInstrument()
    {
        QFETCH(bool, lost);
        Rig rig;
        QVERIFY(rig.device.open(nullptr));
        if (lost) {
            // The device now counts as closed but still holds the library's handle, which is why
            // the close below has something to release.
            rig.device.markConnectionLost();
            QVERIFY(!rig.device.isOpen());
            QVERIFY(!rig.device.deviceInfo().connected);
        }
        rig.emu.core.clearLog();
        QVERIFY(rig.device.close(nullptr));
        const auto ids = rig.commandIds();
        QTEST(long(std::count(ids.begin(), ids.end(), kChannelPresetCommand)), "presets");
        // The handle is released exactly once in both rows, whether or not the connection was
        // lost.
        QCOMPARE(std::count(ids.begin(), ids.end(), kCloseCommand), 1l);
    }

    void openPowersUpAndResetsGpio_data()
    {
        QTest::addColumn<int>("hardwareVersion");
        QTest::addColumn<int>("mask"); // -1: no GPIO lines
        // The row names spell the two bytes of the version in decimal: 0x6001 is 0x60 = 96 and
        // 0x01 = 1. The version decides which GPIO lines the open resets.
        QTest::newRow("hw-0.96.1") << 0x6001 << 0xFF;
        QTest::newRow("hw-0.1.2") << 0x0102 << 0x0F;
        QTest::newRow("hw-0.0.0") << 0 << -1;
    }
    void openPowersUpAndResetsGpio()
    {
        QFETCH(int, hardwareVersion);
        QFETCH(int, mask);
        Rig rig(132, quint16(hardwareVersion));
        QVERIFY(rig.device.open(nullptr));

        // records returns the raw bytes logged for one command, so the offsets used below, 8, 10
        // and 12, belong to the layout of those commands and must change with it.
        const auto power = rig.records(kPowerStateCommand);
        QCOMPARE(power.size(), size_t(1));
        QCOMPARE(int(power[0][8]), 0); // on
        const auto fan = rig.records(kFanCommand);
        QCOMPARE(fan.size(), size_t(1));
        QCOMPARE(dorvik::LoadLe<float>(fan[0].data() + 12), 40.0f); // automatic: the threshold
        const auto gpio = rig.records(kGpioResetCommand);
        // A mask of -1 in the row means that no reset command may be sent at all; otherwise
        // exactly one is expected and its mask is compared.
        QCOMPARE(gpio.size(), size_t(mask < 0 ? 0 : 1));
        if (mask >= 0)
            QCOMPARE(int(dorvik::LoadLe<uint16_t>(gpio[0].data() + 10)), mask);
    }

    void statusPoll()
    {
        Rig rig;
        QVERIFY(rig.device.open(nullptr));
        // The update asks the instrument and stores the answers; getRealTimeStatus then copies
        // them into the caller's struct, so without this call the readings would not be there.
        rig.device.updateRealTimeStatus();
        Core::DeviceRealTimeStatus status;
        // Set beforehand to show that the status overwrites the field: nothing is streaming, so
        // the rate must come back as 0.
        status.sampleRate = 123;
        rig.device.getRealTimeStatus(status);
        QVERIFY(status.connected);
        QVERIFY(status.gnssEnable);
        QCOMPARE(status.errorCode, 0);
        QCOMPARE(status.warnningCode, 0);
        QCOMPARE(status.temperature, 25.0);
        QCOMPARE(status.rfVoltage, 12.0);
        QCOMPARE(status.rfCurrent, 1.5);
        QCOMPARE(status.usbVoltage, 5.0);
        // The current passes through a float, and 0.9f widened to double is not 0.9. The other
        // readings, such as 1.5 and 25, are exact in both types.
        QCOMPARE(status.usbCurrent, double(0.9f));
        QCOMPARE(status.sampleRate, 0.0);
        QCOMPARE(status.GNSS_LockState, quint8(1));
        QCOMPARE(status.SatsNum, QString("9"));
        QCOMPARE(status.SNR_Avg, QString("40"));
        QCOMPARE(status.latitude, 48.1f);
        QCOMPARE(status.altitude, qint16(520));
        QCOMPARE(status.GNSSAntennaState, quint8(0));
        QCOMPARE(QDate(status.year, status.month, status.day), QDate(2024, 6, 15));
        QCOMPARE(QTime(status.hour, status.minute, status.second, status.millisecond), QTime(12, 30, 46, 500)); // the library stamps the second after the receiver's
        QVERIFY(status.deviceTime != 0);
    }

    // A query that keeps failing is a warning, and each warning reaches one status only.
    void warningDeliveredOnce()
    {
        Rig rig;
        QVERIFY(rig.device.open(nullptr));
        rig.emu.core.injectFault({Fault::FailStatus, emulator::kOpTransact, 0, -1, 3});
        rig.device.updateRealTimeStatus();
        Core::DeviceRealTimeStatus status;
        rig.device.getRealTimeStatus(status);
        // The first status read after the failed query carries the warning, and the device still
        // counts as connected.
        QCOMPARE(status.warnningCode, int(DORVIK_QUERY_FAILED));
        QVERIFY(status.connected);
        QCOMPARE(rig.device.warningCategory(status.warnningCode), Core::IDevice::WarningCategory::General);
        // Serves as a marker. The second read has no warning to deliver and leaves the field
        // alone, so the 7 survives; a caller that reuses its struct has to clear the old code
        // itself.
        status.warnningCode = 7;
        rig.device.getRealTimeStatus(status);
        QCOMPARE(status.warnningCode, 7);
    }

    // While the stream's sends flow they are the probe: the poll asks nothing and reads nothing.
    void streamingPollLeavesTheInstrumentAlone()
    {
        Rig rig;
        QVERIFY(rig.device.open(nullptr));
        QVERIFY(VyrnTest::streamAt(&rig.device, 1e6));
        std::vector<short> iq(4000, 1);
        QVERIFY(rig.device.downloadDataRealTime(iq.data(), 2000, 1e6));
        rig.emu.core.clearLog();
        // Tells the device that bytes went out since the last poll, which the poll takes as proof
        // that the instrument is alive.
        rig.device.addStreamedBytes(4096);
        rig.device.updateRealTimeStatus();
        QVERIFY(rig.emu.core.log().empty());
        Core::DeviceRealTimeStatus status;
        rig.device.getRealTimeStatus(status);
        QVERIFY(status.connected);
        QCOMPARE(status.temperature, -100.0);
        QCOMPARE(status.rfVoltage, -1.0);
        QCOMPARE(status.usbCurrent, -1.0);
        QVERIFY(status.SatsNum.isEmpty());
        QCOMPARE(status.year, qint16(2000));
    }

    void cutConnectionFoundByThePoll()
    {
        Rig rig;
        QVERIFY(rig.device.open(nullptr));
        // The cut strikes on the first query of the poll, so it is the poll that discovers the
        // loss.
        rig.emu.core.injectFault({Fault::Cut, emulator::kOpTransact, 0, 1, 0});
        rig.device.updateRealTimeStatus();
        // The poll itself marks the device as closed and drops the channel handle; no call to
        // close is needed.
        QVERIFY(!rig.device.isOpen());
        QVERIFY(!rig.device.deviceInfo().connected);
        QVERIFY(!rig.device.txChannelHandle());
        Core::DeviceRealTimeStatus status;
        rig.device.getRealTimeStatus(status);
        QVERIFY(!status.connected);
        QCOMPARE(status.errorCode, -8);
        // The readings fall back to the same values as when nothing was read, so old measurements
        // are not shown for a lost instrument.
        QCOMPARE(status.temperature, -100.0);
        QCOMPARE(status.rfVoltage, -1.0);
        QCOMPARE(status.GNSS_LockState, quint8(0));

        // The next poll has nothing to ask; the instrument can be opened again.
        rig.device.updateRealTimeStatus();
        // Opening works straight after the loss, without a close in between.
        QVERIFY(rig.device.open(nullptr));
        QVERIFY(rig.device.deviceInfo().connected);
        QVERIFY(rig.device.close(nullptr));
    }

    void reopenAfterConnectionLost()
    {
        Rig rig;
        QVERIFY(rig.device.open(nullptr));
        rig.device.markConnectionLost();
        rig.emu.core.clearLog();
        // Here open does not take the shortcut for a device that is already open: it closes the
        // handle left from the lost connection and then connects afresh.
        QVERIFY(rig.device.open(nullptr));
        QVERIFY(rig.device.isOpen());
        QVERIFY(rig.device.deviceInfo().connected);
        const auto ids = rig.commandIds();
        QCOMPARE(std::count(ids.begin(), ids.end(), kCloseCommand), 1l); // the old handle is released
    }

    void usbInstrumentNoLongerListed()
    {
        device_info record{};
        record.uid = 0xABCDEF0123ull;
        record.uid2 = 7;
        record.device_type = 132;
        record.channel_count = 1;
        TestDevice device;
        // The second argument is the number that deviceNumber returns.
        device.setUsbIdentity(record, 3);
        QVERIFY(device.managedByScannerSnapshot());
        QCOMPARE(device.deviceNumber(), 3);
        // The name is the UID in lower-case hex without a prefix; the error text below writes the
        // same UID with 0x.
        QCOMPARE(device.name(), QString("abcdef0123"));
        QCOMPARE(device.deviceInfo().PhysicalInterface, QString("USB"));
        QVERIFY(!device.ethEndpoint(nullptr, nullptr));

        QString error;
        // Opening searches the USB bus for the UID again instead of relying on the stored number
        // 3, so an instrument that has gone is reported as not found.
        QVERIFY(!device.open(&error));
        QCOMPARE(error, QString("Device not found during USB re-enumeration. UID: 0xabcdef0123"));
        QVERIFY(!device.isOpen());
        QVERIFY(!device.deviceInfo().connected);
    }

    // Identity reads come from other threads while open and close rewrite it.
    void identityReadsDuringOpen()
    {
        Rig rig;
        std::atomic<bool> done{false};
        std::atomic<int> reads{0};
        // The reader takes every identity value over and over while the main thread opens, closes
        // and sets the target. Each getter has to return a whole copy, never one caught halfway
        // through a change.
        std::unique_ptr<QThread> reader(QThread::create([&] {
            while (!done) {
                const Core::DeviceInfo info = rig.device.deviceInfo();
                const Core::DeviceCapabilities caps = rig.device.capabilities();
                const QString name = rig.device.name();
                QString address;
                rig.device.ethEndpoint(&address, nullptr);
                // Valid capabilities of this model always have one playback range, so any other
                // count means that a half-written copy was read.
                if (caps.valid && caps.playback.sampleRates.ranges.size() != 1)
                    qFatal("torn capabilities");
                // The target is set again to the same address each round, so neither the name nor
                // the address may ever be seen empty. The model is only checked while connected.
                // qFatal stops the whole run, whereas QVERIFY would merely return from this
                // lambda.
                if (name.isEmpty() || address.isEmpty() || (info.connected && info.Model != 132))
                    qFatal("torn identity");
                ++reads;
            }
        }));
        reader->start();
        for (int i = 0; i < 5; ++i) {
            QVERIFY(rig.device.open(nullptr));
            QVERIFY(rig.device.close(nullptr));
            // Setting the target clears the capabilities, so each round takes them from invalid to
            // valid and back under the reader's eyes.
            QVERIFY(rig.device.configureManualEthTarget("127.0.0.1", rig.emu.port, 500));
        }
        done = true;
        reader->wait();
        // Guards against a pass in which the reader never completed a single round.
        QVERIFY(reads > 0);
    }

    void texts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("-29") << -29 << true
                             << "The transmit power calibration file is missing(Error Code = -29); Please check whether "
                                "the transmit power calibration file is placed in the specified directory.";
        QTest::newRow("-8") << -8 << true
                            << "Bus communication error(Error Code = -8); Please check the equipment power supply and "
                               "data cable connection.";
        QTest::newRow("-1") << -1 << true
                            << "Bus open error(Error Code = -1); Please check the equipment power supply and data "
                               "cable connection.";
        // A code without a text of its own gets a general sentence with the number in it; the row
        // for 7 shows the same for warnings.
        QTest::newRow("-5") << -5 << true << "Unknow Error! Error Code = -5";
        // A refusal never shows the library's code; no instrument here, so no status either.
        QTest::newRow("-11") << -11 << true << "The instrument refused a command; it is connected and answering.";
        QTest::newRow("10") << 10 << false << "Data is not obtained within the specified time(Code = 10).";
        QTest::newRow("15") << 15 << false << "System clock unlocked(Code = 15).";
        QTest::newRow("16") << 16 << false << "AD/DA clock unlocked(Code = 16).";
        QTest::newRow("17") << 17 << false << "LO reference unlocked(Code = 17).";
        QTest::newRow("18") << 18 << false << "RF LO unlocked(Code = 18).";
        QTest::newRow("19") << 19 << false << "IF LO unlocked(Code = 19).";
        QTest::newRow("42") << 42 << false << "System loads the default calibration file(Code = 42).";
        QTest::newRow("44") << 44 << false << "System loads the default IQ calibration file(Code = 44).";
        QTest::newRow("98") << 98 << false << "Params out of bounds and clamped(Code = 98).";
        QTest::newRow("99") << 99 << false << "Output amplitude may be inaccurate(Code = 99).";
        QTest::newRow("7") << 7 << false << "Unknow Warning! Warning Code = 7";
    }
    void texts()
    {
        QFETCH(int, code);
        QFETCH(bool, error);
        TestDevice device;
        Core::IDevice::Level level = Core::IDevice::Critical;
        // The flag picks the translator: true for error codes, false for warning codes.
        QTEST(error ? device.translateErrorCode(code, level) : device.translateShortStrOfWarningCode(code), "text");
        // The warning translator is not given the level, so this check matters for the error rows:
        // none of their codes may end up below Critical.
        QCOMPARE(level, Core::IDevice::Critical);
    }

    void warningCategories()
    {
        TestDevice device;
        for (int code : {15, 16, 17, 18, 19, 98, 99})
            QCOMPARE(device.warningCategory(code), Core::IDevice::WarningCategory::Ignorable);
        // The neighbours 14, 20, 97 and 100 pin both groups of ignorable codes at their edges, and
        // -8 shows that an error code falls into the general group as well.
        for (int code : {0, 10, 14, 20, 42, 44, 97, 100, -8})
            QCOMPARE(device.warningCategory(code), Core::IDevice::WarningCategory::General);
    }

    void throughput_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<quint64>("elapsedUs");
        QTest::addColumn<bool>("measured");
        QTest::addColumn<quint32>("rate");
        QTest::newRow("one second") << qint64(250000000) << quint64(1000000) << true << 250000000u;
        // 1000 bytes in 500000 microseconds are 1000 * 1000000 / 500000 = 2000 bytes per second.
        QTest::newRow("half a second") << qint64(1000) << quint64(500000) << true << 2000u;
        // No elapsed time would mean a division by zero, so the result is empty and not a rate of
        // 0.
        QTest::newRow("no time passed") << qint64(1000) << quint64(0) << false << 0u;
        // 2000000000 bytes in one microsecond are 2 * 10^15 per second, too much for 32 bits, so
        // the result stops at 4294967295, the largest quint32.
        QTest::newRow("beyond 32 bits") << qint64(2000000000) << quint64(1) << true << 4294967295u;
    }
    void throughput()
    {
        QFETCH(qint64, bytes);
        QFETCH(quint64, elapsedUs);
        QFETCH(bool, measured);
        const auto rate = Vyrn::bytesPerSecond(bytes, elapsedUs);
        QCOMPARE(bool(rate), measured);
        // The result may be empty and must not be dereferenced then, so the rate in the row with
        // no time passed is never compared.
        if (rate)
            QTEST(*rate, "rate");
    }
};

// The guiless form creates only a QCoreApplication, so these tests run without a display; nothing
// here opens a window.
QTEST_GUILESS_MAIN(tst_FancyDevice)
#include "tst_fancydevice.moc"
