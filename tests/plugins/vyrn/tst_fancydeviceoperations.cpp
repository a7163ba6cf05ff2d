#include "vyrnrig.h"

#include <core/txpipeline/devicefeatureids.h>
#include <core/txpipeline/txapplytypes.h>

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Core::FeatureIds;

namespace {

Core::IDevice::Profile profile(Utils::Id mode, double center = 1e9, double level = -10.0)
{
    Core::IDevice::Profile p;
    p.mode = mode;
    p.center = center;
    p.level = level;
    return p;
}

std::vector<short> samples(uint pairs, int seed)
{
    std::vector<short> iq(2 * size_t(pairs));
    for (size_t i = 0; i < iq.size(); ++i)
        iq[i] = short((i * 7919 + size_t(seed) * 104729) & 0x7FFF) - 0x4000;
    return iq;
}

QVector<Core::TxMScanPoint> listPoints(int count)
{
    QVector<Core::TxMScanPoint> points;
    for (int i = 0; i < count; ++i)
        points.append({1e9 + i * 1e6, -20.0 + (i % 10), 0.01});
    return points;
}

struct OpenRig : Rig
{
    OpenRig()
    {
        QVERIFY(device.open(nullptr));
        emu.core.clearLog();
    }
};

// The slots that must answer "Device not open" rather than report a call on a missing
// handle or channel as done.
using DeviceCall = std::function<bool(Vyrn::FancyDevice &, QString *)>;
QVector<QPair<QString, DeviceCall>> notOpenCalls()
{
    static const std::vector<short> iq = samples(100, 9);
    static const QVector<Core::TxMScanPoint> points = listPoints(2);
    return {
        {"startPlayback", [](Vyrn::FancyDevice &d, QString *e) { return d.startPlayback(1, 0, 0, e); }},
        {"downloadData", [](Vyrn::FancyDevice &d, QString *e) { return d.downloadData(iq.data(), 100, 1e7, 1, e); }},
        {"configuration",
         [](Vyrn::FancyDevice &d, QString *e) { return d.configuration(profile(ModeContinuesWave), nullptr, e); }},
        {"playback FScan",
         [](Vyrn::FancyDevice &d, QString *e) {
             return d.startPlaybackFrequencySweep(0, 0, 1e9, 2e9, 1e6, -10, 0.01, 1, e);
         }},
        {"playback LScan",
         [](Vyrn::FancyDevice &d, QString *e) { return d.startPlaybackLevelSweep(0, 0, -20, -10, 1, 1e9, 0.01, 1, e); }},
        {"playback MScan",
         [](Vyrn::FancyDevice &d, QString *e) { return d.startPlaybackListSweep(0, 0, points, 1, e); }},
        {"streaming FScan",
         [](Vyrn::FancyDevice &d, QString *e) {
             return d.startStreamingFrequencySweep(1e7, 1e9, 2e9, 1e6, -10, 0.01, 1, e);
         }},
        {"streaming LScan",
         [](Vyrn::FancyDevice &d, QString *e) {
             return d.startStreamingLevelSweep(1e7, -20, -10, 1, 1e9, 0.01, 1, e);
         }},
        {"streaming MScan",
         [](Vyrn::FancyDevice &d, QString *e) { return d.startStreamingListSweep(1e7, points, 1, e); }},
    };
}

// The write commands the instrument carried out, each with when it did, on one clock the
// test reads too. Set before the device connects; its records outlive it.
class TimedRecords
{
public:
    struct Record
    {
        int id = 0;
        bool on = false; // turns the output on: output with RF or MOD on, start, bus trigger
        bool off = false; // the output with RF and MOD off
        qint64 ms = 0;
    };

    explicit TimedRecords(emulator::TcpServer &server) : m_shared(std::make_shared<Shared>())
    {
        m_shared->clock.start();
        server.setCallObserver([shared = m_shared](uint32_t opcode, const uint8_t *data, size_t size,
                                                   std::optional<int32_t>) {
            if (opcode != emulator::kOpWriteCommand || !data || size < 44)
                return;
            const int id = data[0];
            const bool switched = data[42] != 0 || data[43] != 0;
            const Record record{id, (id == kOutputCommand && switched) || id == kStartCommand
                                        || id == kBusTriggerCommand,
                                id == kOutputCommand && !switched, shared->clock.elapsed()};
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->records.push_back(record);
        });
    }
    qint64 now() const { return m_shared->clock.elapsed(); }
    std::vector<Record> since(qint64 ms) const
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        std::vector<Record> after;
        for (const Record &record : m_shared->records)
            if (record.ms >= ms)
                after.push_back(record);
        return after;
    }
    int count(int id) const
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        return int(std::count_if(m_shared->records.begin(), m_shared->records.end(),
                                 [id](const Record &record) { return record.id == id; }));
    }
    // The records that turn the output on, and how long after `from` the first off came (-1: none).
    static QStringList onRecords(const std::vector<Record> &records)
    {
        QStringList on;
        for (const Record &record : records)
            if (record.on)
                on << QStringLiteral("%1 at +%2 ms").arg(record.id).arg(record.ms);
        return on;
    }
    static qint64 firstOff(const std::vector<Record> &records, qint64 from)
    {
        for (const Record &record : records)
            if (record.off)
                return record.ms - from;
        return -1;
    }

private:
    struct Shared
    {
        QElapsedTimer clock;
        std::mutex mutex;
        std::vector<Record> records;
    };
    std::shared_ptr<Shared> m_shared;
};

// An instrument playing CW, whose write commands are timed; an older act on a thread of
// its own, and the user's newer off (RF off, or the exit's Yes) as the device I/O thread
// sends it after that act: the Mute configuration, or the exit's switch-off.
struct OffRig
{
    OffRig()
    {
        QVERIFY(rig.device.configureManualEthTarget("127.0.0.1", rig.emu.port, 5000));
        QVERIFY(rig.device.open(nullptr));
        QVERIFY(rig.device.configuration(profile(ModeContinuesWave), nullptr, nullptr));
    }
    ~OffRig()
    {
        for (std::thread *thread : {&older, &off})
            if (thread->joinable())
                thread->join();
    }
    void runOlderAct(std::function<void(Vyrn::FancyDevice &)> act)
    {
        older = std::thread([this, act] {
            act(rig.device);
            olderFailure = Core::IDevice::takeCallFailure();
            olderDone = true;
        });
    }
    // The act at the moment the user makes it, then its off: the moment, on the records' clock.
    qint64 switchOff(bool exit)
    {
        const qint64 act = timed.now();
        rig.device.makeWayForOff(exit);
        off = std::thread([this, exit] {
            if (exit)
                rig.device.switchOutputOff();
            else
                rig.device.configuration(profile(ModeMute), nullptr, nullptr);
            offDone = true;
        });
        return act;
    }
    bool bothDone() const { return QTest::qWaitFor([this] { return olderDone && offDone; }, 30000); }
    // Empty where, from `from` on, no record turned the output on and the off reached the
    // instrument within 300 ms.
    QString offWonFrom(qint64 from) const
    {
        const std::vector<TimedRecords::Record> after = timed.since(from);
        QStringList faults = TimedRecords::onRecords(after);
        if (!faults.isEmpty())
            faults.prepend(QStringLiteral("output-on records:"));
        const qint64 offMs = TimedRecords::firstOff(after, from);
        if (offMs < 0 || offMs > 300)
            faults << QStringLiteral("the off came %1 ms after").arg(offMs);
        return faults.join(QLatin1Char(' '));
    }

