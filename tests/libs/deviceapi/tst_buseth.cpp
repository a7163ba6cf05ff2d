#include "emulatorfixture.h"

#include <deviceapi/bus_eth.h>
#include <deviceapi/command_record.h>

#include <QElapsedTimer>
#include <QTest>

#include <cerrno>
#include <thread>

using namespace dorvik;
using emulator::Fault;


namespace {

std::vector<uint8_t> Reply(uint8_t seed)
{
    std::vector<uint8_t> reply(kQueryReplySize);
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i] = uint8_t(seed + i);
    return reply;
}

int32_t Transact(abus &bus, uint8_t id, uint8_t *reply)
{
    command_record query(id);
    SealRecord(query);
    int32_t length = kRecordSize;
    int32_t replyLength = kQueryReplySize;
    return bus.transact(query.bytes, &length, reply, &replyLength, kQueryTimeoutMs);
}

size_t Count(const std::vector<emulator::LogEntry> &log, uint32_t opcode)
{
    return size_t(std::count_if(log.begin(), log.end(), [opcode](const auto &e) { return e.opcode == opcode; }));
}

} // namespace

class tst_BusEth : public QObject
{
    Q_OBJECT
private slots:
    void openSendsHandshakeAndTakesBusFields();
    void nonFinalBlocksAreQueuedBeforeTheReply();
    void refusedConnectTriesFiveTimes();
    void anInstrumentThatIsOffKeepsItsPort();
    void faultsGiveErrorsWithoutHanging_data();
    void faultsGiveErrorsWithoutHanging();
    void aLateReplyOfTheMarkersSizeIsNotTakenForItsAnswer();
    void aSpellOfUnansweredCallsEndsOnTheSameConnection_data();
    void aSpellOfUnansweredCallsEndsOnTheSameConnection();
    void lostLinkIsReportedAsDisconnected();
    void anInstrumentThatWentAwayIsLostThoughItIsBack_data();
    void anInstrumentThatWentAwayIsLostThoughItIsBack();
    void queryRetries_data();
    void queryRetries();
    void aTimedOutQueryIsNotRetried();
    void tableReadAssemblesBlocks();
    void oversizedRepliesAreRefused();
    void largeWritesArriveWhole();
    void busImageNoLongerThanAnIdentityIsNeverSent();
    void identityRecordReplacesOnlyWhatArrives();
    void closeSendsCloseAndEndsTheLink();
    void theOutputOffGoesPastUnansweredCalls_data();
    void theOutputOffGoesPastUnansweredCalls();
    void anOffSentAsideIsAnsweredOnceTheInstrumentRunsAgain_data();
    void anOffSentAsideIsAnsweredOnceTheInstrumentRunsAgain();
    void anAnsweringCheckWaitsItsOwnWhile();
    void emulatorLogKeepsTheNewestCalls();
    void pcieStubAndUnknownKinds();
};

void tst_BusEth::openSendsHandshakeAndTakesBusFields()
{
    EmulatorFixture emu;
    emulator::OpenInfo info;
    info.linkRate = 937;
    info.busFirmware = 0x020304;
    info.timeouts = {1500, 2500, 3500};
    info.identity[30] = 'S';
    info.release = 0x0210;
    emu.core.setOpenInfo(info);
    QCOMPARE(emu.connect(), 0);

    const auto log = emu.core.log();
    QVERIFY(log.size() >= 2);
    QCOMPARE(log[0].opcode, uint32_t(emulator::kOpHandshake));
    QCOMPARE(log[0].data.size(), kEthHandshakeSize);
    QVERIFY(std::memcmp(log[0].data.data(), &emu.settings, sizeof emu.settings) == 0);
    QCOMPARE(LoadLe<uint32_t>(log[0].data.data() + 28), 0u);
    QCOMPARE(log[1].opcode, uint32_t(emulator::kOpOpen));

    const abus &bus = *emu.device.bus;
    QCOMPARE(bus.link_rate, 937u);
    QCOMPARE(bus.bus_firmware_version, 0x020304u);
    QCOMPARE(bus.current_timeout, 1500);
    QCOMPARE(bus.third_timeout, 3500);
    QCOMPARE(bus.identity[30], uint8_t('S'));
    QCOMPARE(bus.device_release, uint16_t(0x0210));
}

