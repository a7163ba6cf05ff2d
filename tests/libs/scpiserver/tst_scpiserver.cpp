/*
 * Drives the SCPI server over loopback sockets and checks replies, errors, block framing, size and
 * flood limits and the data stream. One server, filled with small handlers that act on a shared
 * Instrument, lives through the whole run, so values and monitor lines left by one test are there
 * for the next; tests that need other ports or limits build their own server, transport or data
 * channel. The servers' sockets are served by the test's own event loop, so waits go through
 * spinUntil(). Monitor lines, semaphores and the kernel's socket queues tell how far it has got.
 */
#include "signalwait.h"

#include <scpiserver/datachannel.h>
#include <scpiserver/scpiserver.h>
#include <scpiserver/transporttcp.h>

#include <QFile>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace scpi;

namespace {

// Runs the event loop until `done` holds or twenty seconds pass (a sanitizer build on a
// loaded machine is slow).
template<typename Condition>
bool spinUntil(Condition done, int timeoutMs = 20000)
{
    // The condition is tested before the clock and before events run, so one that already holds
    // returns true without a turn of the loop. A condition that never holds costs the full timeout
    // and then gives false.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

int freePort()
{
    // Port 0 makes the system pick a free number; the probe closes when it goes out of scope, so
    // the caller can listen on that port afterwards.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

std::unique_ptr<QTcpSocket> connectTo(int port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, quint16(port));
    // A refused client may be closed before its connection is seen.
    spinUntil([&] {
        return socket->state() == QAbstractSocket::ConnectedState
            || socket->state() == QAbstractSocket::UnconnectedState;
    });
    return socket;
}

// Sends a message and reads one reply line.
QByteArray ask(QTcpSocket &socket, const QByteArray &message)
{
    // Returns one line with its line ending. Whatever follows stays in the socket for the caller,
    // which matters when a reply has a line feed inside. A message without a reply must be
    // followed by a query in the same call, or the wait runs to its end.
    socket.write(message);
    if (!spinUntil([&] { return socket.canReadLine(); }))
        return "<no reply>";
    return socket.readLine();
}

bool closedByServer(QTcpSocket &socket)
{
    return spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
}

// What the kernel holds of a loopback connection, found by the client's port in
// /proc/net/tcp and tcp6 (the server listens on both): the bytes the client sent that the
// server's end has not taken in, and those the server's end holds that the server has not
// read. -1 where it is not listed.
struct InKernel
{
    qint64 unsent = -1;
    qint64 unread = -1;
};
InKernel inKernel(quint16 clientPort)
{
    InKernel queues;
    QByteArray text;
    // A loopback connection has two rows, one for each end. In a row, field 1 is the local
    // address, 2 the remote one, 3 the state and 4 the pair of send and receive queue sizes. The
    // client's row gives unsent; the server's row, where the client's port is the remote one,
    // gives unread.
    for (const char *name : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile table{QString::fromLatin1(name)};
        if (table.open(QIODevice::ReadOnly))
            text += table.readAll();
    }
    const auto port = [](const QByteArray &address) {
        // Addresses end in a hexadecimal port, as in 0100007F:1F90, where 1F90 is 8080. Cutting at
        // the last colon works for the longer IPv6 form too.
        return address.mid(address.lastIndexOf(':') + 1).toUShort(nullptr, 16);
    };
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 5 || fields.at(3) != "01") // established
            continue;
        const QList<QByteArray> sizes = fields.at(4).split(':');
        if (port(fields.at(1)) == clientPort)
            queues.unsent = sizes.at(0).toLongLong(nullptr, 16);
        else if (port(fields.at(2)) == clientPort)
            queues.unread = sizes.at(1).toLongLong(nullptr, 16);
    }
    return queues;
}

// Runs the event loop, which serves the server too, until it has read every byte the
// client wrote.
bool readByServer(QTcpSocket &client)
{
    // Bytes can wait in three places: the client's Qt buffer, its kernel send queue and the
    // server's receive queue. All three must be empty. This shows that the server took the bytes
    // in, not that it has acted on them.
    return spinUntil([&] {
        const InKernel queues = inKernel(client.localPort());
        return client.bytesToWrite() == 0 && queues.unsent == 0 && queues.unread == 0;
    });
}

