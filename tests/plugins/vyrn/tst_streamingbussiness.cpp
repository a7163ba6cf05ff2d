#include "coreservicesfixture.h"
#include "signalwait.h"
#include "vyrnrig.h"

#include <vyrn/plugin/propertyregistration.h>
#include <vyrn/streaming/streamingbussiness.h>
#include <vyrn/streaming/streamingpanel.h>
#include <vyrn/streaming/streamingtempfiles.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <core/businesses/businessmanager.h>
#include <core/businesses/businessowner.h>
#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/txsessionservice.h>
#include <core/txpipeline/txapplytypes.h>
#include <wavfixtures/wavfixtures.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace Core;
using PropertySystem::PropertyManager;
// The business's worker thread ends each configuration.
using ConfigurationEnds = TestSupport::SignalRecorder<IDevice::Profile, QString>;

namespace {

QVector<qint16> ramp(int words, int seed)
{
    QVector<qint16> out(words);
    for (int i = 0; i < words; ++i)
        out[i] = qint16((i * 13 + seed * 977) % 30000 - 15000);
    return out;
}

PropertySystem::IProperty *streamingProperty(const char *name)
{
    return PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

// The start-up services, the streaming properties and the emulated instrument open as
// the current device. Its bus waits long for each packet: a time-out ends a stream, and a
// loaded machine must not pass for an instrument that stopped taking samples.
struct StreamingRig
{
    explicit StreamingRig(int busTimeoutMs = 5000)
    {
        const auto added = QObject::connect(PropertyManager::instance(), &PropertyManager::propertyAdded,
                                            [this](PropertySystem::IProperty *p) { names.append(p->name()); });
        Vyrn::Properties::registerMultitoneStreamingArb();
        QObject::disconnect(added);
        device = new TestDevice;
        QVERIFY(device->configureManualEthTarget("127.0.0.1", instrument.emu.port, busTimeoutMs));
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        QVERIFY(switchTo(device));
        DeviceManager::stopStatusUpdates();
        // The core mutes a device it has just switched to; that configuration must land
        // before a test streams, or it would end the test's stream part way.
        QTRY_VERIFY(Internal::TxSessionService::instance()->hasAppliedRequest());
    }
    ~StreamingRig()
    {
        services.reset();
        for (const QString &name : qAsConst(names))
            delete PropertyManager::instance()->getProperty(name).data();
    }

    EmulatedInstrument instrument;
    std::unique_ptr<CoreTest::CoreServicesFixture> services = std::make_unique<CoreTest::CoreServicesFixture>();
    QStringList names;
    TestDevice *device = nullptr;
};

// Counts the blocks the device says reached the instrument late (each an underrun), while
// one lives; other messages stay quiet.
class LateBlocks
{
public:
    LateBlocks()
    {
        count() = 0;
        QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false\n*.debug=false\ndefault.warning=true"));
        m_previous = qInstallMessageHandler(&LateBlocks::handle);
    }
    ~LateBlocks()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false\n*.debug=false"));
    }
    LateBlocks(const LateBlocks &) = delete;
    LateBlocks &operator=(const LateBlocks &) = delete;

    static std::atomic<int> &count()
    {
        static std::atomic<int> blocks{0};
        return blocks;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        if (text.startsWith(QLatin1String("Streaming: a block reached the instrument")))
            ++count();
    }
    QtMessageHandler m_previous = nullptr;
};

// Holds the thread that enters it until it is released (shared, as the thread may outlive
// the test's stack).
struct Hold
{
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<bool> entered{false};
    void enter()
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        released.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        released.notify_all();
    }
    bool isOpen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return open;
    }
};

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

} // namespace