void tst_BusEth::nonFinalBlocksAreQueuedBeforeTheReply()
{
    EmulatorFixture emu;
    emu.core.injectFault({Fault::NonFinalBlocks, emulator::kOpOpen, 0, 1, 2});
    QCOMPARE(emu.connect(), 0);
    auto &bus = static_cast<bus_eth &>(*emu.device.bus);
    QCOMPARE(bus.replies().queued().size(), size_t(2));
    QCOMPARE(bus.link_rate, emulator::OpenInfo().linkRate);
}

void tst_BusEth::refusedConnectTriesFiveTimes()
{
    EmulatorFixture emu(250);
    emu.server.setRefusing(true);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(emu.connect(), ECONNREFUSED);
    // Each failed attempt lasts its fifth of the time-out.
    QVERIFY2(clock.elapsed() >= 240, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(clock.elapsed() < 2000);
    // An unconnected bus fails every call without traffic.
    uint8_t reply[kQueryReplySize];
    QCOMPARE(Transact(*emu.device.bus, 149, reply), int32_t(kBusTimeout));
    QCOMPARE(emu.server.connectionsAccepted(), 0);
}

// Tests share one network: a port freed while an instrument is off could be taken by
// another test's emulator, whose answers would then reach this test's bus.
void tst_BusEth::anInstrumentThatIsOffKeepsItsPort()
{
    EmulatorFixture emu(250);
    emu.server.setRefusing(true);
    emulator::InstrumentCore otherCore;
    emulator::TcpServer other(otherCore);
    QCOMPARE(other.start(emu.port), uint16_t(0));
    QCOMPARE(emu.connect(), ECONNREFUSED);

    emu.server.stop();
    QCOMPARE(other.start(emu.port), uint16_t(0));
    QCOMPARE(emu.server.start(emu.port), emu.port);
    QCOMPARE(emu.connect(), 0);
    QCOMPARE(emu.server.connectionsAccepted(), 1);
}

void tst_BusEth::faultsGiveErrorsWithoutHanging_data()
{
    QTest::addColumn<Fault::Kind>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<uint>("opcode");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("linkSurvives");
    const uint transact = emulator::kOpTransact;
    const uint command = emulator::kOpWriteCommand;
    // Late and too late by far more than a loaded machine delays a wake-up.
    QTest::newRow("late reply") << Fault::Delay << 2000 << transact << int(kBusTimeout) << true;
    QTest::newRow("dropped reply") << Fault::Drop << 0 << transact << int(kBusTimeout) << true;
    QTest::newRow("dropped command reply") << Fault::Drop << 0 << command << int(kBusTimeout) << true;
    QTest::newRow("cut") << Fault::Cut << 0 << transact << int(DORVIK_BUS_DISCONNECTED) << false;
    QTest::newRow("corrupt query") << Fault::CorruptCrc << 0 << transact << int(emulator::kStatusBadCrc) << true;
    QTest::newRow("corrupt command") << Fault::CorruptCrc << 0 << command << int(emulator::kStatusBadCrc) << true;
    QTest::newRow("reply too long") << Fault::WrongLength << 0 << transact << int(kBusBadReply) << true;
    QTest::newRow("reply without status") << Fault::WrongLength << 0 << command << int(kBusBadReply) << true;
    QTest::newRow("failure status") << Fault::FailStatus << 77 << transact << 77 << true;
    // A reply in two parts: the time-out bounds the whole reply, not each receive.
    QTest::newRow("reply in two parts in time") << Fault::Split << 50 << transact << 0 << true;
    QTest::newRow("reply in two parts too late") << Fault::Split << 2000 << transact << int(kBusTimeout) << true;
}

void tst_BusEth::faultsGiveErrorsWithoutHanging()
{
    QFETCH(Fault::Kind, kind);
    QFETCH(int, value);
    QFETCH(uint, opcode);
    QFETCH(int, status);
    QFETCH(bool, linkSurvives);

    EmulatorFixture emu(500);
    emu.core.setQueryReply(149, Reply(1));
    emu.core.setQueryReply(150, Reply(2));
    QCOMPARE(emu.connect(), 0);
    abus &bus = *emu.device.bus;
    emu.core.injectFault({kind, opcode, 0, 1, value});

    QElapsedTimer clock;
    clock.start();
    uint8_t reply[kQueryReplySize] = {};
    if (opcode == emulator::kOpTransact) {
        QCOMPARE(Transact(bus, 149, reply), status);
    } else {
        command_record record(74);
        SealRecord(record);
        int32_t length = kRecordSize;
        QCOMPARE(bus.write_command(record.bytes, &length), status);
    }
    QVERIFY2(clock.elapsed() < 500 + kLoadSlackMs, qPrintable(QString::number(clock.elapsed())));

    // The next call gets its own answer, never the late one of the failed call; while
    // that one is still due, calls time out on the same connection.
    std::memset(reply, 0, sizeof reply);
    int32_t next = Transact(bus, 150, reply);
    for (int call = 0; linkSurvives && next == kBusTimeout && call < 10; ++call)
        next = Transact(bus, 150, reply);
    if (linkSurvives) {
        // Nothing of the reply came: the link is kept, not rebuilt.
        if (status == kBusTimeout && kind != Fault::Split)
            QCOMPARE(emu.server.connectionsAccepted(), 1);
        QCOMPARE(next, 0);
        QVERIFY(std::memcmp(reply, Reply(2).data(), kQueryReplySize) == 0);
    } else {
        QCOMPARE(next, int32_t(DORVIK_BUS_DISCONNECTED));
    }
}

void tst_BusEth::aLateReplyOfTheMarkersSizeIsNotTakenForItsAnswer()
{
    // The reply comes this long after the 300 ms time-out: a process held back for less
    // still sees the call time out before the reply is there.
    constexpr int kLateByMs = 2 * kLoadSlackMs;
    EmulatorFixture emu(300);
    emu.core.setQueryReply(149, Reply(1));
    emu.core.setQueryReply(150, Reply(2));
    QCOMPARE(emu.connect(), 0);
    abus &bus = *emu.device.bus;
    emu.core.injectFault({Fault::Delay, emulator::kOpTransact, 0, 1, 300 + kLateByMs});

    // Eight reply bytes: after its status the late reply is as long as the marker's answer.
    command_record query(149);
    SealRecord(query);
    int32_t length = kRecordSize;
    uint8_t shortReply[8] = {};
    int32_t replyLength = sizeof shortReply;
    QCOMPARE(bus.transact(query.bytes, &length, shortReply, &replyLength, kQueryTimeoutMs), int32_t(kBusTimeout));

    // Calls time out while the late reply is due; once it has come (however late this
    // process runs), the next gets its own answer.
    uint8_t reply[kQueryReplySize] = {};
    QElapsedTimer clock;
    clock.start();
    int32_t next = Transact(bus, 150, reply);
    while (next == kBusTimeout && clock.elapsed() < 300 + kLateByMs + kSetupTimeoutMs)
        next = Transact(bus, 150, reply);
    QCOMPARE(next, 0);
    QVERIFY(std::memcmp(reply, Reply(2).data(), kQueryReplySize) == 0);
    // And the one after it too: nothing is left one answer behind.
    std::memset(reply, 0, sizeof reply);
    QCOMPARE(Transact(bus, 149, reply), 0);
    QVERIFY(std::memcmp(reply, Reply(1).data(), kQueryReplySize) == 0);
    QCOMPARE(emu.server.connectionsAccepted(), 1);
}

void tst_BusEth::aSpellOfUnansweredCallsEndsOnTheSameConnection_data()
{
    QTest::addColumn<bool>("frozen"); // else each call is carried out and its answer dropped
    QTest::newRow("answers dropped") << false;
    QTest::newRow("frozen, answered late") << true;
}

// Calls go unanswered for a spell: each times out on the same connection; once the
// instrument answers again, the next calls get their own answers, none one behind.
void tst_BusEth::aSpellOfUnansweredCallsEndsOnTheSameConnection()
{
    QFETCH(bool, frozen);
    EmulatorFixture emu(300);
    emu.core.setQueryReply(149, Reply(1));
    emu.core.setQueryReply(150, Reply(2));
    QCOMPARE(emu.connect(), 0);
    abus &bus = *emu.device.bus;
    if (frozen)
        emu.server.setFrozen(true);
    else
        emu.core.injectFault({Fault::Drop, 0, 0, -1, 0});
    uint8_t reply[kQueryReplySize] = {};
    for (int call = 0; call < 5; ++call)
        QCOMPARE(Transact(bus, 149, reply), int32_t(kBusTimeout));
    if (frozen)
        emu.server.setFrozen(false);
    else
        emu.core.clearFaults();

    std::memset(reply, 0, sizeof reply);
    int32_t next = Transact(bus, 150, reply);
    for (int call = 0; next == kBusTimeout && call < 3; ++call)
        next = Transact(bus, 150, reply);
    QCOMPARE(next, 0);
    QVERIFY(std::memcmp(reply, Reply(2).data(), kQueryReplySize) == 0);
    for (int call = 0; call < 3; ++call) {
        std::memset(reply, 0, sizeof reply);
        QCOMPARE(Transact(bus, uint8_t(149 + call % 2), reply), 0);
        QVERIFY(std::memcmp(reply, Reply(1 + call % 2).data(), kQueryReplySize) == 0);
    }
    QCOMPARE(emu.server.connectionsAccepted(), 1);
}

void tst_BusEth::lostLinkIsReportedAsDisconnected()
{
    EmulatorFixture emu(5000);
    QCOMPARE(emu.connect(), 0);
    emu.server.stop();
    uint8_t reply[kQueryReplySize];
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(DeviceQuery(&emu.device, 149, reply), int(DORVIK_BUS_DISCONNECTED));
    command_record record(18);
    QCOMPARE(DeviceSendCommand(&emu.device, record), int(DORVIK_BUS_DISCONNECTED));
    // Less than one time-out: neither call waited for an answer.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void tst_BusEth::anInstrumentThatWentAwayIsLostThoughItIsBack_data()
{
    QTest::addColumn<bool>("hang");       // the call before timed out
    QTest::addColumn<Fault::Kind>("kind"); // how it timed out
    QTest::addColumn<bool>("closed");     // the instrument closed the link (else it only stopped listening)
    QTest::addColumn<int>("backAfterMs"); // after the next call began; -1: before it
    // Part of the reply came: the next call reconnects instead of waiting for the rest.
    QTest::newRow("no hang, closed, back") << false << Fault::Delay << true << -1;
    QTest::newRow("reply cut short, closed, back") << true << Fault::Split << true << -1;
    QTest::newRow("reply dropped, closed, back") << true << Fault::Drop << true << -1;
    // Gone without a word (power cut), back while the reconnect would still try.
    QTest::newRow("reply cut short, refused, back 0.3 s later") << true << Fault::Split << false << 300;
}

// The link of an instrument that went away is lost however soon it is back: the call
// reports the link gone, and nothing reconnects to the returned instrument behind the
// caller's back, then or later.
void tst_BusEth::anInstrumentThatWentAwayIsLostThoughItIsBack()
{
    QFETCH(bool, hang);
    QFETCH(Fault::Kind, kind);
    QFETCH(bool, closed);
    QFETCH(int, backAfterMs);

    // Connect attempts of 400 ms each: a return 0.3 s after the first falls within the next.
    EmulatorFixture emu(2000);
    emu.core.setQueryReply(149, Reply(1));
    QCOMPARE(emu.connect(), 0);
    abus &bus = *emu.device.bus;
    uint8_t reply[kQueryReplySize] = {};
    if (hang) {
        emu.core.injectFault({kind, emulator::kOpTransact, 0, 1, 60000});
        QCOMPARE(Transact(bus, 149, reply), int32_t(kBusTimeout));
    }

    if (closed) {
        emu.server.stop();
        if (backAfterMs < 0)
            QCOMPARE(emu.server.start(emu.port), emu.port);
    } else {
        emu.server.setRefusing(true);
    }
    std::thread back;
    if (backAfterMs >= 0) {
        back = std::thread([&emu, backAfterMs, closed] {
            std::this_thread::sleep_for(std::chrono::milliseconds(backAfterMs));
            if (closed)
                emu.server.start(emu.port);
            else
                emu.server.setRefusing(false);
        });
    }
    const int32_t status = Transact(bus, 149, reply);
    if (back.joinable())
        back.join();
    QCOMPARE(status, int32_t(DORVIK_BUS_DISCONNECTED));
    // The instrument is there now, and still the link stays lost.
    QCOMPARE(Transact(bus, 149, reply), int32_t(DORVIK_BUS_DISCONNECTED));
    QCOMPARE(emu.server.connectionsAccepted(), 1);
}

void tst_BusEth::queryRetries_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("status");
    QTest::newRow("four failures") << 4 << 0;
    QTest::newRow("five failures") << 5 << int(DORVIK_QUERY_FAILED);
}

void tst_BusEth::queryRetries()
{
    QFETCH(int, failures);
    QFETCH(int, status);
    EmulatorFixture emu;
    std::vector<uint8_t> temperature(kQueryReplySize);
    StoreLe<int16_t>(temperature.data(), 4250);
    emu.core.setQueryReply(149, temperature);
    QCOMPARE(emu.connect(), 0);
    emu.core.injectFault({Fault::FailStatus, emulator::kOpTransact, 0, failures, 5});

    uint8_t reply[kQueryReplySize];
    QCOMPARE(DeviceQuery(&emu.device, 149, reply), status);
    QCOMPARE(Count(emu.core.log(), emulator::kOpTransact), size_t(std::min(failures + 1, kQueryTries)));
    if (status == 0)
        QCOMPARE(emu.device.readings.temperature, 42.5);
}

// A query whose reply does not come in time is not tried again, and the link is not
// rebuilt: the next query waits on the same connection and gets its own answer.
void tst_BusEth::aTimedOutQueryIsNotRetried()
{
    EmulatorFixture emu(150);
    std::vector<uint8_t> temperature(kQueryReplySize);
    StoreLe<int16_t>(temperature.data(), 4250);
    emu.core.setQueryReply(149, temperature);
    QCOMPARE(emu.connect(), 0);
    emu.core.clearLog();
    emu.core.injectFault({Fault::Drop, emulator::kOpTransact, 0, 1, 0});

    uint8_t reply[kQueryReplySize];
    QCOMPARE(DeviceQuery(&emu.device, 149, reply), int(DORVIK_BUS_NO_ANSWER));
    QCOMPARE(Count(emu.core.log(), emulator::kOpTransact), size_t(1));
    QCOMPARE(DeviceQuery(&emu.device, 149, reply), 0);
    QCOMPARE(emu.device.readings.temperature, 42.5);
    QCOMPARE(emu.server.connectionsAccepted(), 1);
}

void tst_BusEth::tableReadAssemblesBlocks()
{
    EmulatorFixture emu;
    std::vector<uint8_t> table(600);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = uint8_t(i * 7);
    emu.core.setTable(3, 9, table);
    QCOMPARE(emu.connect(), 0);
    // The first block read fails once; its retry asks for the same block.
    emu.core.injectFault({Fault::WrongLength, emulator::kOpReadReply, 0, 1, 0});

    std::vector<uint8_t> out;
    QCOMPARE(DeviceReadTable(&emu.device, 3, 9, out), 0);
    QCOMPARE(out, table);
    QCOMPARE(Count(emu.core.log(), emulator::kOpReadReply), size_t(4));

    emu.core.injectFault({Fault::FailStatus, emulator::kOpReadReply, 1, 5, 3});
    QCOMPARE(DeviceReadTable(&emu.device, 3, 9, out), int(DORVIK_QUERY_FAILED));
}

void tst_BusEth::oversizedRepliesAreRefused()
{
    EmulatorFixture emu;
    emu.core.setRunCommandReply(std::vector<uint8_t>(5000, 'k'));
    QCOMPARE(emu.connect(), 0);
    abus &bus = *emu.device.bus;
    const char request[] = "qdt --device-kernel-info-all";
    uint8_t reply[4096];
    int32_t length = sizeof reply;
    QCOMPARE(bus.run_command(reinterpret_cast<const uint8_t *>(request), 28, reply, &length), int32_t(kBusBadReply));
    QCOMPARE(length, int32_t(sizeof reply));

    emu.core.setRunCommandReply(std::vector<uint8_t>(100, 'k'));
    QCOMPARE(bus.run_command(reinterpret_cast<const uint8_t *>(request), 28, reply, &length), 0);
    QCOMPARE(length, 100);
    QCOMPARE(emu.core.log().back().data, std::vector<uint8_t>(request, request + 28));
}

void tst_BusEth::largeWritesArriveWhole()
{
    EmulatorFixture emu;
    QCOMPARE(emu.connect(), 0);
    const auto before = emu.core.openInfo().identity;
    const std::vector<uint8_t> image = BusFirmwareImage(300000);
    QCOMPARE(emu.device.bus->write_bus_firmware(image.data(), int32_t(image.size())), 0);
    uint8_t identity[100] = {0x5A};
    QCOMPARE(emu.device.bus->write_identity(identity, 100), 0);
    const auto log = emu.core.log();
    QCOMPARE(log[log.size() - 2].opcode, uint32_t(emulator::kOpWriteIdentity));
    QCOMPARE(log[log.size() - 2].data, image);
    QCOMPARE(emu.core.busFirmwareImage(), image);
    QCOMPARE(log.back().data.size(), size_t(100));
    QCOMPARE(log.back().data[0], uint8_t(0x5A));
    // The image was not taken for the identity; the record that followed was.
    QVERIFY(before != emu.core.openInfo().identity);
}

void tst_BusEth::busImageNoLongerThanAnIdentityIsNeverSent()
{
    EmulatorFixture emu;
    QCOMPARE(emu.connect(), 0);
    emu.core.clearLog();
    const auto identity = emu.core.openInfo().identity;
    for (size_t size : {size_t(0), size_t(2), size_t(3), size_t(255)}) {
        const std::vector<uint8_t> image = BusFirmwareImage(std::max<size_t>(size, 2));
        QCOMPARE(emu.device.bus->write_bus_firmware(image.data(), int32_t(size)), int32_t(kBusBadFirmwareImage));
    }
    QVERIFY(emu.core.log().empty());
    QVERIFY(emu.core.openInfo().identity == identity);

    // The shortest image the call can carry unmistaken.
    const std::vector<uint8_t> image = BusFirmwareImage(256);
    QCOMPARE(emu.device.bus->write_bus_firmware(image.data(), int32_t(image.size())), 0);
    QCOMPARE(emu.core.busFirmwareImage(), image);
    QVERIFY(emu.core.openInfo().identity == identity);
}

void tst_BusEth::identityRecordReplacesOnlyWhatArrives()
{
    EmulatorFixture emu;
    QCOMPARE(emu.connect(), 0);
    auto texts = [&emu] {
        const auto identity = emu.core.openInfo().identity;
        auto text = [&identity](size_t at) { return QByteArray(reinterpret_cast<const char *>(&identity[at])); };
        return QStringList{text(0), text(30), text(60)};
    };
    const QStringList before = texts();
    QCOMPARE(before, (QStringList{"Signal Generator", "132_0000cafe0123456789abcdef", "Manufacturer"}));
    // A record cut after the product text leaves the stored serial and maker.
    uint8_t record[38] = {};
    std::memcpy(record + 6, "Other Product", 13);
    QCOMPARE(emu.device.bus->write_identity(record, sizeof record), 0);
    QCOMPARE(texts(), (QStringList{"Other Product", before[1], before[2]}));
}

void tst_BusEth::closeSendsCloseAndEndsTheLink()
{
    EmulatorFixture emu;
    QCOMPARE(emu.connect(), 0);
    uint8_t none[4];
    int32_t length = 0;
    QCOMPARE(emu.device.bus->read_stream(none, &length), 0);
    QCOMPARE(emu.device.bus->close(), 0);
    QCOMPARE(emu.core.log().back().opcode, uint32_t(emulator::kOpClose));
    QCOMPARE(Count(emu.core.log(), emulator::kOpWriteStream), size_t(0));
    QCOMPARE(emu.device.bus->close(), 0);
}

// The close's output off: on a link in step, a call like any other on the same connection;
// behind calls the instrument has not answered, on a connection of its own. An instrument
// that runs again only once the host has gone carries out no more than the first calls the
// link holds, so only that one reaches it.
void tst_BusEth::theOutputOffGoesPastUnansweredCalls_data()
{
    QTest::addColumn<int>("unanswered");
    QTest::newRow("in step") << 0;
    QTest::newRow("behind a call not answered") << 1;
    QTest::newRow("behind three") << 3;
}

void tst_BusEth::theOutputOffGoesPastUnansweredCalls()
{
    QFETCH(int, unanswered);
    EmulatorFixture emu(300);
    QCOMPARE(emu.connect(), 0);
    if (unanswered > 0)
        emu.server.setFrozen(true);
    uint8_t reply[kQueryReplySize];
    for (int call = 0; call < unanswered; ++call)
        QCOMPARE(Transact(*emu.device.bus, 149, reply), int32_t(kBusTimeout));
    device_handle handle = &emu.device;
    QCOMPARE(device_switch_off(&handle), unanswered > 0 ? int(DORVIK_BUS_NO_ANSWER) : 0);
    emu.device.bus.reset(); // the host ends
    emu.server.setFrozen(false);

    QTRY_VERIFY(!Records(emu.core, 78).empty());
    const std::vector<uint8_t> off = Records(emu.core, 78).back();
    QCOMPARE(int(off[42]), 0);
    QCOMPARE(int(off[43]), 0);
    QCOMPARE(emu.server.connectionsAccepted(), unanswered > 0 ? 2 : 1);
}

// The output off sent past a call the instrument holds: nothing tells its outcome while the
// instrument hangs; once it runs again, its answer on the aside connection is told, taken
// or refused as the instrument said.
void tst_BusEth::anOffSentAsideIsAnsweredOnceTheInstrumentRunsAgain_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("taken") << false;
    QTest::newRow("refused") << true;
}