// Runs the event loop until the server has the client's bytes before it: some wait unread
// at its end, or it has read them all. One more turn then shows what it does with them.
bool beforeServer(QTcpSocket &client)
{
    // A throttled server leaves bytes unread for as long as it is held back, so readByServer()
    // would time out there; unread bytes are enough here.
    return spinUntil([&] {
        const InKernel queues = inKernel(client.localPort());
        return queues.unread > 0 || (client.bytesToWrite() == 0 && queues.unsent == 0 && queues.unread == 0);
    });
}

const QString kClientGone = QStringLiteral("< control channel client disconnected");

// Keeps what the server reports as text, with "> " before incoming and "< " before outgoing lines.
// The mutex lets the callback run on another thread than the test that reads.
class Monitor
{
public:
    std::function<void(bool, const std::string &)> callback()
    {
        return [this](bool incoming, const std::string &text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.append(QString::fromStdString(text).prepend(incoming ? "> " : "< "));
        };
    }

    QStringList lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    bool waitFor(const QString &line)
    {
        // Lines are kept for the life of the monitor, so one left by an earlier test satisfies
        // this at once. To see a new one, take a count first and use waitForAnother().
        return spinUntil([&] { return lines().contains(line); });
    }

    // Until the line has come more often than `before` times.
    bool waitForAnother(const QString &line, int before)
    {
        return spinUntil([&] { return lines().count(line) > before; });
    }

private:
    std::mutex m_mutex;
    QStringList m_lines;
};

// What the shared server's handlers read and write. The two semaphores form a handshake for SLOW?:
// the handler releases slowEntered when it starts and then blocks on slowRelease, so a test must
// release that once for each SLOW? it sends or the worker stays held.
struct Instrument {
    std::atomic<double> frequency{0};
    std::atomic<double> power{0};
    std::string display;
    std::atomic<int> uploaded{0};
    QSemaphore slowEntered;
    QSemaphore slowRelease;
    std::mutex tagsMutex;
    std::vector<int> tags; // TAG? arguments in the order they ran
};

} // namespace

// Qt Test runs the slots in the order declared, between initTestCase() and cleanupTestCase(), and
// feeds a test from the slot of the same name with _data. State is shared between them:
// floodingClientLeavesOthersPrompt() counts the whole tag list, so no earlier test may send TAG?.
class TestScpiServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void queriesAndErrors();
    void blocksAndQuotes();
    void framingErrorsCloseOnlyThatClient_data();
    void framingErrorsCloseOnlyThatClient();
    void messageSizeLimit();
    void repliesGoToTheirOwnClient();
    void clientGoneBeforeReply();
    void monitor();
    void startWithoutControlChannel();
    void dataChannel();
    void floodingClientIsThrottled_data();
    void floodingClientIsThrottled();
    void floodingClientLeavesOthersPrompt();
    void unreadRepliesStopReading();
    void dataClientThatDoesNotReadIsDropped();
    void clientCountIsBounded();

private:
    Instrument m_instrument;
    ScpiServer m_server;
    Monitor m_monitor;
    int m_port = 0;
};

