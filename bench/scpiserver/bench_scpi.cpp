// Throughput of the SCPI server on loopback, with raw TCP measured in the same run
// as the baseline:
//   1. program messages per second for a short query, through the parser alone
//      and through the full TCP path (pipelined client);
//   2. MB/s of 1-MiB definite-length block uploads, each confirmed by *OPC?, next to
//      raw TCP throughput of the same bytes;
//   3. rounds per second of a client that keeps a few queries in flight and waits for
//      their replies, next to a raw TCP server that answers each line at once. Each
//      reply is its own write: held back by Nagle's algorithm, a round takes as long
//      as the client's delayed acknowledgement.
#include <benchsupport.h>

#include <scpiserver/parserworker.h>
#include <scpiserver/scpicore.h>
#include <scpiserver/scpiserver.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace {

const int QueryCount = Bench::size(200000, 2000);
const int UploadCount = Bench::size(64, 4);
constexpr int BlockBytes = 1 << 20;
const int RoundCount = Bench::size(2000, 50);
constexpr int QueriesPerRound = 4;

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

std::optional<QVariant> frequency(const void *)
{
    return QVariant(1.5e9);
}

// Runs `client` on its own thread while this thread's event loop serves the sockets.
double timeClient(const std::function<void()> &client)
{
    const Bench::Deadline deadline(300, "a client's exchanges");
    QElapsedTimer timer;
    timer.start();
    std::thread thread([&] {
        client();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    thread.join();
    return timer.nsecsElapsed() / 1e9;
}

QTcpSocket *connectClient(QTcpSocket &socket, int port)
{
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    socket.waitForConnected(5000);
    // Without it the tail of each upload can wait for a delayed acknowledgement.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return &socket;
}

// Reads until `count` line feeds have arrived.
void readLines(QTcpSocket &socket, int count)
{
    while (count > 0 && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(5000))) {
        const QByteArray data = socket.readAll();
        count -= data.count('\n');
    }
}

double parserAlone()
{
    scpi::ParserWorker worker;
    worker.registerCommand("[SOURce:]FREQuency[:CW]?", {}, &frequency);
    worker.initialize();
    std::mutex mutex;
    std::condition_variable finished;
    int answered = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < QueryCount; ++i) {
        worker.enqueue("FREQ?", [&](bool, const QVariant &) {
            std::lock_guard<std::mutex> lock(mutex);
            if (++answered == QueryCount)
                finished.notify_one();
        });
    }
    const Bench::Deadline deadline(300, "the parser's answers");
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return answered == QueryCount; });
    return QueryCount / (timer.nsecsElapsed() / 1e9);
}

double fullTcpPath(int port)
{
    const double seconds = timeClient([port] {
        QTcpSocket socket;
        connectClient(socket, port);
        const QByteArray batch = QByteArray("FREQ?\n").repeated(1000);
        for (int sent = 0; sent < QueryCount; sent += 1000) {
            socket.write(batch);
            socket.waitForBytesWritten(5000);
            readLines(socket, 1000);
        }
    });
    return QueryCount / seconds;
}

QByteArray uploadMessage()
{
    return "UPL #7" + QByteArray::number(BlockBytes) + QByteArray(BlockBytes, 'u') + "\n*OPC?\n";
}

// Takes the block as a host would that stores waveform bytes: one copy of its data.
bool upload(const void *ctx, QByteArray *stored)
{
    auto *context = static_cast<scpi_core_context *>(const_cast<void *>(ctx));
    scpi_token block;
    if (!scpi_core_next_parameter(context, &block, true) || block.type != scpi_token_type::ArbitraryBlock)
        return false;
    *stored = QByteArray(block.ptr, block.len);
    return true;
}

// Sends `message` UploadCount times, each answered by one line; MB/s of block bytes.
double uploadRate(int port, const QByteArray &message)
{
    const double seconds = timeClient([port, &message] {
        QTcpSocket socket;
        connectClient(socket, port);
        for (int i = 0; i < UploadCount; ++i) {
            socket.write(message);
            readLines(socket, 1);
        }
    });
    return UploadCount * double(BlockBytes) / seconds / 1e6;
}

// The same exchange without SCPI: 1 MiB out, one line back.
double rawTcp()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    qint64 received = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&, peer] {
            received += peer->readAll().size();
            for (; received >= BlockBytes; received -= BlockBytes)
                peer->write("\n");
        });
    });
    return uploadRate(server.serverPort(), QByteArray(BlockBytes, 'r'));
}

// Rounds per second of QueriesPerRound queries sent together, each round waiting for every reply.
double roundRate(int port)
{
    const double seconds = timeClient([port] {
        QTcpSocket socket;
        connectClient(socket, port);
        const QByteArray round = QByteArray("FREQ?\n").repeated(QueriesPerRound);
        for (int i = 0; i < RoundCount; ++i) {
            socket.write(round);
            readLines(socket, QueriesPerRound);
        }
    });
    return RoundCount / seconds;
}

// The same rounds against a server that writes one reply per line as soon as it has it.
double rawRounds()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *peer = server.nextPendingConnection();
        peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(peer, &QTcpSocket::readyRead, [peer] {
            while (peer->canReadLine()) {
                peer->readLine();
                peer->write("1500000000\r\n");
            }
        });
    });
    return roundRate(server.serverPort());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.debug=false");

    QByteArray stored;
    scpi::ScpiServer server;
    server.registerCommand("[SOURce:]FREQuency[:CW]?", &frequency);
    server.registerCommand(
        "UPLoad", [&stored](const void *ctx) { return upload(ctx, &stored); },
        [](const void *) { return std::optional<QVariant>(QVariant()); });
    const int port = freePort();
    server.setTCPChannel(port);
    if (!server.start()) {
        std::fprintf(stderr, "bench_scpi: the server does not start on port %d\n", port);
        return 1;
    }

    const double parser = parserAlone();
    const double tcp = fullTcpPath(port);
    std::printf("short query (FREQ?), %d messages\n", QueryCount);
    std::printf("  parser worker alone : %12.0f messages/s\n", parser);
    std::printf("  full TCP path       : %12.0f messages/s  (%.2f of the parser alone)\n", tcp, tcp / parser);

    const double raw = rawTcp();
    const double uploads = uploadRate(port, uploadMessage());
    std::printf("1-MiB definite-length block upload, %d blocks (%d bytes stored)\n", UploadCount, stored.size());
    std::printf("  raw loopback TCP    : %12.1f MB/s\n", raw);
    std::printf("  block upload        : %12.1f MB/s  (%.2f of raw TCP)\n", uploads, uploads / raw);

    const double rawRound = rawRounds();
    const double rounds = roundRate(port);
    std::printf("%d queries in flight per round, %d rounds\n", QueriesPerRound, RoundCount);
    std::printf("  raw loopback TCP    : %12.0f rounds/s\n", rawRound);
    std::printf("  SCPI server         : %12.0f rounds/s  (%.2f of raw TCP)\n", rounds, rounds / rawRound);
    return 0;
}
