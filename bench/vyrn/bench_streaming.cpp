// Real-time streaming to the in-process emulator over loopback, two ways in each round:
// the device library's own path (one block in memory sent again and again) and the
// application's path (a WAV file through the streaming reader, its scaling and its
// bounded queue), with their ratio; a bare loopback TCP blast is measured once beside
// them. The list is larger than one chunk, so every block is read from the file, not
// replayed from the cache.
// Usage: bench_streaming [seconds per path and round] [file MB] [rounds]
#include <benchsupport.h>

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

#include <algorithm>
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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct AppRound
{
    double rate = 0;     // MB/s
    int peakQueued = 0;  // blocks waiting when the consumer came for one
    double meanQueued = 0;
    int status = 0;
};

// The device library's own path: one scaled block already in memory, sent again and again.
double LibraryPath(emulator::InstrumentCore &core, channel_handle *channel, double seconds, int *status)
{
    std::vector<int16_t> block(size_t(VYRN::Streaming::ChunkBytes / 2));
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = int16_t(i * 7 / 2);
    uint64_t sent = 0;
    const auto start = Clock::now();
    while (*status == 0 && Seconds(start) < seconds) {
        const int result = tx_send_stream(channel, 0, block.data(), uint32_t(block.size() / 2));
        if (result < 0)
            *status = result;
        sent += block.size() * 2;
        if (sent % (uint64_t(1) << 30) < uint64_t(VYRN::Streaming::ChunkBytes))
            core.clearLog();
    }
    return sent / Seconds(start) / 1e6;
}

// The application's path: the file through the reader, the scaling and the queue.
AppRound AppPath(emulator::InstrumentCore &core, channel_handle *channel, const QString &path, double seconds)
{
    VYRN::StreamingDataGenerator generator;
    std::atomic<uint64_t> streamed{0};
    std::atomic<int> status{0};
    generator.setSendCallback([&](const DeviceDataRequest &request) {
        const int result = tx_send_stream(channel, 0, reinterpret_cast<int16_t *>(request.data->data()),
                                          uint32_t(request.data->size() / 4));
        if (result < 0)
            status = result;
        streamed += uint64_t(request.data->size());
    });
    generator.setFileList({path});
    generator.setIqScale(50); // every block is scaled on its way
    generator.setEnabled(true);

    AppRound round;
    uint64_t takes = 0;
    uint64_t queuedSum = 0;
    const auto start = Clock::now();
    while (status == 0 && Seconds(start) < seconds) {
        const int queued = generator.sender()->queuedCount();
        round.peakQueued = std::max(round.peakQueued, queued);
        queuedSum += uint64_t(queued);
        ++takes;
        generator.processRequests();
        if (streamed.load() % (uint64_t(1) << 30) < uint64_t(VYRN::Streaming::ChunkBytes))
            core.clearLog();
    }
    const double streamTime = Seconds(start);
    generator.stop();
    round.rate = streamed.load() / streamTime / 1e6;
    round.meanQueued = takes ? double(queuedSum) / double(takes) : 0;
    round.status = status.load();
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const double seconds = argc > 1 ? std::atof(argv[1]) : Bench::size(3.0, 0.3);
    const int fileMb = argc > 2 ? std::atoi(argv[2]) : Bench::size(40, 20);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : Bench::size(5, 1);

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

    const double need = 62.5e6 * 4 / 1e6; // 62.5 MS/s of 4-byte samples
    std::printf("%d rounds of %.1f s per path, a %d MB file, scaled to 50 %%\n", rounds, seconds, fileMb);
    std::printf("round  library MB/s      app MB/s  app/library  queue peak  queue mean\n");
    std::vector<double> libraryRates, appRates, ratios;
    int status = 0;
    int peakQueued = 0;
    for (int r = 1; r <= rounds && status == 0; ++r) {
        const double library = LibraryPath(core, &channels[0], seconds, &status);
        if (status != 0)
            break;
        const AppRound round = AppPath(core, &channels[0], path, seconds);
        status = round.status;
        libraryRates.push_back(library);
        appRates.push_back(round.rate);
        ratios.push_back(round.rate / library);
        peakQueued = std::max(peakQueued, round.peakQueued);
        std::printf("%5d  %12.1f  %12.1f  %11.2f  %10d  %10.1f\n", r, library, round.rate, round.rate / library,
                    round.peakQueued, round.meanQueued);
        std::fflush(stdout);
    }
    device_close(&handle);

    const double bare = BareBlast(Bench::size(2.0, 0.2));
    const double app = Median(appRates);
    const double ratio = Median(ratios);
    std::printf("loopback TCP, bare blast          %9.1f MB/s\n", bare);
    std::printf("median: library %.1f MB/s, app %.1f MB/s [%.1f-%.1f] (%.1f MS/s), app/library %.2f, app/bare %.2f"
                " (status %d)\n",
                Median(libraryRates), app, appRates.empty() ? 0.0 : *std::min_element(appRates.begin(), appRates.end()),
                appRates.empty() ? 0.0 : *std::max_element(appRates.begin(), appRates.end()), app / 4, ratio,
                app / bare, status);
    std::printf("  goal app/library >= 0.60: %s; goal 4 x %.0f MB/s: %.2f of it\n", ratio >= 0.6 ? "met" : "missed",
                need, app / (4 * need));
    std::printf("  queue peak %d of %d blocks, peak resident %.0f MB (%.0f MB before streaming)\n", peakQueued,
                VYRN::DataSender::Capacity, PeakResidentMb(), residentBefore);
    return status == 0 ? 0 : 1;
}