void tst_BusEth::anOffSentAsideIsAnsweredOnceTheInstrumentRunsAgain()
{
    QFETCH(bool, refused);
    // Before the bus, which ends the thread that tells it.
    std::atomic<int> told{1};
    EmulatorFixture emu(300);
    QCOMPARE(emu.connect(), 0);
    device_handle handle = &emu.device;
    QCOMPARE(device_on_aside_answer(
                 &handle, [](void *answer, int32_t status) { static_cast<std::atomic<int> *>(answer)->store(status); },
                 &told),
             0);
    if (refused) {
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        refusal.record = 78;
        emu.core.injectFault(refusal);
    }
    emu.server.setFrozen(true);
    uint8_t reply[kQueryReplySize];
    QCOMPARE(Transact(*emu.device.bus, 149, reply), int32_t(kBusTimeout));
    QCOMPARE(device_switch_off(&handle), int(DORVIK_BUS_NO_ANSWER));
    QCOMPARE(told.load(), 1);

    emu.server.setFrozen(false);
    QTRY_COMPARE(told.load(), refused ? int(DORVIK_BUS_REFUSED) : 0);
    emu.device.bus.reset();
}

// The exit's check of whether the instrument answers waits a short while of its own, not
// the link's time-out, and leaves the link to come back in step.
void tst_BusEth::anAnsweringCheckWaitsItsOwnWhile()
{
    EmulatorFixture emu(5000);
    QCOMPARE(emu.connect(), 0);
    device_handle handle = &emu.device;
    QCOMPARE(device_query_answering(&handle, 300), 0);
    emu.server.setFrozen(true);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(device_query_answering(&handle, 300), int(DORVIK_BUS_NO_ANSWER));
    QVERIFY2(clock.elapsed() < 300 + kLoadSlackMs, qPrintable(QString::number(clock.elapsed())));
    emu.server.setFrozen(false);
    uint8_t reply[kQueryReplySize];
    QCOMPARE(Transact(*emu.device.bus, 149, reply), 0);
    QCOMPARE(emu.server.connectionsAccepted(), 1);
}