void TestScpiServer::initTestCase()
{
    Instrument *instrument = &m_instrument;
    // Result of a setter: a filled optional holding an empty QVariant, which is success with
    // nothing to say. The query handlers use std::nullopt where an argument does not parse.
    const auto done = [](const void *) { return std::optional<QVariant>(QVariant()); };

    // In these patterns brackets mark parts that may be left out and capitals the short form, so
    // SOUR:FREQ, FREQ:CW and SOUR:FREQ:CW reach the same handler.
    m_server.registerCommand(
        "[SOURce:]FREQuency[:CW]",
        [instrument](const void *ctx) {
            const auto value = context::parseUnits(ctx);
            if (value)
                instrument->frequency = *value;
            return value.has_value();
        },
        done);
    m_server.registerCommand("[SOURce:]FREQuency[:CW]?", [instrument](const void *) {
        return std::optional<QVariant>(double(instrument->frequency));
    });
    m_server.registerCommand(
        "[SOURce:]POWer",
        [instrument](const void *ctx) {
            const auto value = context::parseDouble(ctx);
            if (value)
                instrument->power = *value;
            return value.has_value();
        },
        done);
    m_server.registerCommand("[SOURce:]POWer?", [instrument](const void *) {
        return std::optional<QVariant>(double(instrument->power));
    });
    m_server.registerCommand(
        "DISPlay",
        [instrument](const void *ctx) {
            const auto text = context::parseString(ctx);
            if (text)
                instrument->display = *text;
            return text.has_value();
        },
        done);
    m_server.registerCommand("DISPlay?", [instrument](const void *) {
        return std::optional<QVariant>(QString::fromStdString(instrument->display));
    });
    // Answers with the number of values, which lets a test see that a block came through whole:
    // eight bytes make one value, so 16 bytes answer 2.
    m_server.registerCommand("UPLoad?", [](const void *ctx) -> std::optional<QVariant> {
        const auto values = context::parseListNumbers(ctx, context::Frequency);
        if (!values)
            return std::nullopt;
        return QVariant(int(values->size()));
    });
    // A byte array goes out as a definite block: #, one length digit, the length 3, then the
    // bytes. The line feed among them makes this a reply that cannot be read by lines.
    m_server.registerCommand("DATA?", [](const void *) {
        return std::optional<QVariant>(QByteArray("x\ny", 3));
    });
    m_server.registerCommand("LIST?", [](const void *) { return std::optional<QVariant>(QStringList{"a"}); });
    m_server.registerCommand("BEEP", [](const void *) {
        return std::optional<QVariant>(QVariant::fromValue(RawByteArray("ok", 2)));
    });
    // Holds the worker that runs commands until a test releases it, which gives the tests a moment
    // when messages are accepted but not yet run.
    m_server.registerCommand("SLOW?", [instrument](const void *) {
        instrument->slowEntered.release();
        instrument->slowRelease.acquire();
        return std::optional<QVariant>(QVariant(1));
    });
    m_server.registerCommand("TAG?", [instrument](const void *ctx) -> std::optional<QVariant> {
        const auto tag = context::parseInt32(ctx);
        if (!tag)
            return std::nullopt;
        std::lock_guard<std::mutex> lock(instrument->tagsMutex);
        instrument->tags.push_back(*tag);
        return QVariant(*tag);
    });
    m_server.registerSenseCommand("RANGe?", [](const void *) { return std::optional<QVariant>(QVariant(1.5)); });
    m_server.registerCommandData(m_monitor.callback());

    m_port = freePort();
    m_server.setTCPChannel(m_port);
    QVERIFY(m_server.start());
    QVERIFY(m_server.isRunning());
    QCOMPARE(m_server.tcpChannelPort(), m_port);
    QVERIFY(m_monitor.waitFor(QStringLiteral("< control channel listen port:%1").arg(m_port)));

    // Registrations after the first start are ignored.
    m_server.registerCommand("LATE?", [](const void *) { return std::optional<QVariant>(QVariant(1)); });
}

void TestScpiServer::cleanupTestCase()
{
    QVERIFY(m_server.stop());
    QVERIFY(!m_server.isRunning());
}

void TestScpiServer::queriesAndErrors()
{
    auto client = connectTo(m_port);
    QCOMPARE(ask(*client, "*OPC?\n"), QByteArray("\"1\"\r\n"));
    QCOMPARE(ask(*client, "FOO?\n*ERR?\n"), QByteArray("\"-113, Undefined header\"\r\n"));
    QCOMPARE(ask(*client, "LATE?\r\n*ERR?\n"), QByteArray("\"-113, Undefined header\"\r\n"));
    // After SOUR:FREQ the path stays at SOUR, so POW means SOUR:POW; a leading colon goes back to
    // the root. The replies to queries in one message are joined by a semicolon into one line.
    QCOMPARE(ask(*client, "SOUR:FREQ 1.5 GHZ;POW -20\n:SOUR:FREQ?;:SOUR:POW?\n"),
             QByteArray("1500000000;-20\r\n"));
    QCOMPARE(ask(*client, "FREQ:CW 2 MHZ\nFREQ?\n"), QByteArray("2000000\r\n"));
    // The unknown header in the middle adds nothing to the reply and leaves the path at SOUR:FREQ,
    // so the last CW? still resolves. Its error waits for the *ERR? on the next line.
    QCOMPARE(ask(*client, "SOUR:FREQ:CW?;Q;CW?\n"), QByteArray("2000000;2000000\r\n"));
    QCOMPARE(ask(*client, "*ERR?\n"), QByteArray("\"-113, Undefined header\"\r\n"));
    QCOMPARE(ask(*client, "SENS:RANG?;RANG?\n"), QByteArray("1.5;1.5\r\n"));
    QCOMPARE(ask(*client, "LIST?\n"), QByteArray("\r\n"));
    // Output of a command that is no query ends with a line feed all the same.
    QCOMPARE(ask(*client, "BEEP\n"), QByteArray("ok\n"));
    QCOMPARE(ask(*client, "*ERR?\n"), QByteArray("\"0, No error\"\r\n"));
}

