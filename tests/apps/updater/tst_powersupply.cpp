/*
 * Checks the step that asks an instrument on Ethernet for its kernel information and takes the
 * power source and the model code from the answer. KernelInfoInt is first tried alone on parsed
 * text; then PowerSupplyStep runs against an emulator on the loopback address. What the step did
 * is read from three places: its returned status, the UpdaterState it was given, and the
 * emulator's log of received commands.
 */
#include "capturedoutput.h"
#include "emulatorfixture.h"

#include <powersupply.h>

#include <QTest>

#include <cstdio>

using namespace updater;

namespace {

std::vector<uint8_t> Bytes(const QByteArray &text)
{
    // Two char pointers cannot be uint8_t elements, so the braces select the vector's
    // iterator-range constructor.
    return {text.begin(), text.end()};
}

// A run's state whose given connection names the emulator.
UpdaterState GivenEthernet(uint16_t port)
{
    UpdaterState state;
    state.connection.settings = LoopbackSettings(port, 500);
    state.connection.given = true;
    return state;
}

} // namespace

class tst_PowerSupply : public QObject
{
    Q_OBJECT
private slots:
    void kernelInfoInt_data();
    void kernelInfoInt();
    void ethernetStep_data();
    void ethernetStep();
    void failedStepSaysWhere();
};

void tst_PowerSupply::kernelInfoInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("one blank") << QByteArray("OMX_PowerSourceType: 1\n") << 1;
    QTest::newRow("two blanks") << QByteArray("OMX_PowerSourceType:  1\n") << 1;
    QTest::newRow("no blank, sign") << QByteArray("OMX_PowerSourceType:-7") << -7;
    // The rest of the line must be a number as a whole: a trailing word or a carriage return gives
    // 0, the same as a missing key.
    QTest::newRow("trailing word") << QByteArray("OMX_PowerSourceType: 1 dc\n") << 0;
    QTest::newRow("carriage return") << QByteArray("OMX_PowerSourceType: 1\r\n") << 0;
    QTest::newRow("later line wins") << QByteArray("OMX_PowerSourceType: 2\nOMX_PowerSourceType: 3\n") << 3;
    QTest::newRow("empty value") << QByteArray("OMX_PowerSourceType:\n") << 0;
    QTest::newRow("absent") << QByteArray("Model: 132\nno colon here\n") << 0;
    // One more than the largest 32-bit signed value, 2147483647; it reads as 0 and does not wrap
    // to a negative number.
    QTest::newRow("beyond 32 bits") << QByteArray("OMX_PowerSourceType: 2147483648") << 0;
}

void tst_PowerSupply::kernelInfoInt()
{
    QFETCH(QByteArray, text);
    const KernelInfoMap map = dorvik::ParseKernelInfo(text.constData(), size_t(text.size()));
    QTEST(KernelInfoInt(map, "OMX_PowerSourceType"), "value");
}

void tst_PowerSupply::ethernetStep_data()
{
    QTest::addColumn<QByteArray>("reply");
    // How many records of opcode 40 the emulator logs; the rows expect one when the power source
    // reads as 1 and none otherwise.
    QTest::addColumn<int>("commands40");
    QTest::addColumn<int>("model"); // the run's model code was 122 before
    QTest::newRow("powered over Ethernet") << QByteArray("Kernel: 5.10\nOMX_PowerSourceType: 1\nModel: 123\n") << 1
                                           << 123;
    QTest::newRow("another power source") << QByteArray("OMX_PowerSourceType: 0\nModel: 132\n") << 0 << 132;
    QTest::newRow("no model: the code becomes 0") << QByteArray("OMX_PowerSourceType: 1\n") << 1 << 0;
    // Both values read as 0, so no command is sent and the model code becomes 0, not 132.
    QTest::newRow("carriage returns read as nothing") << QByteArray("OMX_PowerSourceType: 1\r\nModel: 132\r\n") << 0
                                                      << 0;
    // Longer than the 4096 bytes the step takes: refused by the link, nothing written past the buffer.
    QTest::newRow("answer too long") << QByteArray("OMX_PowerSourceType: 1\nModel: 123\n").leftJustified(5000, 'x')
                                     << 0 << 122;
}

void tst_PowerSupply::ethernetStep()
{
    QFETCH(QByteArray, reply);
    VirtualClock clock;
    EmulatorFixture emu;
    emu.core.setRunCommandReply(Bytes(reply));
    CapturedOutput output;
    PowerSupplyStep step({stdin, output.out});
    UpdaterState state = GivenEthernet(emu.port);
    // A start value that differs from 0, 123 and 132, so a row can tell an untouched code from one
    // that was overwritten.
    state.modelCode = 122;
    // The status is 0 in each row, even for the answer that is too long: an unusable answer does
    // not fail the step.
    QCOMPARE(step.run(state), 0);
    QTEST(int(Records(emu.core, 40).size()), "commands40");
    QTEST(int(state.modelCode), "model");
    QCOMPARE(state.connection.settings.kind, uint8_t(INTERFACE_ETH));
    QVERIFY(output.text().isEmpty());
    // Kept in a local of its own because the iterator found below points into it.
    const auto log = emu.core.log();
    const auto command = std::find_if(log.begin(), log.end(),
                                      [](const auto &e) { return e.opcode == emulator::kOpRunCommand; });
    QVERIFY(command != log.end());
    // Compared with its length, so a closing zero byte or line break in the command would fail.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(command->data.data()), int(command->data.size())),
             QByteArray("qdt --device-kernel-info-all"));
}

void tst_PowerSupply::failedStepSaysWhere()
{
    VirtualClock clock;
    EmulatorFixture emu;
    const uint16_t port = emu.port;
    // The state built below still names this port, but the emulator no longer serves it.
    emu.server.stop();
    CapturedOutput output;
    PowerSupplyStep step({stdin, output.out});
    UpdaterState state = GivenEthernet(port);
    state.modelCode = 132;
    const int status = step.run(state);
    QVERIFY(status != 0);
    // The quote mark after the status has no partner and is part of the expected text. The status
    // itself is taken from run, as just a non-zero value is required.
    QCOMPARE(output.text(), QByteArray("Set_powersupply_external failed, status: ") + QByteArray::number(status)
                                + "', at: 416\n\n");
    // A failed step must leave the model code as it was, not set it to 0 as an answer without a
    // model does.
    QCOMPARE(int(state.modelCode), 132);

    // A connection of another kind has no step.
    state.connection.settings.kind = INTERFACE_PCIE;
    // The server is still stopped, so a status of 0 shows that this kind does not go through the
    // Ethernet step that failed above.
    QCOMPARE(step.run(state), 0);
}

QTEST_GUILESS_MAIN(tst_PowerSupply)
#include "tst_powersupply.moc"