    Rig rig;
    TimedRecords timed{rig.emu.server}; // before the device connects
    std::thread older;
    std::thread off;
    std::atomic<bool> olderDone{false};
    std::atomic<bool> offDone{false};
    Core::IDevice::CallFailure olderFailure = Core::IDevice::CallFailure::None;
};

// A block of ten seconds sent on a thread of its own to an instrument that takes it at its
// pace; started, it is past the instrument's buffer, a packet held until there is room. The
// rest of the block is not waited for at the end.
struct PacedBlock
{
    static constexpr double kRate = 200000;

    ~PacedBlock()
    {
        if (!sender.joinable())
            return;
        rig.device.makeWayForOff(true);
        sender.join();
    }
    bool start()
    {
        emulator::InstrumentCore &core = rig.emu.core;
        if (!rig.device.configureManualEthTarget("127.0.0.1", rig.emu.port, 5000) || !rig.device.open(nullptr))
            return false;
        core.setPacedStream(true);
        if (!VyrnTest::streamAt(&rig.device, kRate))
            return false;
        sender = std::thread([this] {
            sent = rig.device.downloadDataRealTime(const_cast<short *>(iq.data()), uint(10 * kRate), kRate);
            done = true;
        });
        return QTest::qWaitFor([&] {
            return core.streamedSampleBytes() > emulator::InstrumentCore::kPacedBufferBytes
                   && core.streamAnswerDelay().count() > 0;
        }, 20000);
    }

    Rig rig;
    const std::vector<short> iq = samples(uint(10 * kRate), 8);
    std::atomic<bool> done{false};
    bool sent = true;
    std::thread sender;
};

} // namespace