void TestScpiServer::blocksAndQuotes()
{
    auto client = connectTo(m_port);
    // A block whose bytes hold line feeds is carried whole.
    QCOMPARE(ask(*client, "UPL? #216" + QByteArray(16, '\n') + "\n"), QByteArray("2\r\n"));
    // Sent in pieces, the message waits for every block byte: read, nothing is answered.
    client->write("UPL? #216" + QByteArray(5, '\n'));
    // Five of the sixteen announced bytes have been sent. An empty kernel queue shows that they
    // were read, but not that the parser has seen them, hence the second client's query.
    QVERIFY(readByServer(*client));
    auto bystander = connectTo(m_port); // the parser has taken what came before
    QCOMPARE(ask(*bystander, "*OPC?\n"), QByteArray("\"1\"\r\n"));
    QVERIFY(TestSupport::waitForTurn());
    QCOMPARE(client->bytesAvailable(), 0);
    QCOMPARE(ask(*client, QByteArray(11, '\n') + "\n"), QByteArray("2\r\n"));

    // Inside quotes a line feed does not end the message, a doubled quote stands for one and #0
    // does not open a block. The reply quotes and doubles again, and ask() stops at the line feed
    // inside it, so the rest is read on the next line.
    QCOMPARE(ask(*client, "DISP \"a\nb \"\"#0\"\"\"\nDISP?\n"), QByteArray("\"a\n"));
    QCOMPARE(client->readLine(), QByteArray("b \"\"#0\"\"\"\r\n"));
    QCOMPARE(ask(*client, "DISP 'x''y'\r\nDISP?\n"), QByteArray("\"x'y\"\r\n"));

    client->write("DATA?\n");
    QVERIFY(spinUntil([&] { return client->bytesAvailable() >= 7; }));
    QCOMPARE(client->readAll(), QByteArray("#13x\ny\r\n"));
}

void TestScpiServer::framingErrorsCloseOnlyThatClient_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("indefinite block") << QByteArray("UPL? #0\n");
    QTest::newRow("non-decimal length") << QByteArray("UPL? #2A1\n");
    // Nine length digits follow the first 9: a block of 999999999 bytes.
    QTest::newRow("block too large") << QByteArray("UPL? #9999999999\n");
    // The length alone, 16777216, equals the 16 MiB that messageSizeLimit() shows to be accepted;
    // the 15 bytes before the data put the message over it. No data and no line feed follow, so
    // the refusal must come from the announced length.
    QTest::newRow("block overruns message") << QByteArray("UPL? #816777216");
}

void TestScpiServer::framingErrorsCloseOnlyThatClient()
{
    QFETCH(QByteArray, message);
    auto bystander = connectTo(m_port);
    auto client = connectTo(m_port);
    client->write(message);
    QVERIFY(closedByServer(*client));
    QCOMPARE(ask(*bystander, "*OPC?\n"), QByteArray("\"1\"\r\n"));
    QCOMPARE(ask(*bystander, "*ERR?\n"), QByteArray("\"0, No error\"\r\n"));
}

void TestScpiServer::messageSizeLimit()
{
    auto client = connectTo(m_port);
    // Without a line feed the server has to hold it all as one unfinished message. Sixteen chunks
    // make 16777216 bytes, which are still taken; the single byte sent after them is one too many.
    const QByteArray chunk(1 << 20, 'A');
    for (int i = 0; i < 16; ++i)
        client->write(chunk);
    QVERIFY(readByServer(*client));
    QVERIFY(TestSupport::waitForTurn()); // where the client would find itself closed
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    client->write("A");
    QVERIFY(closedByServer(*client));
}

