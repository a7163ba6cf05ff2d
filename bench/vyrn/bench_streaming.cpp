// Real-time streaming from a WAV file through the streaming reader and its bounded
// queue to the in-process emulator over loopback, next to a bare loopback TCP blast
// measured in the same run. The list is larger than one chunk, so every block is read
// from the file, not replayed from the cache.
// Usage: bench_streaming [seconds] [file MB]
#include <deviceapi/device.h>
#include <instrumentcore.h>
#include <tcpserver.h>
#include <vyrn/streaming/streamingdatagenerator.h>
#include <utils/wavheader.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Bytes written to a loopback peer that only reads, per second, in MB/s.
double BareBlast(double seconds)
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    std::thread reader([&] {
        asio::ip::tcp::socket s(io);
        acceptor.accept(s);
        std::vector<uint8_t> in(1 << 20);
        std::error_code ec;
        while (!ec)
            s.read_some(asio::buffer(in), ec);
    });
    asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    client.set_option(asio::ip::tcp::no_delay(true));
    std::vector<uint8_t> block(1 << 20);
    size_t sent = 0;
    const auto start = Clock::now();
    while (Seconds(start) < seconds) {
        asio::write(client, asio::buffer(block));
        sent += block.size();
    }
    const double rate = sent / Seconds(start) / 1e6;
    client.close();
    reader.join();
    return rate;
}

// Peak resident memory of the process in MB.
double PeakResidentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int fileMb = argc > 2 ? std::atoi(argv[2]) : 40;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stream.wav"));
    {
        // Written in pieces, so the file itself does not raise the memory peak.
        QFile file(path);
        const quint32 dataBytes = quint32(fileMb) * 1000000u;
        if (!file.open(QIODevice::WriteOnly)
            || file.write(Utils::WavHeader::toByteArray({2, 50000000, 16, dataBytes})) <= 0) {
            std::fprintf(stderr, "cannot write the stream file\n");
            return 1;
        }
        std::vector<qint16> piece(500000);
        for (int mb = 0; mb < fileMb; ++mb) {
            for (size_t i = 0; i < piece.size(); ++i)
                piece[i] = qint16(i * 7 + size_t(mb) * 13);
            file.write(reinterpret_cast<const char *>(piece.data()), qint64(piece.size() * 2));
        }
    }
    const double residentBefore = PeakResidentMb();

    emulator::InstrumentCore core;
    emulator::TcpServer server(core);
    eth_settings eth{};
    eth.address[0] = 127;
    eth.address[3] = 1;
    eth.port = server.start();
    eth.timeout_ms = 5000;
    device_handle handle = nullptr;
    channel_handle channels[1] = {};
    if (device_open_eth(&eth, 1, &handle, channels, nullptr) != 0) {
        std::fprintf(stderr, "cannot open the emulated instrument\n");
        return 1;
    }

    VYRN::StreamingDataGenerator generator;
    std::atomic<uint64_t> streamed{0};
    std::atomic<int> status{0};
    int peakQueued = 0;
    generator.setSendCallback([&](const DeviceDataRequest &request) {
        const int result = tx_send_stream(&channels[0], 0, reinterpret_cast<int16_t *>(request.data->data()),
                                          uint32_t(request.data->size() / 4));
        if (result < 0)
            status = result;
        streamed += uint64_t(request.data->size());
    });
    generator.setFileList({path});
    generator.setIqScale(50); // every block is scaled on its way
    generator.setEnabled(true);

    const auto start = Clock::now();
    std::thread consumer([&] {
        while (status == 0 && Seconds(start) < seconds) {
            generator.processRequests();
            peakQueued = std::max(peakQueued, generator.sender()->queuedCount());
            if (streamed.load() % (uint64_t(1) << 30) < uint64_t(VYRN::Streaming::ChunkBytes))
                core.clearLog();
        }
    });
    consumer.join();
    const double streamTime = Seconds(start);
    generator.stop();
    device_close(&handle);

    const double bare = BareBlast(2.0);
    const double rate = streamed.load() / streamTime / 1e6;
    const double goal = 62.5e6 * 4 / 1e6;
    std::printf("loopback TCP, bare blast          %9.1f MB/s\n", bare);
    std::printf("stream %.1f s from a %d MB file (status %d) %9.1f MB/s  ratio to bare %.2f  (%.1f MS/s)\n",
                streamTime, fileMb, status.load(), rate, rate / bare, rate / 4);
    std::printf("  goal 2 x %.0f MB/s: %.2f of it\n", goal, rate / (2 * goal));
    std::printf("  queue peak %d of %d blocks, peak resident %.0f MB (%.0f MB before streaming)\n", peakQueued,
                VYRN::DataSender::Capacity, PeakResidentMb(), residentBefore);
    return status == 0 ? 0 : 1;
}
