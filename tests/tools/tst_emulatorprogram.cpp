// The emulator program's trial controls, as a tester uses them: commands on its
// standard input, and its trace of each call with the status it answered.
#include "buildfolders.h"
#include "emulatorfixture.h"

#include <deviceapi/command_record.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QTest>

using namespace dorvik;

namespace {

struct Program
{
    Program()
    {
        process.setProgram(TestSupport::builtPath(QStringLiteral(EMULATOR_PROGRAM)));
        process.setArguments({QStringLiteral("--trace"), QStringLiteral("0")});
        process.start();
    }
    ~Program()
    {
        process.terminate();
        process.waitForFinished(10000);
    }

    // Waits until the program has written a line matching pattern, from the line
    // after the previous match on; its first group, or a null text on time-out.
    QString waitForLine(const QString &pattern, int timeoutMs = 10000)
    {
        const QRegularExpression expression(QStringLiteral("^") + pattern + QStringLiteral("$"),
                                            QRegularExpression::MultilineOption);
        QRegularExpressionMatch match;
        const bool found = QTest::qWaitFor(
            [&] {
                output += QString::fromUtf8(process.readAllStandardOutput());
                match = expression.match(output, read);
                return match.hasMatch();
            },
            timeoutMs);
        if (!found)
            return {};
        read = match.capturedEnd();
        return match.lastCapturedIndex() >= 1 ? match.captured(1) : match.captured(0);
    }
    bool command(const char *line) { return process.write(line) == qint64(qstrlen(line)); }

    QProcess process;
    QString output;
    int read = 0;
};

// An output record for channel 0 with RF on and modulation off, as the library sends it.
command_record OutputRecord()
{
    command_record record(78);
    record.put<int16_t>(8, 1);
    record.put<int16_t>(10, 0);
    record.bytes[42] = 1;
    record.bytes[43] = 0;
    return record;
}

} // namespace

class tst_EmulatorProgram : public QObject
{
    Q_OBJECT

private slots:
    void commandsAndTrace()
    {
        Program program;
        const quint16 port = program.waitForLine(QStringLiteral("instrument emulator listening on 127.0.0.1:(\\d+)"))
                                 .toUShort();
        QVERIFY(port != 0);
        device_object device;
        device.channelCount = 1;
        {
            GenerousSetup setup;
            QCOMPARE(CreateBus(&device, LoopbackSettings(port, 500), 0), 0);
        }

        QVERIFY(program.command("refuse 78 once\n"));
        QVERIFY(!program.waitForLine(QStringLiteral("refusing record 78 once")).isNull());
        command_record record = OutputRecord();
        QCOMPARE(DeviceSendCommand(&device, record), int(DORVIK_BUS_REFUSED));
        QVERIFY(!program.waitForLine(QStringLiteral("write-command record 78 output rf=1 mod=0 -> 67")).isNull());
        record = OutputRecord();
        QCOMPARE(DeviceSendCommand(&device, record), 0);
        QVERIFY(!program.waitForLine(QStringLiteral("write-command record 78 output rf=1 mod=0 -> 0")).isNull());

        QVERIFY(program.command("refuse 78 sometimes\ndrop\n"));
        QVERIFY(!program.waitForLine(QStringLiteral("unknown command: refuse 78 sometimes .*")).isNull());
        QVERIFY(!program.waitForLine(QStringLiteral("dropping every answer")).isNull());
        record = OutputRecord();
        QCOMPARE(DeviceSendCommand(&device, record), int(DORVIK_BUS_NO_ANSWER));
        QVERIFY(!program.waitForLine(QStringLiteral("write-command record 78 output rf=1 mod=0 -> not answered")).isNull());

        // Cleared, the instrument answers on the same connection again.
        QVERIFY(program.command("clear\n"));
        QVERIFY(!program.waitForLine(QStringLiteral("refusing nothing, answering everything")).isNull());
        GenerousSetup setup;
        uint8_t reply[kQueryReplySize];
        QCOMPARE(DeviceQuery(&device, 149, reply), 0);
        QVERIFY(!program.waitForLine(QStringLiteral("transact query 149 -> 0")).isNull());

        // Held: carried out and answered late, once.
        QVERIFY(program.command("hold 78 200 once at 42=1\n"));
        QVERIFY(!program.waitForLine(QStringLiteral("holding record 78 200 ms once whose byte 42 is 1")).isNull());
        QElapsedTimer clock;
        clock.start();
        record = OutputRecord();
        QCOMPARE(DeviceSendCommand(&device, record), 0);
        QVERIFY2(clock.elapsed() >= 200, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!program.waitForLine(QStringLiteral("write-command record 78 output rf=1 mod=0 -> 0")).isNull());

        // The end of the input leaves the emulator serving.
        program.process.closeWriteChannel();
        QCOMPARE(DeviceQuery(&device, 149, reply), 0);
        QCOMPARE(program.process.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(tst_EmulatorProgram)
#include "tst_emulatorprogram.moc"