void TestScpiServer::repliesGoToTheirOwnClient()
{
    auto first = connectTo(m_port);
    auto second = connectTo(m_port);
    QCOMPARE(ask(*first, "FREQ 7\n*OPC?\n"), QByteArray("\"1\"\r\n"));
    QCOMPARE(ask(*second, "POW 3\n*OPC?\n"), QByteArray("\"1\"\r\n"));
    QByteArray toFirst;
    QByteArray toSecond;
    for (int i = 0; i < 20; ++i) {
        toFirst += "FREQ?\n";
        toSecond += "POW?\n";
    }
    first->write(toFirst);
    second->write(toSecond);
    QVERIFY(spinUntil([&] { return first->bytesAvailable() >= 60 && second->bytesAvailable() >= 60; }));
    // The answer to one query more comes after every reply to what came before.
    const QByteArray last("\"1\"\r\n");
    first->write("*OPC?\n");
    second->write("*OPC?\n");
    // peek() leaves the data in place for the comparison below, which would then show a reply too
    // many or one meant for the other client. The 65 bytes expected fit well within the 1024
    // looked at.
    QVERIFY(spinUntil([&] { return first->peek(1 << 10).endsWith(last) && second->peek(1 << 10).endsWith(last); }));
    QCOMPARE(first->readAll(), QByteArray("7\r\n").repeated(20) + last);
    QCOMPARE(second->readAll(), QByteArray("3\r\n").repeated(20) + last);
}

void TestScpiServer::clientGoneBeforeReply()
{
    auto client = connectTo(m_port);
    client->write("SLOW?\n");
    QVERIFY(spinUntil([&] { return m_instrument.slowEntered.tryAcquire(); }));
    const int gone = m_monitor.lines().count(kClientGone);
    client->abort();
    client.reset();
    QVERIFY(m_monitor.waitForAnother(kClientGone, gone)); // the reply finds no client
    // Released after the server has noticed the loss, so the reply is made for a client that no
    // longer exists. Without this the worker would stay blocked and the later tests would get no
    // replies.
    m_instrument.slowRelease.release();

    auto other = connectTo(m_port);
    QCOMPARE(ask(*other, "*OPC?\n"), QByteArray("\"1\"\r\n"));
}

void TestScpiServer::monitor()
{
    auto client = connectTo(m_port);
    QVERIFY(m_monitor.waitFor("< control channel new client connected"));

    QCOMPARE(ask(*client, "RANG?\n"), QByteArray("1.5\r\n"));
    QVERIFY(m_monitor.waitFor("> RANG?"));
    QVERIFY(m_monitor.waitFor("< 1.5"));

    // Six characters before the text and one after it make 5000. The monitor keeps the header and
    // gives the size in place of such a long argument; the line feed is not counted.
    const QByteArray longCommand = "DISP '" + QByteArray(4993, 'z') + "'";
    QCOMPARE(longCommand.size(), 5000);
    QCOMPARE(ask(*client, longCommand + "\n*OPC?\n"), QByteArray("\"1\"\r\n"));
    QVERIFY(m_monitor.waitFor("> DISP [content omitted, 5000 bytes]"));

    // Eight characters of command and eight of data make the 16 bytes reported. A block is left
    // out of the monitor even when it is this short.
    QCOMPARE(ask(*client, "UPL? #18" + QByteArray(8, '\0') + "\n"), QByteArray("1\r\n"));
    QVERIFY(m_monitor.waitFor("> UPL? [content omitted, 16 bytes, definite block]"));

    client->write("DATA?\n");
    QVERIFY(spinUntil([&] { return client->bytesAvailable() >= 8; }));
    client->readAll();
    QCOMPARE(ask(*client, "*OPC?\n"), QByteArray("\"1\"\r\n"));
    for (const QString &line : m_monitor.lines())
        QVERIFY2(!line.startsWith("< #13"), qPrintable(line));

    client->disconnectFromHost();
    QVERIFY(m_monitor.waitFor("< control channel client disconnected"));
}