class tst_StreamingBussiness : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString &name, const QVector<qint16> &words)
    {
        const QString path = m_dir.filePath(name);
        WavFixtures::writeFile(path, WavFixtures::plainIqWav(1000000, words));
        return path;
    }

    // A list just over one chunk, so blocks run on from the second file into the first.
    // A stop that waited for the rest of the (looping) file list would never return;
    // the bound only has to tell that apart from one block, even on a loaded machine.
    static constexpr qint64 kQuickStopMs = 2000;
    // Far past the bound within which the exit gives up on a worker stuck in a device
    // call (well under a second), even on a loaded machine.
    static constexpr qint64 kHeldPastTheExitBoundMs = 3000;

    QStringList twoFiles(QByteArray *list)
    {
        const QVector<qint16> a = ramp(2500000, 1), b = ramp(1500002, 2);
        *list = WavFixtures::littleEndianWords(a) + WavFixtures::littleEndianWords(b);
        return {write("a.wav", a), write("b.wav", b)};
    }

    // The stop returns at once; true once the worker has left the block it was sending.
    static bool stopStreaming(StreamingBussiness &business)
    {
        QSignalSpy finished(&business, &StreamingBussiness::stopFinished);
        business.setActive(false);
        return finished.count() == 1 || finished.wait(20000);
    }

    // Streaming as the TX session chooses it: RF and modulation on with this mode selected.
    void streamThroughTheSession(StreamingRig &rig, StreamingBussiness &business, QByteArray *list)
    {
        BusinessManager::registerBusiness(&business);
        rig.services->services()->start();
        Internal::TxSessionService::instance()->setSelectedBusiness(&business);
        streamingProperty("Streaming_FileList")->setValue(twoFiles(list));
        emit streamingProperty("Streaming_FileList")->editingFinished();
        CoreTest::userSets("RF", 1);
        CoreTest::userSets("Mod", 1);
        QTRY_VERIFY(business.isActive());
    }

    // A stream request as the session hands one, numbered anew: only under it does the
    // business configure the device and send samples.
    static void handStream(StreamingBussiness &business)
    {
        static quint64 number = 0;
        business.handBridgedApplyRequest(++number, TxApplyRequest());
    }

    static void startStreaming(StreamingBussiness &business, const QStringList &files)
    {
        streamingProperty("Streaming_FileList")->setValue(files);
        emit streamingProperty("Streaming_FileList")->editingFinished();
        handStream(business);
        business.setActive(true);
    }

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void twoFilesStreamInOrderRepeatedly()
    {
        StreamingRig rig;
        StreamingBussiness business;
        ConfigurationEnds configured(&business, &IBusiness::deviceConfigurationEnd);
        QByteArray list;
        rig.instrument.emu.core.setCaptureStream(true);
        startStreaming(business, twoFiles(&list));
        const qint64 blocks = 4;
        QTRY_VERIFY_WITH_TIMEOUT(rig.instrument.emu.core.streamedSampleBytes() >= quint64(blocks * 8000000), 20000);
        QVERIFY(stopStreaming(business));

        QCOMPARE(configured.count(), 1);
        QCOMPARE(std::get<1>(configured.values().front()), QString());
        QVERIFY(rig.instrument.clock.elapsed.count() >= 0);
        // Blocks of 8 MB, each whole but for the last, which the stop ends between its packets.
        const std::vector<uint8_t> captured = rig.instrument.emu.core.capturedStream();
        const auto sent = rig.instrument.emu.core.capturedStreamBlocks();
        QVERIFY(qint64(sent.size()) >= blocks);
        size_t received = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            QCOMPARE(sent[i].expected, size_t(8000000));
            QVERIFY2(i + 1 == sent.size() ? sent[i].received > 0 && sent[i].received <= sent[i].expected
                                          : sent[i].received == sent[i].expected,
                     qPrintable(QStringLiteral("block %1 of %2: %3 bytes").arg(i).arg(sent.size()).arg(sent[i].received)));
            received += sent[i].received;
        }
        QCOMPARE(captured.size(), received);
        QByteArray expected;
        while (expected.size() < int(captured.size()))
            expected += list;
        for (qint64 at = 0; at < qint64(captured.size()); at += 8000000) {
            const int length = int(qMin<qint64>(8000000, qint64(captured.size()) - at));
            const QByteArray got(reinterpret_cast<const char *>(captured.data()) + at, length);
            QVERIFY2(md5(got) == md5(expected.mid(int(at), length)),
                     qPrintable(QStringLiteral("block %1").arg(at / 8000000)));
        }
    }

    // Stop and destruction wait only for the block being sent.
    void stopAndDestructionDuringASendAreQuick()
    {
        StreamingRig rig;
        QByteArray list;
        const QStringList files = twoFiles(&list);
        for (bool destroy : {false, true}) {
            auto business = std::make_unique<StreamingBussiness>();
            startStreaming(*business, files);
            const quint64 before = rig.instrument.emu.core.streamedSampleBytes();
            QTRY_VERIFY_WITH_TIMEOUT(rig.instrument.emu.core.streamedSampleBytes() > before + 16000000, 20000);
            QElapsedTimer timer;
            timer.start();
            if (destroy)
                business.reset();
            else
                QVERIFY(stopStreaming(*business));
            QVERIFY2(timer.elapsed() < kQuickStopMs, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
            QTRY_VERIFY(rig.instrument.emu.server.idle()); // the block being sent has landed
            const quint64 after = rig.instrument.emu.core.streamedSampleBytes();
            business.reset(); // a stopped worker ends without sending
            QTRY_VERIFY(rig.instrument.emu.server.idle());
            QCOMPARE(rig.instrument.emu.core.streamedSampleBytes(), after); // nothing is sent after it
        }
    }

    // A stop while the instrument holds a block unanswered returns at once; it finishes
    // when the worker has left that call.
    void stopWhileTheInstrumentIsFrozenFinishesLater()
    {
        StreamingRig rig; // a stop that waited for the frozen call would take seconds
        StreamingBussiness business;
        QSignalSpy finished(&business, &StreamingBussiness::stopFinished);
        QByteArray list;
        startStreaming(business, twoFiles(&list));
        emulator::InstrumentCore &core = rig.instrument.emu.core;
        QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > 16000000, 20000);
        rig.instrument.emu.server.setFrozen(true);
        QTRY_VERIFY(!rig.instrument.emu.server.idle()); // a call waits at the instrument
        QElapsedTimer timer;
        timer.start();
        business.setActive(false);
        QVERIFY2(timer.elapsed() < kLoadSlackMs, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(20000));
        rig.instrument.emu.server.setFrozen(false);
    }

    // At exit the owner gives up on a worker held in a device call nothing cuts short (as
    // on USB): the business is left to that worker, not deleted, and when the call returns
    // the worker ends inside it.
    void aWorkerStuckAtExitKeepsItsBusiness()
    {
        StreamingRig rig;
        const auto hold = std::make_shared<Hold>();
        rig.device->beforeRealTimeDownload = [hold] { hold->enter(); };
        const auto releaseOnExit = qScopeGuard([hold] { hold->release(); });
        auto owner = std::make_unique<BusinessOwner>();
        QPointer<StreamingBussiness> business = owner->adopt(new StreamingBussiness);
        QPointer<QThread> worker = business->findChild<QThread *>(QStringLiteral("StreamingBussinessWorker"),
                                                                   Qt::FindDirectChildrenOnly);
        QVERIFY(worker);
        QByteArray list;
        startStreaming(*business, twoFiles(&list));
        QTRY_VERIFY_WITH_TIMEOUT(hold->entered.load(), 20000);

        owner->clear(); // the exit's wait for the worker runs out
        hold->release();
        QVERIFY(worker);
        QTRY_VERIFY(worker->isFinished());
        QVERIFY(business);
    }

    // Deleting the business waits for its worker however long that worker is not
    // scheduled, as long as it is in no device call: given up on, it would come back to
    // the deleted business. Held here past the exit's bound for a worker stuck in a call.
    void deletionWaitsForAWorkerInNoCallHoweverLateItRuns()
    {
        StreamingRig rig;
        const auto hold = std::make_shared<Hold>();
        auto business = std::make_unique<StreamingBussiness>();
        // Never started: the worker wakes only for the deletion's quit.
        business->setWakeHookForTesting([hold] { hold->enter(); });
        std::atomic<bool> deleted{false};
        std::thread releaser([&] {
            QElapsedTimer clock;
            clock.start();
            while (!deleted && clock.elapsed() < kHeldPastTheExitBoundMs)
                QThread::msleep(5);
            if (!deleted) // one given up on stays held: it must not reach a deleted business
                hold->release();
        });
        business.reset();
        deleted = true;
        releaser.join();
        QVERIFY(hold->entered);
        QVERIFY2(hold->isOpen(), "the deletion ended while its worker, in no call, was still held");
    }

    // A stop right behind a start, and a stop while no file plays, do not wait forever.
    void stopRightAfterStartAndWithoutFiles()
    {
        StreamingRig rig;
        QElapsedTimer timer;
        {
            StreamingBussiness business;
            for (int i = 0; i < 20; ++i) {
                business.setActive(true);
                business.setActive(false);
            }
        }
        {
            StreamingBussiness business;
            ConfigurationEnds configured(&business, &IBusiness::deviceConfigurationEnd);
            handStream(business);
            business.setActive(true); // an empty list: once configured, the worker waits for data
            QVERIFY(TestSupport::waitForSignals(configured, 1, TestSupport::kSetupWaitMs));
            QCOMPARE(std::get<1>(configured.values().front()), QString());
            timer.start();
            business.setActive(false);
            QVERIFY(timer.elapsed() < kQuickStopMs);
        }

        // A refused configuration leaves the worker waiting for the next one; a stop
        // then returns at once too. A business of its own, so that no configuration of
        // the cycles above ends in view of the spy.
        StreamingBussiness business;
        ConfigurationEnds ended(&business, &IBusiness::deviceConfigurationEnd);
        rig.instrument.emu.core.injectFault({Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 0x43});
        handStream(business);
        business.setActive(true);
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(!std::get<1>(ended.values().front()).isEmpty());
        timer.restart();
        business.setActive(false);
        QVERIFY(timer.elapsed() < kQuickStopMs);
        rig.instrument.emu.core.clearFaults();
    }

    // Started without a request the session handed, the business is no writer: its
    // configuration ends refused before any record, and no sample reaches the instrument;
    // handed one, the same business streams.
    void nothingReachesTheDeviceWithoutTheSessionsRequest()
    {
        StreamingRig rig;
        emulator::InstrumentCore &core = rig.instrument.emu.core;
        StreamingBussiness business;
        ConfigurationEnds ended(&business, &IBusiness::deviceConfigurationEnd);
        QByteArray list;
        streamingProperty("Streaming_FileList")->setValue(twoFiles(&list));
        emit streamingProperty("Streaming_FileList")->editingFinished();
        core.clearLog();
        const quint64 streamed = core.streamedSampleBytes();
        business.setActive(true);
        QVERIFY(TestSupport::waitForSignals(ended, 1, TestSupport::kSetupWaitMs));
        QVERIFY(!std::get<1>(ended.values().front()).isEmpty());
        QCOMPARE(core.commands().size(), size_t(0));
        QCOMPARE(core.streamedSampleBytes(), streamed);

        handStream(business);
        QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > streamed + 8000000, 20000);
        QVERIFY(stopStreaming(business));
    }

    // The device manager stops the active business before it deletes the current
    // device, and the stop returns only once the worker is out of its device call.
    void currentDeviceGoingAwayWhileStreaming()
    {
        StreamingRig rig;
        StreamingBussiness business;
        QByteArray list;
        streamThroughTheSession(rig, business, &list);
        QTRY_VERIFY_WITH_TIMEOUT(rig.instrument.emu.core.streamedSampleBytes() > 16000000, 20000);
        std::atomic<bool> destroyed{false};
        rig.device->onDestroyed = [&destroyed] { destroyed = true; };
        DeviceManager::unregisterDevice(rig.device);
        QTRY_VERIFY(destroyed.load());
        QTRY_VERIFY(rig.instrument.emu.server.idle()); // the last block has landed
        const quint64 after = rig.instrument.emu.core.streamedSampleBytes();
        QVERIFY(business.isActive()); // still the chosen mode; it starts again on the next device
        BusinessManager::unregisterBusiness(&business);
        QTRY_VERIFY(rig.instrument.emu.server.idle());
        QCOMPARE(rig.instrument.emu.core.streamedSampleBytes(), after); // nothing without a device
    }

    // A link lost under a stream is closed, and the instrument preset as far as the link
    // lets it, on the device I/O thread: the stream's worker, which found the loss in a
    // send, sends no command record itself.
    void aLinkLostWhileStreamingIsClosedOnTheDeviceIoThread()
    {
        StreamingRig rig;
        StreamingBussiness business;
        TestSupport::SignalRecorder<QString> errors(&business, &IBusiness::errorOccored);
        CommandThreads commands;
        QByteArray list;
        streamThroughTheSession(rig, business, &list);
        QTRY_VERIFY_WITH_TIMEOUT(rig.instrument.emu.core.streamedSampleBytes() > 8000000, 20000);
        std::atomic<bool> destroyed{false};
        rig.device->onDestroyed = [&destroyed] { destroyed = true; };
        const int beforeLoss = commands.count();
        rig.instrument.emu.core.injectFault({Fault::Cut, 0, 0, -1, 0});
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000); // the worker's send found it
        // As every page tells a loss under RF on: the instrument may still transmit.
        QCOMPARE(errors.values().front(),
                 QStringLiteral("Streaming stopped: the connection to the device was lost.\n\nThe connection to the "
                                "instrument was lost while its RF output was on: it may still transmit, and the program "
                                "cannot switch it off."));
        DeviceManager::startStatusUpdates(); // the poll takes up the loss
        QTRY_VERIFY_WITH_TIMEOUT(destroyed.load(), 20000);
        QVERIFY(commands.count() > beforeLoss); // the close's records, which the link no longer carried
        QVERIFY2(commands.offTheDeviceIoThread().isEmpty(),
                 qPrintable(commands.offTheDeviceIoThread().join(QStringLiteral(", "))));
        BusinessManager::unregisterBusiness(&business);
    }

    // Two carrier edits while streaming; the instrument answers the first one's carrier
    // late, after the second edit was handed, and refuses the second's. The session records
    // a request only by its own end: the first's late success is never taken for the
    // second, so the window never shows the refused carrier as applied.
    void aLateEndOfAnOlderEditIsNotTheNewerOnes()
    {
        constexpr double A = 1.6e9;
        constexpr double B = 2.1e9;
        StreamingRig rig;
        StreamingBussiness business;
        QByteArray list;
        streamThroughTheSession(rig, business, &list);
        auto *session = Internal::TxSessionService::instance();
        QTRY_VERIFY_WITH_TIMEOUT(rig.instrument.emu.core.streamedSampleBytes() > 8000000, 20000);
        QList<double> recorded;
        QObject::connect(session, &Internal::TxSessionService::appliedStateChanged, &business, [&] {
            if (session->hasAppliedRequest())
                recorded << session->appliedRequest().common.center;
        });

        Fault late{Fault::Delay, emulator::kOpWriteCommand, 0, 1, 1500};
        late.record = kFixedCarrierCommand;
        Fault refused{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        refused.record = kFixedCarrierCommand;
        rig.instrument.emu.core.injectFault(late);
        rig.instrument.emu.core.injectFault(refused);
        CoreTest::userSets("Center", A);
        // A's carrier has reached the instrument, its answer held: B is handed meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(rig.instrument.lastCarrier().first, A, 20000);
        CoreTest::userSets("Center", B);
        // B refused, and refused again when tried once more: every end has been taken.
        const auto triesOfB = [&rig] {
            int n = 0;
            for (const auto &record : Records(rig.instrument.emu.core, kFixedCarrierCommand))
                n += dorvik::LoadLe<double>(record.data() + 16) == B ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(triesOfB(), 2, 20000);
        QVERIFY2(!recorded.contains(B), "the refused edit was recorded as applied");
        BusinessManager::unregisterBusiness(&business);
    }

    // The stream ends on its own, as the user is told: the link is cut, the answering
    // instrument refuses the stream writes, or a listed file is cut short while it plays.
    void streamEndsWithAMessage_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("message");
        QTest::newRow("link cut") << "cut"
                                  << "Streaming stopped: the connection to the device was lost.\n\nThe connection to "
                                     "the instrument was lost while its RF output was on: it may still transmit, and "
                                     "the program cannot switch it off.";
        QTest::newRow("stream writes refused") << "refuse" << "Streaming stopped: the device did not accept the samples.";
        QTest::newRow("second file cut") << "truncate" << "Streaming stopped: the file %1 can no longer be read.";
    }
    void streamEndsWithAMessage()
    {
        QFETCH(QString, cause);
        QFETCH(QString, message);
        const bool drop = cause == "refuse";
        StreamingRig rig(5000);
        StreamingBussiness business;
        TestSupport::SignalRecorder<QString> errors(&business, &IBusiness::errorOccored);
        QSignalSpy enabled(business.controlPanel(), &Panel::enabledChanged);
        QByteArray list;
        const QStringList files = twoFiles(&list);
        if (drop) // from the first block on
            rig.instrument.emu.core.injectFault({Fault::FailStatus, emulator::kOpWriteStream, 0, -1, 67});
        startStreaming(business, files);
        business.controlPanel()->setBtnEnabledChecked(true);
        if (!drop)
            QTRY_VERIFY_WITH_TIMEOUT(rig.instrument.emu.core.streamedSampleBytes() > 16000000, 20000);
        if (cause == "cut") {
            rig.instrument.emu.core.injectFault({Fault::Cut, 0, 0, -1, 0});
        } else if (!drop) {
            QFile second(files.at(1));
            QVERIFY(second.resize(second.size() / 2));
            message = message.arg(QDir::toNativeSeparators(files.at(1)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
        // The worker has left its sending loop; a block the bus gave up on may still be
        // landing in the instrument.
        QTRY_VERIFY(rig.instrument.emu.server.idle());
        const quint64 after = rig.instrument.emu.core.streamedSampleBytes();
        QCOMPARE(errors.values().front(), message);
        QTRY_VERIFY(!business.generator()->isEnabled());
        QCOMPARE(enabled.count(), 1);
        QCOMPARE(enabled.first().at(0).toBool(), false);
        QVERIFY(!business.controlPanel()->isBtnEnabledChecked());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(stopStreaming(business));
        QVERIFY(timer.elapsed() < kQuickStopMs);
        QTRY_VERIFY(rig.instrument.emu.server.idle());
        QCOMPARE(rig.instrument.emu.core.streamedSampleBytes(), after); // nothing more was sent
        QCOMPARE(errors.count(), 1);
    }

    // A block the instrument did not take is an underrun: counted in the device's status,
    // and the stream goes on without a message over one or two refused in a row; the third
    // refused in a row ends it. Blocks not answered in time (a hang) never end it.
    void undeliveredBlocksAreUnderrunsUntilThreeInARow_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("dropped");
        QTest::addColumn<bool>("ends");
        QTest::newRow("one refused") << int(Fault::FailStatus) << 1 << false;
        QTest::newRow("two refused") << int(Fault::FailStatus) << 2 << false;
        QTest::newRow("three refused") << int(Fault::FailStatus) << 3 << true;
        QTest::newRow("three not answered") << int(Fault::Drop) << 3 << false;
    }
    void undeliveredBlocksAreUnderrunsUntilThreeInARow()
    {
        QFETCH(int, kind);
        QFETCH(int, dropped);
        QFETCH(bool, ends);
        const LateBlocks late;
        StreamingRig rig(2000);
        StreamingBussiness business;
        TestSupport::SignalRecorder<QString> errors(&business, &IBusiness::errorOccored);
        QByteArray list;
        startStreaming(business, twoFiles(&list));
        business.controlPanel()->setBtnEnabledChecked(true);
        emulator::InstrumentCore &core = rig.instrument.emu.core;
        QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > 16000000, 20000);
        core.injectFault({Fault::Kind(kind), emulator::kOpWriteStream, 0, dropped, 67});
        const auto underruns = [&rig] {
            DeviceRealTimeStatus status;
            rig.device->getRealTimeStatus(status);
            return status.underruns;
        };
        // A block that a loaded machine sends late is an underrun too, and says so: the
        // count is the dropped blocks and the late ones, no more.
        const auto counted = [&] { return uint(dropped) + uint(LateBlocks::count()); };
        QTRY_VERIFY_WITH_TIMEOUT(underruns() >= uint(dropped), 30000);
        QTRY_COMPARE(underruns(), counted());
        if (ends) {
            QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
            QCOMPARE(errors.values().front(),
                     QStringLiteral("Streaming stopped: the device did not accept the samples."));
        } else {
            const quint64 after = core.streamedSampleBytes();
            QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > after + 8000000, 20000);
            QTRY_COMPARE(underruns(), counted());
            QCOMPARE(errors.count(), 0);
            QVERIFY(business.generator()->isEnabled());
            QVERIFY(business.controlPanel()->isBtnEnabledChecked());
        }
        business.setActive(false);
    }

    // The worker arms the stream under the overlay sweep of the bridged carrier plan.
    void carrierPlanPicksTheOverlaySweep_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("configured");
        QTest::newRow("fixed: no sweep") << int(CarrierPlanKind::Fixed) << 0 << 0 << true;
        QTest::newRow("frequency sweep") << int(CarrierPlanKind::FScan) << 0 << 75 << true;
        QTest::newRow("level sweep") << int(CarrierPlanKind::LScan) << 0 << 76 << true;
        QTest::newRow("list sweep") << int(CarrierPlanKind::MScan) << 3 << int(kListSweepCommand) << true;
        QTest::newRow("empty list still asks the device") << int(CarrierPlanKind::MScan) << 0 << 0 << false;
    }
    void carrierPlanPicksTheOverlaySweep()
    {
        QFETCH(int, kind);
        QFETCH(int, points);
        QFETCH(int, command);
        QFETCH(bool, configured);
        StreamingRig rig;
        StreamingBussiness business;
        ConfigurationEnds ended(&business, &IBusiness::deviceConfigurationEnd);
        TxApplyRequest request;
        request.carrier.kind = CarrierPlanKind(kind);
        request.carrier.startFrequency = 1e9;
        request.carrier.stopFrequency = 1.1e9;
        request.carrier.frequencyStep = 1e7;
        request.carrier.startLevel = -30;
        request.carrier.stopLevel = -20;
        request.carrier.levelStep = 1;
        request.carrier.dwellTime = 0.01;
        for (int i = 0; i < points; ++i)
            request.carrier.points.append({1e9 + i * 1e6, -20, 0.01});
        business.handBridgedApplyRequest(1, request);
        rig.instrument.emu.core.clearLog();
        business.setActive(true);
        QTRY_COMPARE(ended.count(), 1);
        business.setActive(false);
        QCOMPARE(std::get<1>(ended.values().front()).isEmpty(), configured);
        const auto ids = [&rig] {
            std::vector<int> out;
            for (const auto &record : rig.instrument.emu.core.commands())
                out.push_back(record[0]);
            return out;
        }();
        const auto has = [&ids](int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
        QVERIFY(has(kRealtimeStreamCommand));
        for (int sweep : {75, 76, int(kListSweepCommand)})
            QCOMPARE(has(sweep), sweep == command);
    }

    // Only regular files inside the temporary waveform folder go, whatever path the
    // request names.
    void temporaryFilesOnlyInsideTheFolderAreDeleted()
    {
        QTemporaryDir temp;
        const bool hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
        const QByteArray previous = qgetenv("TMPDIR");
        const auto restoreTmpdir = qScopeGuard([&] {
            if (hadTmpdir)
                qputenv("TMPDIR", previous);
            else
                qunsetenv("TMPDIR");
        });
        qputenv("TMPDIR", temp.path().toLocal8Bit());
        StreamingRig rig;
        StreamingBussiness business;
        const QString root = VYRN::StreamingTempFiles::folder();
        QCOMPARE(root, QDir::cleanPath(temp.path() + "/kestrava_waveforms"));
        QDir(temp.path()).mkpath("kestrava_waveforms/sub");
        QDir(temp.path()).mkpath("kestrava_waveforms_other");
        const auto touch = [](const QString &path) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            return path;
        };
        const QString owned = touch(root + "/a.wav");
        const QString nested = touch(root + "/sub/b.wav");
        const QString sibling = touch(temp.path() + "/kestrava_waveforms_other/c.wav");
        const QString outside = touch(temp.path() + "/outside.wav");
        const QString link = root + "/link.wav";
        QVERIFY(QFile::link(outside, link));
        const QString climbing = root + "/../outside.wav";

        QVERIFY(VYRN::StreamingTempFiles::isTemporary(nested));
        QVERIFY(!VYRN::StreamingTempFiles::isTemporary(sibling));
        business.onRequestDeleteTempFiles({owned, nested, sibling, outside, link, climbing, root + "/sub"});
        business.onFilesReleased();
        QVERIFY(!QFile::exists(owned));
        QVERIFY(!QFile::exists(nested));
        for (const QString &kept : {sibling, outside, link, root + "/sub"})
            QVERIFY2(QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(), qPrintable(kept));
        QVERIFY(business.pendingTemporaryFiles().isEmpty());
    }

    void remoteFieldEdits_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("scale clamped") << "IQScale" << QJsonValue(150) << true << QVariant(100.0);
        QTest::newRow("scale as text") << "IQScale" << QJsonValue("50") << false << QVariant(100.0);
        QTest::newRow("rate clamped") << "SampleRate" << QJsonValue(1e9) << true << QVariant(62.5e6);
        QTest::newRow("key case") << "samplerate" << QJsonValue(1e6) << false << QVariant();
        QTest::newRow("list not an array") << "FileList" << QJsonValue("a.wav") << false << QVariant();
    }
    void remoteFieldEdits()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, accepted);
        QFETCH(QVariant, stored);
        StreamingRig rig;
        StreamingBussiness business;
        QString error = "stale";
        QCOMPARE(business.applyRemoteEditorAction("set-field", QJsonObject{{"key", key}, {"value", value}}, &error),
                 accepted);
        QCOMPARE(error, accepted ? QString() : QString("Unknown or invalid Streaming field: %1").arg(key));
        if (stored.isValid())
            QCOMPARE(business.getProfile().value(key), stored);
    }

    void remoteFileListAndProfiles()
    {
        StreamingRig rig;
        StreamingBussiness business;
        const QString a = write("x.wav", ramp(100, 3)), b = write("y.wav", ramp(100, 4));
        QVERIFY(business.applyRemoteEditorAction(
                "set-field", QJsonObject{{"key", "FileList"}, {"value", QJsonArray{a, "", 7, b}}}, nullptr));
        QCOMPARE(business.generator()->fileList(), QStringList({a, b}));
        QCOMPARE(static_cast<StreamingPanel *>(business.controlPanel())->totalSamples(), quint64(100));

        business.generator()->setEnabled(true);
        business.setProfile({{"IQScale", 30.0}});
        QCOMPARE(business.generator()->fileList(), QStringList());
        QCOMPARE(business.generator()->iqScale(), 30.0);
        QCOMPARE(business.generator()->sampleRate(), 50e6);
        QVERIFY(!business.generator()->isEnabled());
        QCOMPARE(streamingProperty("Streaming_IQScale")->value().toDouble(), 30.0);
    }

    void playbackPosition_data()
    {
        QTest::addColumn<quint64>("total");
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("elapsedUs");
        QTest::addColumn<double>("position");
        QTest::newRow("list within a second") << quint64(5000000) << 5e6 << qint64(2500000) << 100.0;
        QTest::newRow("three seconds in") << quint64(10000000) << 5e6 << qint64(3000000) << 50.0;
        QTest::newRow("clock went back") << quint64(10000000) << 5e6 << qint64(-5) << 0.0;
        QTest::newRow("no rate") << quint64(10) << 0.0 << qint64(1000) << 0.0;
    }
    void playbackPosition()
    {
        QFETCH(quint64, total);
        QFETCH(double, rate);
        QFETCH(qint64, elapsedUs);
        QFETCH(double, position);
        QCOMPARE(VYRN::streamingPlaybackPosition(total, rate, 1000000000, 1000000000 + elapsedUs), position);
    }
};

QTEST_MAIN(tst_StreamingBussiness)
#include "tst_streamingbussiness.moc"