class tst_FancyDeviceOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void repeatedCarrierIsNotRewritten()
    {
        OpenRig rig;
        Core::IDevice::Profile effective;
        QString error;
        QVERIFY(rig.device.configuration(profile(ModeContinuesWave), &effective, &error));
        QCOMPARE(rig.sentCount(kFixedCarrierCommand), 1l);
        QCOMPARE(effective.center, 1e9);
        QCOMPARE(effective.level, -10.0);
        QCOMPARE(effective.rfPort, RfPortStandard);
        QCOMPARE(effective.triggerSource, TriggerSourceBus);
        QCOMPARE(effective.loMode, LoModeAuto);

        QVERIFY(rig.device.configuration(profile(ModeContinuesWave), nullptr, &error));
        QCOMPARE(rig.sentCount(kFixedCarrierCommand), 1l);
        QVERIFY(rig.device.configuration(profile(ModeContinuesWave, 2e9), nullptr, &error));
        QCOMPARE(rig.sentCount(kFixedCarrierCommand), 2l);
    }

    // The library stops the channel before every setting. A setting the instrument
    // refuses leaves it with what it held: the output that ran runs again (its play list
    // sent again), without the refused record sent again, and the refusal stays the
    // configuration's result. A refused output record leaves the switch as it was, so
    // the output that ran under it runs again whatever the request (RF off included); a
    // refused carrier of a request that switches the output off leaves it stopped, and its
    // output record goes all the same (an off never waits on the carrier). So does
    // a refused download or play list of a new playback, for the output its stops ended,
    // also where a first phase (the playback's configuration without its waveform) stopped
    // it. A start the instrument refuses too, or a playback whose waveforms are gone, is
    // noted: that output stopped.
    void aRefusedSettingLeavesTheOutputRunning_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<int>("refused");
        QTest::addColumn<bool>("startRefused");
        QTest::addColumn<bool>("runsAfter");
        QTest::newRow("CW, carrier refused") << "CW" << "CW" << kFixedCarrierCommand << false << true;
        QTest::newRow("playback, carrier refused") << "playback" << "playback" << kFixedCarrierCommand << false << true;
        QTest::newRow("stream, carrier refused") << "stream" << "stream" << kFixedCarrierCommand << false << true;
        QTest::newRow("CW, carrier refused with RF off") << "CW" << "Mute" << kFixedCarrierCommand << false << false;
        QTest::newRow("CW, output refused") << "CW" << "CW" << kOutputCommand << false << true;
        QTest::newRow("playback, output refused") << "playback" << "playback" << kOutputCommand << false << true;
        QTest::newRow("stream, output refused") << "stream" << "stream" << kOutputCommand << false << true;
        QTest::newRow("CW, RF off refused") << "CW" << "Mute" << kOutputCommand << false << true;
        QTest::newRow("playback, RF off refused") << "playback" << "Mute" << kOutputCommand << false << true;
        QTest::newRow("stream, RF off refused") << "stream" << "Mute" << kOutputCommand << false << true;
        QTest::newRow("playback anew, output refused") << "playback" << "playback anew" << kOutputCommand << false
                                                       << false;
        QTest::newRow("playback, RF off refused, start refused")
            << "playback" << "Mute" << kOutputCommand << true << true; // nothing was stopped
        QTest::newRow("CW, carrier refused, start refused") << "CW" << "CW" << kFixedCarrierCommand << true << false;
        QTest::newRow("CW, download refused") << "CW" << "playback anew" << kDownloadCommand << false << true;
        QTest::newRow("CW, play list refused after a first phase")
            << "CW" << "playback in two phases" << kPlaylistCommand << false << true;
        QTest::newRow("playback anew, play list refused") << "playback" << "playback anew" << kPlaylistCommand << false
                                                          << false;
    }
    void aRefusedSettingLeavesTheOutputRunning()
    {
        QFETCH(QString, running);
        QFETCH(QString, requested);
        QFETCH(int, refused);
        QFETCH(bool, startRefused);
        QFETCH(bool, runsAfter);
        OpenRig rig;
        const auto modeOf = [](const QString &name) {
            Core::IDevice::Profile p = profile(name == QLatin1String("CW")       ? ModeContinuesWave
                                               : name == QLatin1String("Mute")   ? ModeMute
                                               : name == QLatin1String("stream") ? Vyrn::Ids::ModeStream
                                                                                 : ModePlayFromRam);
            p.sampleRate = 1e7;
            return p;
        };
        QString error;
        QVERIFY(rig.device.configuration(modeOf(running), nullptr, &error));
        if (running == QLatin1String("playback")) {
            const auto iq = samples(1000, 4);
            QVERIFY(rig.device.downloadData(iq.data(), 1000, 1e7, 0, &error));
            QVERIFY(rig.device.startPlayback(-1, 0, 0, &error));
        }
        QVERIFY(rig.emu.core.channelRunning());
        const auto playLists = rig.records(kPlaylistCommand);
        const auto outputs = rig.records(kOutputCommand);
        const size_t refusedBefore = rig.records(quint8(refused)).size();

        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        refusal.record = refused;
        rig.emu.core.injectFault(refusal);
        if (startRefused) {
            Fault start = refusal;
            start.record = kStartCommand;
            rig.emu.core.injectFault(start);
        }
        Core::IDevice::takeCallFailure();
        const bool twoPhases = requested == QLatin1String("playback in two phases");
        const bool anew = twoPhases || requested == QLatin1String("playback anew");
        Core::IDevice::Profile changed = modeOf(anew ? QStringLiteral("playback") : requested);
        changed.center = 2e9;
        changed.keepResidentWaveform = !anew;
        if (twoPhases)
            QVERIFY(rig.device.configuration(changed, nullptr, &error));
        bool configured = rig.device.configuration(changed, nullptr, &error);
        if (configured && anew) {
            const auto iq = samples(1000, 5);
            configured = rig.device.downloadData(iq.data(), 1000, 1e7, 0, &error);
        }
        if (configured && requested.startsWith(QLatin1String("playback")))
            configured = rig.device.startPlayback(-1, 0, 0, &error);
        QVERIFY(!configured);
        // The instrument's own status, not the library's code.
        QVERIFY2(error.contains(QStringLiteral("(its status 67)")) && !error.contains(QStringLiteral("-11")),
                 qPrintable(error));
        QCOMPARE(rig.emu.core.channelRunning(), runsAfter);
        // The refused record went once, and the restart sent no output record: the switch
        // the instrument holds is the one the output ran under. An off whose carrier was
        // refused switches the output off all the same.
        QCOMPARE(rig.records(quint8(refused)).size(), refusedBefore + 1);
        // An off goes first and alone: refused, nothing else went; taken, it stays taken.
        const bool off = requested == QLatin1String("Mute");
        QCOMPARE(rig.records(kOutputCommand).size(), outputs.size() + (refused == kOutputCommand || off ? 1 : 0));
        if (off && refused != kOutputCommand)
            QCOMPARE(int(rig.records(kOutputCommand).back()[42]), 0);
        if (runsAfter && !playLists.empty())
            QCOMPARE(rig.records(kPlaylistCommand).back(), playLists.back());
        if (runsAfter && running == QLatin1String("stream"))
            QCOMPARE(dorvik::LoadLe<double>(rig.records(kRealtimeStreamCommand).back().data() + 16), 1e7);
        // What the driver publishes of the output is what the instrument holds.
        const QString disagreement = VyrnTest::accountDisagrees(rig.device.outputAccount(), rig.emu.core.outputState());
        QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));
        // The refusal is the configuration's result, not the status poll's to tell again.
        Core::DeviceRealTimeStatus status;
        rig.device.getRealTimeStatus(status);
        QCOMPARE(status.errorCode, 0);
    }

    // A trigger source the instrument refuses is not what the output that ran is started
    // again with: the put-back sends the trigger it ran under, and the refused one went once.
    void aRefusedTriggerSourceIsNotSentAgain()
    {
        constexpr int kSourceByte = 12;
        OpenRig rig;
        QString error;
        QVERIFY(rig.device.configuration(profile(ModeContinuesWave), nullptr, &error));
        QVERIFY(rig.emu.core.channelRunning());
        QCOMPARE(int(rig.records(kTriggerCommand).back()[kSourceByte]), 0); // the bus
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        refusal.record = kTriggerCommand;
        refusal.matchOffset = kSourceByte;
        refusal.matchValue = 1; // the external trigger
        rig.emu.core.injectFault(refusal);
        Core::IDevice::Profile external = profile(ModeContinuesWave, 2e9);
        external.triggerSource = TriggerSourceExternal;

        QVERIFY(!rig.device.configuration(external, nullptr, &error));
        const auto triggers = rig.records(kTriggerCommand);
        QCOMPARE(std::count_if(triggers.begin(), triggers.end(), [](const auto &r) { return r[kSourceByte] == 1; }), 1L);
        QCOMPARE(int(triggers.back()[kSourceByte]), 0);
        QVERIFY(rig.emu.core.channelRunning());
    }

    // A sweep's base configuration after a modulated output takes the modulation off first
    // and alone, as CW does: a carrier refused after it never leaves the modulation playing.
    void aSweepBaseTakesTheModulationOffFirst()
    {
        OpenRig rig;
        QVERIFY(streamAt(&rig.device, 1e7));
        QVERIFY(rig.emu.core.outputState().modulation);
        rig.emu.core.injectFault({Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67, kFixedCarrierCommand});
        Core::IDevice::Profile base = profile(ModeSweep);
        base.center = 2e9;
        QString error;
        QVERIFY(!rig.device.configuration(base, nullptr, &error));
        QVERIFY(!rig.emu.core.outputState().modulation);
        const QString disagreement = VyrnTest::accountDisagrees(rig.device.outputAccount(), rig.emu.core.outputState());
        QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));
    }

    // A counted sweep or playback is finite in the account, and a refusal after it played
    // out does not start it again; the endless ones come back, but for a playback whose
    // modulation the request switched off.
    void onlyAnOutputThatWouldStillRunComesBack_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<bool>("modulationOff");
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("single sweep") << "sweep 1" << true << false << false;
        QTest::newRow("playback of 3 repeats") << "playback 3" << true << false << false;
        QTest::newRow("endless sweep") << "sweep -1" << false << false << true;
        QTest::newRow("endless playback") << "playback -1" << false << false << true;
        QTest::newRow("endless playback, modulation off") << "playback -1" << false << true << false;
    }
    void onlyAnOutputThatWouldStillRunComesBack()
    {
        QFETCH(QString, output);
        QFETCH(bool, ends);
        QFETCH(bool, modulationOff);
        QFETCH(bool, comesBack);
        OpenRig rig;
        const bool sweep = output.startsWith("sweep");
        const int count = output.section(' ', 1).toInt();
        Core::IDevice::Profile p = profile(sweep ? ModeSweep : ModePlayFromRam);
        p.triggerCount = count;
        p.sampleRate = 1e7;
        QString error;
        QVERIFY(rig.device.configuration(p, nullptr, &error));
        if (sweep) {
            QCOMPARE(rig.device.configureFrequencySweep(1e9, 1.1e9, 1e7, -10, 0.01, count, &error), 0);
        } else {
            const auto iq = samples(1000, 4);
            QVERIFY(rig.device.downloadData(iq.data(), 1000, 1e7, 0, &error));
            QVERIFY(rig.device.startPlayback(count, 0, 0, &error));
        }
        if (ends)
            QVERIFY(QTest::qWaitFor([&] { return rig.emu.core.outputState().ended; }, 10000));
        rig.device.updateRealTimeStatus();
        const Core::OutputAccount account = rig.device.outputAccount();
        QVERIFY(account.running == Core::OutputAccount::Part::On);
        QCOMPARE(account.finite, ends);
        const long starts = rig.sentCount(kStartCommand);
        const long triggers = rig.sentCount(kBusTriggerCommand);

        // The same output on another carrier, which the instrument refuses; CW takes the
        // modulation off first.
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        refusal.record = kFixedCarrierCommand;
        rig.emu.core.injectFault(refusal);
        Core::IDevice::Profile again = modulationOff ? profile(ModeContinuesWave) : p;
        again.center = 2e9;
        again.keepResidentWaveform = true;
        QVERIFY(!rig.device.configuration(again, nullptr, &error));
        QCOMPARE(rig.sentCount(kStartCommand), starts + (comesBack ? 1 : 0));
        QCOMPARE(rig.sentCount(kBusTriggerCommand), triggers + (comesBack ? 1 : 0));
        QCOMPARE(rig.emu.core.channelRunning(), comesBack);
        const QString disagreement = VyrnTest::accountDisagrees(rig.device.outputAccount(), rig.emu.core.outputState());
        QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));
    }

    void levelBeyondTheLimitTablesIsUnleveled()
    {
        OpenRig rig;
        QString error;
        QVERIFY(rig.device.configuration(profile(ModeContinuesWave, 1e9, 15.0), nullptr, &error));
        QVERIFY(rig.device.txLevelUnlevelActive());
        Core::DeviceRealTimeStatus status;
        rig.device.getRealTimeStatus(status);
        QCOMPARE(status.warnningCode, 99);
        QVERIFY(rig.device.configuration(profile(ModeContinuesWave, 1e9, 0.0), nullptr, &error));
        QVERIFY(!rig.device.txLevelUnlevelActive());
    }

    void refusedProfiles_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::newRow("closed") << false << ModeContinuesWave.toString() << "Device not open";
        QTest::newRow("unknown mode") << true << "Kestrava.Device.Mode.Bogus" << "prior: Unsupported mode";
    }
    void refusedProfiles()
    {
        QFETCH(bool, open);
        QFETCH(QString, mode);
        QFETCH(QString, error);
        Rig rig;
        if (open)
            QVERIFY(rig.device.open(nullptr));
        rig.emu.core.clearLog();
        QString text = "prior: ";
        QVERIFY(!rig.device.configuration(profile(Utils::Id(mode)), nullptr, &text));
        QCOMPARE(text, error);
        QVERIFY(rig.commandIds().empty());
    }

    // A record the instrument refuses leaves the account with what it held, and the error
    // names the setting refused and the status the instrument sent (not the library's code).
    // What ran runs again, unless a counted run (a Single) was asked for: its put-back plays
    // nothing.
    void aRefusedRecordIsNamed_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("carrierTaken"); // the new carrier went in before the refused record
        QTest::addColumn<int>("count");
        QTest::newRow("fixed carrier") << kFixedCarrierCommand << "carrier frequency and level" << false << -1;
        QTest::newRow("frequency sweep") << kFrequencySweepCommand << "frequency sweep" << false << -1;
        QTest::newRow("level sweep") << kLevelSweepCommand << "level sweep" << false << -1;
        QTest::newRow("list sweep") << kListSweepCommand << "list sweep" << false << -1;
        QTest::newRow("single frequency sweep") << kFrequencySweepCommand << "frequency sweep" << false << 1;
        QTest::newRow("single list sweep") << kListSweepCommand << "list sweep" << false << 1;
        QTest::newRow("output") << kOutputCommand << "output switch" << true << -1;
        QTest::newRow("port") << kPortCommand << "RF port" << false << -1;
    }
    void aRefusedRecordIsNamed()
    {
        QFETCH(int, record);
        QFETCH(QString, setting);
        QFETCH(bool, carrierTaken);
        QFETCH(int, count);
        OpenRig rig;
        QString error;
        QVERIFY(rig.device.configuration(profile(ModeContinuesWave, 1.5e9), nullptr, &error));
        const Core::OutputAccount before = rig.device.outputAccount();
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        refusal.record = record;
        rig.emu.core.injectFault(refusal);
        Core::IDevice::takeCallFailure();
        const double frequencies[] = {1e9, 2e9}, levels[] = {-10, -20}, dwells[] = {0.01, 0.01};
        const bool done =
            record == kFrequencySweepCommand ? rig.device.configureFrequencySweep(1e9, 2e9, 1e6, -10, 0.01, count, &error) == 0
            : record == kLevelSweepCommand   ? rig.device.configureLevelSweep(-20, -10, 1, 1e9, 0.01, count, &error) == 0
            : record == kListSweepCommand    ? rig.device.configureListSweep(frequencies, levels, dwells, 2, count, &error) == 0
                                             : rig.device.configuration(profile(ModeContinuesWave, 2.5e9), nullptr, &error);
        QVERIFY(!done);
        QVERIFY(rig.sent(quint8(record)));
        QCOMPARE(error,
                 QStringLiteral("The instrument refused the %1 (its status 67); it is connected and answering.").arg(setting));
        QCOMPARE(int(Core::IDevice::takeCallFailure()), int(Core::IDevice::CallFailure::Refused));
        const Core::OutputAccount after = rig.device.outputAccount();
        QCOMPARE(after.carrierChanges, before.carrierChanges + (carrierTaken ? 1 : 0));
        QCOMPARE(after.center, carrierTaken ? 2.5e9 : 1.5e9);
        const QString disagreement = VyrnTest::accountDisagrees(after, rig.emu.core.outputState());
        QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));
        QCOMPARE(rig.emu.core.channelRunning(), count < 0); // what ran runs again, but for a Single
    }

    void muteInLowPowerPowersOff()
    {
        OpenRig rig;
        QVERIFY(rig.device.configureLowPowerEnabled(true));
        const auto iq = samples(1000, 1);
        QString error;
        QVERIFY(rig.device.downloadData(iq.data(), 1000, 1e7, 0, &error));
        rig.emu.core.clearLog();

        QVERIFY(rig.device.configuration(profile(ModeMute), nullptr, &error));
        QCOMPARE(rig.sentCount(kPowerStateCommand), 1l);
        QVERIFY(!rig.device.startPlayback(1, 0, 0, &error));
        QCOMPARE(error, QString("Waveform 0 not found in cache"));

        QVERIFY(rig.device.configuration(profile(ModeMute), nullptr, &error));
        QCOMPARE(rig.sentCount(kPowerStateCommand), 1l); // already off
        QVERIFY(rig.device.configuration(profile(ModeContinuesWave), nullptr, &error));
        QCOMPARE(rig.sentCount(kPowerStateCommand), 2l);
    }

    void sweepModeOnlySetsTheOutput()
    {
        OpenRig rig;
        QVERIFY(rig.device.configuration(profile(ModeSweep), nullptr, nullptr));
        QVERIFY(!rig.sent(kRealtimeStreamCommand));
        const auto output = rig.records(kOutputCommand);
        QCOMPARE(output.size(), size_t(1));
    }

    void downloadArrivesBitForBit()
    {
        OpenRig rig;
        const auto iq = samples(5000, 2);
        QString error;
        QVERIFY(rig.device.downloadData(iq.data(), 5000, 1e7, 3, &error));
        QCOMPARE(rig.emu.core.waveformSlots(), size_t(1));
        const std::vector<uint8_t> stored = rig.emu.core.waveform(0);
        QCOMPARE(stored.size(), iq.size() * 2);
        QVERIFY(std::memcmp(stored.data(), iq.data(), stored.size()) == 0);

        QVERIFY(rig.device.startPlayback(5, 3, 3, &error));
        const auto playlist = rig.records(kPlaylistCommand);
        QCOMPARE(playlist.size(), size_t(1));
        QCOMPARE(playlist[0][12], uint8_t(1));
        QCOMPARE(dorvik::LoadLe<int32_t>(playlist[0].data() + 20), 5);
    }

    void cutDownloadIsNotCached()
    {
        OpenRig rig;
        rig.emu.core.injectFault({Fault::Drop, emulator::kOpWriteStream, 2, 1, 0});
        const auto iq = samples(50000, 3);
        QString error;
        QVERIFY(!rig.device.downloadData(iq.data(), 50000, 1e7, 0, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!rig.device.startPlayback(1, 0, 0, &error));
        QCOMPARE(error, QString("Waveform 0 not found in cache"));
    }

    void playbackRangesRefusedWithoutTraffic_data()
    {
        QTest::addColumn<uint>("first");
        QTest::addColumn<uint>("last");
        QTest::addColumn<QString>("error");
        QTest::newRow("last below first") << 5u << 4u << "Invalid sequence range";
        QTest::newRow("more than the library keeps") << 0u << 16u << "Playback supports at most 16 waveforms";
        QTest::newRow("not downloaded") << 0u << 0u << "Waveform 0 not found in cache";
    }
    void playbackRangesRefusedWithoutTraffic()
    {
        QFETCH(uint, first);
        QFETCH(uint, last);
        QFETCH(QString, error);
        OpenRig rig;
        QString text;
        QVERIFY(!rig.device.startPlayback(1, first, last, &text));
        QCOMPARE(text, error);
        QVERIFY(rig.commandIds().empty());
    }

    // A device never opened, and one whose Ethernet link was lost after a waveform was
    // cached: no slot succeeds, each says "Device not open", nothing reaches the wire.
    void callsOnAClosedDeviceFail_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<bool>("lostLink");
        const auto calls = notOpenCalls();
        for (int i = 0; i < calls.size(); ++i) {
            QTest::addRow("never opened: %s", qPrintable(calls[i].first)) << i << false;
            QTest::addRow("link lost: %s", qPrintable(calls[i].first)) << i << true;
        }
    }
    void callsOnAClosedDeviceFail()
    {
        QFETCH(int, call);
        QFETCH(bool, lostLink);
        Rig rig;
        if (lostLink) {
            QVERIFY(rig.device.open(nullptr));
            const auto iq = samples(100, 8);
            QVERIFY(rig.device.downloadData(iq.data(), 100, 1e7, 0, nullptr));
            rig.emu.core.injectFault({Fault::Cut, 0, 0, -1, 0});
            rig.device.updateRealTimeStatus(); // the status poll finds the link gone
            QVERIFY(!rig.device.isOpen());
            rig.emu.core.clearFaults();
        }
        rig.emu.core.clearLog();
        QString error;
        QVERIFY(!notOpenCalls().at(call).second(rig.device, &error));
        QCOMPARE(error, QStringLiteral("Device not open"));
        QVERIFY(rig.commandIds().empty());
    }

    // After the exit's Yes nothing turns the output on: every call that would start it is
    // refused before the instrument (a waveform already there included), while an off
    // still goes.
    void nothingTurnsTheOutputOnAfterTheExit_data()
    {
        QTest::addColumn<int>("call");
        const auto calls = notOpenCalls();
        for (int i = 0; i < calls.size(); ++i)
            QTest::addRow("%s", qPrintable(calls[i].first)) << i;
    }
    void nothingTurnsTheOutputOnAfterTheExit()
    {
        QFETCH(int, call);
        OpenRig rig;
        const auto iq = samples(100, 10);
        QVERIFY(rig.device.downloadData(iq.data(), 100, 1e7, 0, nullptr));
        rig.device.makeWayForOff(true);
        rig.emu.core.clearLog();
        QString error;
        QVERIFY(!notOpenCalls().at(call).second(rig.device, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(rig.commandIds().empty());
        QVERIFY(rig.device.configuration(profile(ModeMute), nullptr, &error));
    }

    // A re-download that fails leaves no entry behind: the old samples are not played.
    void failedRedownloadDropsTheOldEntry_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("value");
        QTest::newRow("cut short") << int(Fault::Drop) << 0;
        QTest::newRow("refused") << int(Fault::FailStatus) << int(emulator::kStatusBadPacket);
    }
    void failedRedownloadDropsTheOldEntry()
    {
        QFETCH(int, kind);
        QFETCH(int, value);
        OpenRig rig;
        const auto first = samples(2000, 6);
        QString error;
        QVERIFY(rig.device.downloadData(first.data(), 2000, 1e7, 0, &error));
        QVERIFY(rig.device.startPlayback(1, 0, 0, &error));

        rig.emu.core.injectFault({Fault::Kind(kind), emulator::kOpWriteStream, 0, -1, value});
        const auto second = samples(50000, 7);
        QVERIFY(!rig.device.downloadData(second.data(), 50000, 1e7, 0, &error));
        QVERIFY(!error.isEmpty());
        rig.emu.core.clearFaults();
        QVERIFY(!rig.device.startPlayback(1, 0, 0, &error));
        QCOMPARE(error, QString("Waveform 0 not found in cache"));
    }

    // The streaming worker holds the device mutex across its sends; the status, warnings
    // included (kept in atomics, each taken once), is read without waiting for it.
    void streamModeStatusNeverWaitsForTheDeviceMutex()
    {
        OpenRig rig;
        QVERIFY(streamAt(&rig.device, 1e7));
        std::atomic<bool> polled{false};
        QMutexLocker sending(&rig.device.deviceMutex());
        std::thread poll([&] {
            Core::DeviceRealTimeStatus status;
            rig.device.getRealTimeStatus(status);
            polled = true;
        });
        QTRY_VERIFY(polled.load());
        sending.unlock();
        poll.join();
    }

    void closedDeviceSweeps()
    {
        Rig rig;
        QString error;
        const double values[] = {1e9};
        QCOMPARE(rig.device.configureFrequencySweep(1e9, 2e9, 1e6, -10, 0.01, 1, &error), -8);
        QCOMPARE(error, QString("Device not open"));
        QCOMPARE(rig.device.configureLevelSweep(-20, -10, 1, 1e9, 0.01, 1, &error), -1);
        QCOMPARE(rig.device.configureListSweep(values, values, values, 1, 1, &error), -8);
        QVERIFY(!rig.device.startPlaybackFrequencySweep(0, 0, 1e9, 2e9, 1e6, -10, 0.01, 1, &error));
        QVERIFY(!rig.device.downloadDataRealTime(nullptr, 0, 1e6));
    }

    void frequencySweepRoundTrip()
    {
        OpenRig rig;
        QString error;
        QCOMPARE(rig.device.configureFrequencySweep(1e9, 2e9, 1e6, -10, 0.01, 7, &error), 0);
        double start = 0, stop = 0, step = 0, level = 0, dwell = 0;
        int count = 0;
        QVERIFY(rig.device.queryFrequencySweep(&start, &stop, &step, &level, &dwell, &count, &error));
        QCOMPARE(start, 1e9);
        QCOMPARE(stop, 2e9);
        QCOMPARE(level, -10.0);
        QCOMPARE(count, 7);
        QVERIFY(!rig.sent(kPlaylistCommand));

        // Playback with two waveforms: the sweep is sent, the playlist never.
        QVERIFY(!rig.device.startPlaybackFrequencySweep(0, 1, 1e9, 2e9, 1e6, -10, 0.01, 1, &error));
        QCOMPARE(error, QString("Playback FScan currently supports a single waveform only"));
        QVERIFY(!rig.sent(kPlaylistCommand));
    }

    void listSweep()
    {
        OpenRig rig;
        QString error;
        const QVector<Core::TxMScanPoint> points = listPoints(3);
        std::vector<double> f, l, d;
        for (const auto &p : points) {
            f.push_back(p.frequency);
            l.push_back(p.level);
            d.push_back(p.dwell);
        }
        QCOMPARE(rig.device.configureListSweep(f.data(), l.data(), d.data(), 3, 4, &error), 0);

        double outF[3] = {}, outL[3] = {}, outD[3] = {};
        int capacity = 0; // the size of the last list
        int count = 0;
        QVERIFY(rig.device.queryListSweep(outF, outL, outD, &capacity, &count, &error));
        QCOMPARE(capacity, 3);
        QCOMPARE(count, 4);
        QCOMPARE(outF[2], f[2]);
        QCOMPARE(outL[1], l[1]);

        int tooSmall = 2;
        QVERIFY(!rig.device.queryListSweep(outF, outL, outD, &tooSmall, &count, &error));
        QCOMPARE(error, QString("MScan query buffer capacity 2 is smaller than configured point count 3"));
    }

    void listSweepLongerThanTheLibraryKeepsIsRefused()
    {
        OpenRig rig;
        QString error;
        const QVector<Core::TxMScanPoint> points = listPoints(4001);
        QVERIFY(!rig.device.startStreamingListSweep(1e7, points, 1, &error));
        QCOMPARE(error, QString("MScan supports at most 4000 points"));
        std::vector<double> values(4001, 1e9);
        QCOMPARE(rig.device.configureListSweep(values.data(), values.data(), values.data(), 4001, 1, &error), -1);
        QVERIFY(!rig.sent(kListSweepCommand));
        QVERIFY(rig.device.startStreamingListSweep(1e7, listPoints(4000), 1, &error));
        QCOMPARE(rig.sentCount(kRealtimeStreamCommand), 1l);
    }

    // A send never changes the output: a block for another rate than the stream the
    // instrument took is not sent, and a rate the instrument refused is not the stream's.
    void aSendNeverReconfiguresTheStream()
    {
        OpenRig rig;
        QVERIFY(VyrnTest::streamAt(&rig.device, 1e7));
        auto iq = samples(2000, 4);
        long configured = rig.sentCount(kRealtimeStreamCommand);
        QVERIFY(rig.device.downloadDataRealTime(iq.data(), 2000, 1e7));
        QVERIFY(!rig.device.downloadDataRealTime(iq.data(), 2000, 2e7));
        QCOMPARE(rig.sentCount(kRealtimeStreamCommand), configured);

        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, 1, 67};
        refusal.record = kRealtimeStreamCommand;
        rig.emu.core.injectFault(refusal);
        QVERIFY(!VyrnTest::streamAt(&rig.device, 2e7));
        rig.emu.core.clearFaults();
        configured = rig.sentCount(kRealtimeStreamCommand);
        QVERIFY(!rig.device.downloadDataRealTime(iq.data(), 2000, 2e7));
        QVERIFY(rig.device.downloadDataRealTime(iq.data(), 2000, 1e7));
        QCOMPARE(rig.sentCount(kRealtimeStreamCommand), configured);
        QCOMPARE(rig.emu.core.streamedSampleBytes(), uint64_t(2 * 2000 * 4));
        QCOMPARE(rig.device.outputAccount().sampleRate, 1e7);
    }

    void unpluggedStreamEndsClosed()
    {
        OpenRig rig;
        QVERIFY(VyrnTest::streamAt(&rig.device, 1e7));
        auto iq = samples(2000, 5);
        QVERIFY(rig.device.downloadDataRealTime(iq.data(), 2000, 1e7));
        rig.emu.core.injectFault({Fault::Cut, 0, 0, -1, 0});
        QVERIFY(!rig.device.downloadDataRealTime(iq.data(), 2000, 1e7));
        QVERIFY(!rig.device.isOpen());
        QVERIFY(!rig.device.deviceInfo().connected);
        QVERIFY(!rig.device.downloadDataRealTime(iq.data(), 2000, 1e7));
    }

    // Yes while a block of ten seconds goes to an instrument that takes it at its pace: the
    // block ends at its next packet, also while the exit's off waits for its late answer,
    // and nothing more of it follows the off.
    void theExitEndsABlockAtItsNextPacket()
    {
        PacedBlock block;
        QVERIFY(block.start());
        Rig &rig = block.rig;
        emulator::InstrumentCore &core = rig.emu.core;
        std::atomic<bool> &done = block.done;
        const bool &sent = block.sent;

        // The exit's off, answered late but within the time-out.
        emulator::Fault late{emulator::Fault::Delay, emulator::kOpWriteCommand, 0, 1, 300};
        late.record = 78;
        late.matchOffset = 42;
        late.matchValue = 0;
        core.injectFault(late);
        rig.device.makeWayForOff(true);
        QVERIFY(rig.device.switchOutputOff());
        QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 3000));
        QVERIFY(!sent);
        quint64 offSeq = 0;
        int packetsAfter = 0;
        for (const emulator::LogEntry &entry : core.log()) {
            if (entry.opcode == emulator::kOpWriteCommand && entry.data.size() > 42 && entry.data[0] == 78
                && entry.data[42] == 0) {
                offSeq = entry.seq;
                packetsAfter = 0;
            } else if (offSeq != 0 && entry.opcode == emulator::kOpWriteStream)
                ++packetsAfter;
        }
        QVERIFY(offSeq != 0);
        QCOMPARE(packetsAfter, 0);
    }

    // RF off (or the exit's Yes) while a list of 4000 points goes to an instrument that takes
    // each of its 500 records 4 ms late: the list gives way at its next record, the off
    // reaches the instrument at once, and nothing turns the output on after the act.
    void anOffGoesPastAListWrite_data()
    {
        QTest::addColumn<bool>("exit");
        QTest::newRow("RF off") << false;
        QTest::newRow("the exit's Yes") << true;
    }
    void anOffGoesPastAListWrite()
    {
        QFETCH(bool, exit);
        OffRig scene;
        Fault slow{Fault::Delay, emulator::kOpWriteCommand, 0, -1, 0};
        slow.record = kListSweepCommand;
        slow.lateMs = 4;
        scene.rig.emu.core.injectFault(slow);
        std::vector<double> f, l, d;
        for (const auto &p : listPoints(4000)) {
            f.push_back(p.frequency);
            l.push_back(p.level);
            d.push_back(p.dwell);
        }
        scene.runOlderAct([f, l, d](Vyrn::FancyDevice &device) {
            device.configureListSweep(f.data(), l.data(), d.data(), 4000, -1, nullptr);
        });
        // Some 300 ms into the list.
        QVERIFY(QTest::qWaitFor([&] { return scene.timed.count(kListSweepCommand) >= 60 || scene.olderDone; }, 30000));
        QVERIFY(!scene.olderDone);

        const qint64 act = scene.switchOff(exit);
        QVERIFY(scene.bothDone());
        const QString fault = scene.offWonFrom(act);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY(scene.timed.count(kListSweepCommand) < 500);
        // The list made way; nothing was refused.
        QCOMPARE(int(scene.olderFailure), int(Core::IDevice::CallFailure::MadeWay));
        QVERIFY(!scene.rig.emu.core.outputState().rf);
    }

    // An edit whose carrier record the instrument holds 1.5 s, and RF off meanwhile:
    // once the carrier is answered the edit gives way, no record of it turns the output on
    // again, and the off goes at once.
    void anOffWhileACarrierIsHeldTurnsNothingOn()
    {
        OffRig scene;
        Fault held{Fault::Delay, emulator::kOpWriteCommand, 0, 1, 0};
        held.record = kFixedCarrierCommand;
        held.lateMs = 1500;
        scene.rig.emu.core.injectFault(held);
        const int carriers = scene.timed.count(kFixedCarrierCommand);
        scene.runOlderAct([](Vyrn::FancyDevice &device) {
            device.configuration(profile(ModeContinuesWave, 1.5e9), nullptr, nullptr);
        });
        // The edit stopped the output; its carrier record reached the instrument, which holds it.
        QVERIFY(QTest::qWaitFor([&] { return scene.rig.emu.core.faultsPending() == 0 || scene.olderDone; }, 30000));
        QVERIFY(!scene.olderDone);
        QCOMPARE(scene.timed.count(kFixedCarrierCommand), carriers);

        const qint64 act = scene.switchOff(false);
        QVERIFY(scene.bothDone());
        // The carrier's answer: carried out as it was answered.
        qint64 answered = -1;
        for (const TimedRecords::Record &record : scene.timed.since(act))
            if (record.id == kFixedCarrierCommand && answered < 0)
                answered = record.ms;
        QVERIFY(answered >= 0);
        const QString fault = scene.offWonFrom(answered);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(int(scene.olderFailure), int(Core::IDevice::CallFailure::MadeWay));
        QVERIFY(!scene.rig.emu.core.outputState().rf);
    }

    // A configuration begun on another thread while a block of ten seconds goes to an
    // instrument that takes it at its pace: its records go between two packets of the block
    // (not after the block), and the block goes on after them, the stream untouched.
    void aConfigurationGoesBetweenTwoPacketsOfABlock()
    {
        PacedBlock block;
        QVERIFY(block.start());
        Rig &rig = block.rig;
        emulator::InstrumentCore &core = rig.emu.core;
        const std::atomic<bool> &done = block.done;

        const quint64 before = core.log().back().seq;
        {
            Core::IDevice::ConfigurationScope scope(&rig.device, 1);
            Core::IDevice::Profile level = profile(Vyrn::Ids::ModeStream, 1e9, -12);
            level.sampleRate = PacedBlock::kRate;
            level.triggerCount = -1;
            QString error;
            QVERIFY2(rig.device.configuration(level, nullptr, &error), qPrintable(error));
        }
        QVERIFY2(!done, "the configuration waited for the block's end");
        quint64 configured = 0;
        for (const emulator::LogEntry &entry : core.log())
            if (entry.seq > before && entry.opcode == emulator::kOpWriteCommand)
                configured = entry.seq;
        QVERIFY(configured != 0);
        const auto packetsAfter = [&] {
            const std::vector<emulator::LogEntry> log = core.log();
            return std::count_if(log.begin(), log.end(), [&](const emulator::LogEntry &entry) {
                return entry.seq > configured && entry.opcode == emulator::kOpWriteStream;
            });
        };
        QVERIFY2(QTest::qWaitFor([&] { return packetsAfter() >= 3; }, 20000), "the block did not go on");
    }

    // Stream writes that are never answered: the send times out with only its first
    // packet through, and says so; the link itself is still there. The instrument reads
    // as not responding from then on, and as responding once a send goes through again.
    void timedOutStreamSendFails()
    {
        OpenRig rig;
        QVERIFY(VyrnTest::streamAt(&rig.device, 1e7));
        auto iq = samples(100000, 6);
        QVERIFY(rig.device.downloadDataRealTime(iq.data(), 100000, 1e7));
        // A loaded machine may deliver the first block late: only the failed send is counted here.
        Core::DeviceRealTimeStatus status;
        rig.device.getRealTimeStatus(status);
        const quint32 before = status.underruns;
        rig.emu.core.injectFault({Fault::Drop, emulator::kOpWriteStream, 1, -1, 0});
        QVERIFY(!rig.device.downloadDataRealTime(iq.data(), 100000, 1e7));
        QVERIFY(rig.device.isOpen());
        rig.device.getRealTimeStatus(status);
        QVERIFY(status.connected);
        QVERIFY(!status.responding);
        QCOMPARE(status.underruns - before, 1u);
        rig.emu.core.clearFaults();
        QVERIFY(rig.device.downloadDataRealTime(iq.data(), 100000, 1e7));
        rig.device.getRealTimeStatus(status);
        QVERIFY(status.responding);
    }

    // Once no send flows to a streaming instrument that stopped answering, the poll asks it,
    // and finds it answering again with no further send.
    void thePollAsksAStreamingInstrumentThatStoppedAnswering()
    {
        OpenRig rig;
        QVERIFY(VyrnTest::streamAt(&rig.device, 1e7));
        auto iq = samples(100000, 6);
        QVERIFY(rig.device.downloadDataRealTime(iq.data(), 100000, 1e7));
        rig.emu.core.injectFault({Fault::Drop, emulator::kOpWriteStream, 1, -1, 0});
        QVERIFY(!rig.device.downloadDataRealTime(iq.data(), 100000, 1e7));
        rig.emu.core.clearFaults();
        rig.device.updateRealTimeStatus();
        Core::DeviceRealTimeStatus status;
        rig.device.getRealTimeStatus(status);
        QVERIFY(status.responding);
        QVERIFY(status.temperature > -100.0); // read now
    }

    // A block that reaches the instrument later than it could play the one before is a gap
    // in the output, whether the link or the host was late; one that comes while the
    // instrument still has samples is none.
    void aBlockThatComesLateIsAGap_data()
    {
        QTest::addColumn<uint>("pairs");
        QTest::addColumn<bool>("linkLate");
        QTest::addColumn<uint>("gaps");
        QTest::newRow("link late by more than the block plays") << 2000u << true << 1u;
        QTest::newRow("host late by more than the block plays") << 2000u << false << 1u;
        QTest::newRow("link late within the block's play time") << 2000000u << true << 0u;
    }
    void aBlockThatComesLateIsAGap()
    {
        QFETCH(uint, pairs);
        QFETCH(bool, linkLate);
        QFETCH(uint, gaps);
        constexpr int kLateMs = 600; // within the bus time-out, beyond the margin
        Rig rig;
        QVERIFY(rig.device.configureManualEthTarget("127.0.0.1", rig.emu.port, 5000));
        QVERIFY(rig.device.open(nullptr));
        QVERIFY(VyrnTest::streamAt(&rig.device, 1e6));
        auto iq = samples(pairs, 7);
        QVERIFY(rig.device.downloadDataRealTime(iq.data(), pairs, 1e6));
        // A loaded machine may deliver the first block late: only the second one is counted here.
        Core::DeviceRealTimeStatus status;
        rig.device.getRealTimeStatus(status);
        const quint32 before = status.underruns;
        if (linkLate)
            rig.emu.core.injectFault({Fault::Delay, emulator::kOpWriteStream, 0, 1, kLateMs});
        else
            QThread::msleep(kLateMs); // the host itself falls behind
        QVERIFY(rig.device.downloadDataRealTime(iq.data(), pairs, 1e6));
        rig.device.getRealTimeStatus(status);
        QCOMPARE(status.underruns - before, gaps);
        QVERIFY(status.responding);
    }

    void previewClampsToTheInstrument()
    {
        OpenRig rig;
        Core::TxCarrierPlanContext plan;
        plan.kind = Core::CarrierPlanKind::FScan;
        plan.startFrequency = 10;
        plan.stopFrequency = 7e9;
        plan.frequencyStep = -5e6;
        plan.dwellTime = std::nan("");
        Core::TxCommonSettings common;
        common.level = 50;
        QString error = "stale";
        QVERIFY(rig.device.previewCarrierPlan(&plan, &common, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(plan.startFrequency, 1e5);
        QCOMPARE(plan.stopFrequency, 6e9);
        QCOMPARE(plan.frequencyStep, 5e6);
        QCOMPARE(plan.dwellTime, 0.001);
        QCOMPARE(common.level, 20.0);

        plan.kind = Core::CarrierPlanKind::Fixed;
        QVERIFY(!rig.device.previewCarrierPlan(&plan, &common, &error));
        QCOMPARE(error, QString("Preview only supports FScan, LScan and MScan"));
    }

    void featureLists()
    {
        Rig rig;
        auto ids = [](const QList<const Core::IDevice::FeatureSpec *> &specs) {
            QStringList out;
            for (const auto *spec : specs)
                out << spec->text() + "=" + spec->id().toString() + (spec->enabled() ? "" : " (off)");
            return out;
        };
        QCOMPARE(ids(rig.device.rfPortSpecs()),
                 QStringList({"RFPort=Kestrava.Device.Common.RfPort.Standard",
                              "HPPort=Kestrava.Device.Common.RfPort.HighPower (off)"}));
        QCOMPARE(ids(rig.device.loModeSpecs()),
                 QStringList({"Auto=Kestrava.Device.VYRN.LoMode.Auto",
                              "Low PhaseNoise=Kestrava.Device.VYRN.LoMode.LowPhaseNoise",
                              "Low Spur=Kestrava.Device.VYRN.LoMode.LowSpur"}));
        QCOMPARE(ids(rig.device.refClockSourceSpecs()),
                 QStringList({"Internal CLK=Kestrava.Device.Common.ReferenceClockSource.Internal",
                              "External CLK=Kestrava.Device.Common.ReferenceClockSource.External"}));
        QCOMPARE(ids(rig.device.sysClockOutSpecs()),
                 QStringList({"Disable=Kestrava.Device.VYRN.SystemClockOut.Disable",
                              "Enable=Kestrava.Device.VYRN.SystemClockOut.Enable"}));
        // No GNSS lock before any poll: XPPS cannot trigger.
        QCOMPARE(ids(rig.device.triggerSourceSpecs()),
                 QStringList({"Bus=Kestrava.Device.Common.TriggerSource.Bus",
                              "External=Kestrava.Device.Common.TriggerSource.External",
                              "XPPS=Kestrava.Device.Common.TriggerSource.XPps (off)"}));
        QVERIFY(rig.device.modeSpecs().isEmpty());
        QVERIFY(rig.device.open(nullptr));
        QVERIFY(rig.device.rfPortSpecs().at(1)->enabled());
    }

    void settingsWithoutNeedlessCalls()
    {
        OpenRig rig;
        QVERIFY(rig.device.configureSystemClockOut(false)); // already off
        QVERIFY(rig.commandIds().empty());
        QVERIFY(rig.device.configureFanAutoThresholdCelsius(45.0f)); // automatic mode: sent
        QCOMPARE(rig.sentCount(kFanCommand), 1l);
        QVERIFY(rig.device.configureFanMode(Core::FanFixed1));
        QVERIFY(rig.device.configureFanAutoThresholdCelsius(50.0f)); // fixed mode: only kept
        QCOMPARE(rig.sentCount(kFanCommand), 2l);
        float threshold = 0;
        QVERIFY(rig.device.queryFanAutoThresholdCelsius(&threshold));
        QCOMPARE(threshold, 50.0f);

        Core::IDevice::ReferenceClockState clock;
        QVERIFY(rig.device.queryReferenceClock(&clock));
        QCOMPARE(clock.source, ReferenceClockSourceInternal);
    }

    // The clock output switched alone is what the instrument holds from then on: the
    // account keeps it, so a put-back restores that one, not the one configured before.
    void aClockOutSwitchedAloneIsHeld()
    {
        OpenRig rig;
        QString error;
        QVERIFY(rig.device.configuration(profile(ModeContinuesWave), nullptr, &error));
        QVERIFY(rig.device.outputAccount().settings.clockTaken);
        QVERIFY(!rig.device.outputAccount().settings.systemClockOut);
        QVERIFY(rig.device.configureSystemClockOut(true));
        QVERIFY(rig.device.outputAccount().settings.systemClockOut);
    }

    void gnssSettingsNotWhileStreaming()
    {
        OpenRig rig;
        Core::GnssSettings settings;
        QVERIFY(rig.device.queryGnssSettings(&settings));
        QVERIFY(VyrnTest::streamAt(&rig.device, 1e6));
        auto iq = samples(2000, 8);
        QVERIFY(rig.device.downloadDataRealTime(iq.data(), 2000, 1e6)); // the stream's sends flow
        QVERIFY(!rig.device.queryGnssSettings(&settings));
        QVERIFY(!rig.device.configureGnssSettings(settings));
    }

    void gpioLines_data()
    {
        QTest::addColumn<int>("hardwareVersion");
        QTest::addColumn<int>("line");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("line 3 of 4") << 0x0102 << 3 << true;
        QTest::newRow("line 4 of 4") << 0x0102 << 4 << false;
        QTest::newRow("line 7 of 8") << 0x6001 << 7 << true;
        QTest::newRow("no lines") << 0x0001 << 0 << false;
        QTest::newRow("negative line") << 0x6001 << -1 << false;
    }
    void gpioLines()
    {
        QFETCH(int, hardwareVersion);
        QFETCH(int, line);
        QFETCH(bool, accepted);
        Rig rig(132, quint16(hardwareVersion));
        QVERIFY(rig.device.open(nullptr));
        rig.emu.core.clearLog();
        QCOMPARE(rig.device.configureGpioState(line, true), accepted);
        QCOMPARE(rig.commandIds().size(), size_t(accepted ? 1 : 0));
        quint16 bits = 0;
        int lines = 0;
        QVERIFY(rig.device.queryGpioState(&bits, &lines));
        QCOMPARE(bits, quint16(accepted ? 1 << line : 0));
    }
};

QTEST_GUILESS_MAIN(tst_FancyDeviceOperations)
#include "tst_fancydeviceoperations.moc"