void TestScpiServer::startWithoutControlChannel()
{
    ScpiServer server;
    Monitor monitor;
    server.registerCommandData(monitor.callback());
    const int dataPort = freePort();
    server.setDataChannel(dataPort);
    QVERIFY(!server.start());
    // Read without waiting: both lines are recorded before start() returns, and their order shows
    // that the data channel is opened before the control channel is looked at.
    QCOMPARE(monitor.lines(), (QStringList{QStringLiteral("< data channel listen port:%1").arg(dataPort),
                                           "< control channel is not configured"}));
    // The data channel was closed again.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(dataPort));
    QVERIFY(!probe.waitForConnected(200) || closedByServer(probe));

    // A data port in use does not stop the server.
    ScpiServer second;
    Monitor secondMonitor;
    second.registerCommandData(secondMonitor.callback());
    QTcpServer blocker;
    // Takes the port on all addresses, so the data channel cannot listen there.
    QVERIFY(blocker.listen(QHostAddress::Any, 0));
    second.setDataChannel(blocker.serverPort());
    const int controlPort = freePort();
    second.setTCPChannel(controlPort);
    QVERIFY(second.start());
    const QStringList lines = secondMonitor.lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).startsWith("< data channel listen port error:"));
    QCOMPARE(lines.at(1), QStringLiteral("< control channel listen port:%1").arg(controlPort));
    auto client = connectTo(controlPort);
    QCOMPARE(ask(*client, "*OPC?\n"), QByteArray("\"1\"\r\n"));

    // Port 0 lets the system choose; the server still reports the port it was given.
    ScpiServer anyPort;
    Monitor anyPortMonitor;
    anyPort.registerCommandData(anyPortMonitor.callback());
    QCOMPARE(anyPort.tcpChannelPort(), 0);
    anyPort.setTCPChannel(0);
    QVERIFY(anyPort.start());
    QCOMPARE(anyPort.tcpChannelPort(), 0);
    QCOMPARE(anyPortMonitor.lines(), QStringList{"< control channel listen port:0"});
}

void TestScpiServer::dataChannel()
{
    ScpiServer server;
    Monitor monitor;
    server.registerCommandData(monitor.callback());
    server.setTCPChannel(freePort());
    const int dataPort = freePort();
    server.setDataChannel(dataPort);
    QVERIFY(server.start());
    QCOMPARE(server.dataChannelPort(), dataPort);

    auto first = connectTo(dataPort);
    auto second = connectTo(dataPort);
    // Both must have been accepted before anything is sent, as data would miss a client that joins
    // later.
    QVERIFY(spinUntil([&] { return monitor.lines().count("< data channel new client connected") == 2; }));
    // What data clients send is read and dropped.
    first->write(QByteArray(1 << 20, 'q'));
    server.transferData(QByteArray());
    server.transferData("abc");
    server.transferData("def");
    QVERIFY(spinUntil([&] { return first->bytesAvailable() >= 6 && second->bytesAvailable() >= 6; }));
    QCOMPARE(first->readAll(), QByteArray("abcdef"));
    QCOMPARE(second->readAll(), QByteArray("abcdef"));

    // Starting again on the same port keeps the clients.
    QVERIFY(server.start());
    server.transferData("g");
    QVERIFY(spinUntil([&] { return first->bytesAvailable() == 1; }));

    second->disconnectFromHost();
    QVERIFY(monitor.waitFor("< data channel client disconnected"));

    // A new port drops the clients and listens there.
    const int newPort = freePort();
    server.setDataChannel(newPort);
    QVERIFY(server.start());
    QVERIFY(closedByServer(*first));
    auto third = connectTo(newPort);
    QVERIFY(spinUntil([&] { return monitor.lines().count("< data channel new client connected") == 3; }));
    server.transferData("h");
    QVERIFY(spinUntil([&] { return third->bytesAvailable() == 1; }));
}

void TestScpiServer::floodingClientIsThrottled_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("inFlight");
    const auto block = [](int size) {
        const QByteArray digits = QByteArray::number(size);
        return "UPL? #" + QByteArray::number(digits.size()) + digits + QByteArray(size, 'b') + "\n";
    };
    QTest::newRow("short queries") << QByteArray("*OPC?\n") << TransportTCP::MaxMessagesInFlight;
    QTest::newRow("1 MB blocks") << block(1000000) << 4;
    // A message larger than the share must still pass when nothing else is in flight, or its
    // client would wait forever.
    QTest::newRow("blocks above the share go alone") << block(8 << 20) << 1;
}