void tst_BusEth::emulatorLogKeepsTheNewestCalls()
{
    EmulatorFixture emu;
    QCOMPARE(emu.connect(), 0);
    emu.core.setLogLimit(3, 1000);
    for (uint8_t i = 1; i <= 5; ++i) {
        uint8_t identity[100] = {i};
        QCOMPARE(emu.device.bus->write_identity(identity, 100), 0);
    }
    auto log = emu.core.log();
    QCOMPARE(log.size(), size_t(3));
    QCOMPARE(log.front().data[0], uint8_t(3));
    QCOMPARE(log.back().data[0], uint8_t(5));

    // Data beyond the byte limit pushes older calls out; the newest always stays.
    const std::vector<uint8_t> large = BusFirmwareImage(1500, 7);
    QCOMPARE(emu.device.bus->write_bus_firmware(large.data(), int32_t(large.size())), 0);
    log = emu.core.log();
    QCOMPARE(log.size(), size_t(1));
    QCOMPARE(log.back().data, large);
    const std::vector<uint8_t> half = BusFirmwareImage(600, 9);
    QCOMPARE(emu.device.bus->write_bus_firmware(half.data(), int32_t(half.size())), 0);
    QCOMPARE(emu.core.log().size(), size_t(1));
    QCOMPARE(emu.core.log().back().data, half);
}

void tst_BusEth::pcieStubAndUnknownKinds()
{
    device_object device;
    interface_settings settings{};
    settings.kind = INTERFACE_PCIE;
    QCOMPARE(CreateBus(&device, settings, 0), 0);
    abus *pcie = device.bus.get();

    uint8_t reply[kQueryReplySize];
    std::memset(reply, 0xAA, sizeof reply);
    QCOMPARE(Transact(*pcie, 137, reply), 0);
    QCOMPARE(reply[0], uint8_t(0xAA));
    uint32_t count = 7;
    QCOMPARE(pcie->list_devices(nullptr, 0, &count), 0);
    QCOMPARE(count, 7u);
    int32_t replyLength = 9;
    QCOMPARE(pcie->run_command(reply, 1, reply, &replyLength), 0);
    QCOMPARE(replyLength, 9);
    command_record start(18);
    QCOMPARE(DeviceSendCommand(&device, start), 0);

    for (uint8_t kind : {1, 2, 5}) {
        settings.kind = kind;
        QCOMPARE(CreateBus(&device, settings, 0), -1);
        QCOMPARE(device.bus.get(), pcie);
    }
}

QTEST_GUILESS_MAIN(tst_BusEth)
#include "tst_buseth.moc"