void TestScpiServer::floodingClientIsThrottled()
{
    QFETCH(QByteArray, message);
    QFETCH(int, inFlight);

    TransportTCP transport;
    std::vector<std::function<void(const QVariant &)>> pending;
    // Keeps the reply functions instead of calling them, so messages stay in flight until the test
    // answers.
    transport.setCommandHandler([&](const std::string &, std::function<void(const QVariant &)> reply) {
        pending.push_back(std::move(reply));
    });
    transport.setPort(freePort());
    QVERIFY(transport.start());

    auto client = connectTo(transport.port());
    const int sent = inFlight + 2;
    for (int i = 0; i < sent; ++i)
        client->write(message);
    // What exceeds the client's share waits in TCP until replies come back.
    QVERIFY(spinUntil([&] { return pending.size() == size_t(inFlight); }));
    QVERIFY(beforeServer(*client));
    QVERIFY(TestSupport::waitForTurn());
    QCOMPARE(pending.size(), size_t(inFlight));

    // Each reply lets the next message through.
    size_t answered = 0;
    // Replies let further messages in, which add to pending; the loop goes on until the two held
    // back have been answered as well.
    QVERIFY(spinUntil([&] {
        while (answered < pending.size())
            pending[answered++](QVariant(QByteArray("ok")));
        return answered == size_t(sent);
    }));
    QVERIFY(spinUntil([&] { return client->bytesAvailable() >= 3 * sent; }));
    QCOMPARE(client->readAll(), QByteArray("ok\n").repeated(sent));
}

void TestScpiServer::floodingClientLeavesOthersPrompt()
{
    auto flooder = connectTo(m_port);
    auto polite = connectTo(m_port);
    const auto submitted = [this](const QString &line) { return m_monitor.lines().count(line); };
    const int floodBefore = submitted("> TAG? 1");

    // The worker is held inside SLOW? while the flooder's messages pile up.
    constexpr int Flood = 200;
    flooder->write("SLOW?\n" + QByteArray("TAG? 1\n").repeated(Flood));
    QVERIFY(spinUntil([&] { return m_instrument.slowEntered.tryAcquire(); }));
    const int share = TransportTCP::MaxMessagesInFlight - 1; // SLOW? is one of them
    // With the worker held no reply frees a place, so the count stops at exactly the share, short
    // of the 200 sent.
    QVERIFY(spinUntil([&] { return submitted("> TAG? 1") - floodBefore == share; }));
    polite->write("TAG? 2\n");
    // The second client's message must be queued before the worker is let go, or its place in the
    // order would prove nothing.
    QVERIFY(m_monitor.waitFor("> TAG? 2"));
    m_instrument.slowRelease.release();

    QVERIFY(spinUntil([&] { return polite->canReadLine(); }));
    QCOMPARE(polite->readLine(), QByteArray("2\r\n"));
    QVERIFY(spinUntil([&] { return flooder->bytesAvailable() >= 3 * (Flood + 1); }));
    std::lock_guard<std::mutex> lock(m_instrument.tagsMutex);
    QCOMPARE(int(m_instrument.tags.size()), Flood + 1);
    // Only the flooder's share ran before the other client's message.
    const auto politeAt = std::find(m_instrument.tags.begin(), m_instrument.tags.end(), 2);
    // The index counts the tags that ran first. The flooder's remaining messages come after it, as
    // they were let in later.
    QCOMPARE(int(politeAt - m_instrument.tags.begin()), share);
}

void TestScpiServer::unreadRepliesStopReading()
{
    TransportTCP transport;
    const QByteArray reply(1 << 20, 'r');
    int handled = 0;
    transport.setCommandHandler([&](const std::string &, std::function<void(const QVariant &)> answer) {
        ++handled;
        answer(QVariant(reply));
    });
    transport.setPort(freePort());
    QVERIFY(transport.start());

    // A client that keeps asking and takes nothing.
    auto client = connectTo(transport.port());
    // Caps what the socket takes from the kernel, so the kernel's buffers fill up and replies
    // start to pile up in the server.
    client->setReadBufferSize(1024);
    constexpr int Queries = 100;
    client->write(QByteArray("Q?\n").repeated(Queries));
    QVERIFY(beforeServer(*client));
    QVERIFY(TestSupport::waitForTurn());
    const int whileUnread = handled;
    QVERIFY2(whileUnread < Queries / 2, qPrintable(QString::number(whileUnread)));

    // Reading on lets every query through.
    // As long as replies keep coming: a loaded machine takes its time over 100 MB.
    client->setReadBufferSize(0);
    const qint64 expected = Queries * (reply.size() + 1);
    qint64 received = 0;
    // Each round has the full timeout of spinUntil() and ends as soon as anything arrives; a round
    // that brings nothing leaves received equal to seen and stops the loop. The start at -1 lets
    // the first round run.
    for (qint64 seen = -1; received < expected && received > seen;) {
        seen = received;
        spinUntil([&] {
            received += client->readAll().size();
            return received > seen;
        });
    }
    QCOMPARE(received, expected);
    QCOMPARE(handled, Queries);
}

void TestScpiServer::dataClientThatDoesNotReadIsDropped()
{
    DataChannel channel;
    channel.setPort(freePort());
    QVERIFY(channel.start());
    int connected = 0;
    int disconnected = 0;
    channel.setClientConnectedHandler([&] { ++connected; });
    channel.setClientDisconnectedHandler([&] { ++disconnected; });
    auto reader = connectTo(channel.port());
    auto stalled = connectTo(channel.port());
    stalled->setReadBufferSize(1024);
    QVERIFY(spinUntil([&] { return connected == 2; }));

    const QByteArray chunk(1 << 20, 'd');
    // 32 MiB more than the channel will hold for one client, to cover what the kernel buffers take
    // in as well.
    const int chunks = int(DataChannel::MaxUnsentBytes / chunk.size()) + 32;
    qint64 received = 0;
    for (int i = 0; i < chunks; ++i) {
        channel.write(chunk);
        QCoreApplication::processEvents();
        received += reader->readAll().size();
    }
    QVERIFY(spinUntil([&] {
        received += reader->readAll().size();
        return received == qint64(chunks) * chunk.size();
    }));
    QCOMPARE(disconnected, 1);
    QCOMPARE(reader->state(), QAbstractSocket::ConnectedState);
    // Once it reads, the dropped client finds the stream ended early.
    stalled->setReadBufferSize(0);
    QVERIFY(closedByServer(*stalled));
    QVERIFY(stalled->readAll().size() < received);
}

void TestScpiServer::clientCountIsBounded()
{
    ScpiServer server;
    Monitor monitor;
    server.registerCommandData(monitor.callback());
    const int controlPort = freePort();
    const int dataPort = freePort();
    server.setTCPChannel(controlPort);
    server.setDataChannel(dataPort);
    QVERIFY(server.start());

    std::vector<std::unique_ptr<QTcpSocket>> control;
    std::vector<std::unique_ptr<QTcpSocket>> data;
    for (int i = 0; i < TransportTCP::MaxClients; ++i) {
        control.push_back(connectTo(controlPort));
        QCOMPARE(ask(*control.back(), "*OPC?\n"), QByteArray("\"1\"\r\n"));
    }
    for (int i = 0; i < DataChannel::MaxClients; ++i)
        data.push_back(connectTo(dataPort));

    auto extraControl = connectTo(controlPort);
    auto extraData = connectTo(dataPort);
    QVERIFY(closedByServer(*extraControl));
    QVERIFY(closedByServer(*extraData));
    server.transferData("x");
    for (const auto &client : data)
        QVERIFY(spinUntil([&] { return client->bytesAvailable() == 1; }));

    // A place that comes free is taken by the next client.
    const int gone = monitor.lines().count(kClientGone);
    control.front()->disconnectFromHost();
    QVERIFY(closedByServer(*control.front()));
    // The server must have noticed the loss before the next client comes, or it would still be
    // full and refuse it.
    QVERIFY(monitor.waitForAnother(kClientGone, gone));
    auto late = connectTo(controlPort);
    QCOMPARE(ask(*late, "*OPC?\n"), QByteArray("\"1\"\r\n"));
}

// Creates a QCoreApplication, enough for sockets and the event loop. The .moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestScpiServer)
#include "tst_scpiserver.moc"
