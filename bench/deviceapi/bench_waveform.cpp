// Waveform download and real-time streaming to the in-process emulator over
// loopback, next to raw loopback TCP throughput and bare packet exchanges of
// the same sizes measured in the same run. Download rounds alternate with bare
// rounds of as many exchanges; the medians are printed.
// Usage: bench_waveform [download MiB per round] [stream seconds]
#include <benchsupport.h>

#include <deviceapi/device.h>

#include <instrumentcore.h>
#include <tcpserver.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

const int kRounds = Bench::size(5, 2);

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A peer on loopback that reads requestSize bytes and answers replySize bytes,
// or, with a reply size of 0, only reads.
class Peer
{
public:
    Peer(size_t requestSize, size_t replySize)
        : acceptor_(io_, {asio::ip::address_v4::loopback(), 0})
        , thread_([this, requestSize, replySize] {
            asio::ip::tcp::socket s(io_);
            acceptor_.accept(s);
            s.set_option(asio::ip::tcp::no_delay(true));
            std::vector<uint8_t> in(requestSize), out(replySize);
            std::error_code ec;
            while (!ec) {
                asio::read(s, asio::buffer(in), ec);
                if (!ec && replySize)
                    asio::write(s, asio::buffer(out), ec);
            }
        })
    {
        client_.connect(acceptor_.local_endpoint());
        client_.set_option(asio::ip::tcp::no_delay(true));
    }
    ~Peer()
    {
        client_.close();
        thread_.join();
    }
    asio::ip::tcp::socket &client() { return client_; }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket client_{io_};
    std::thread thread_;
};

double RawMegabytesPerSecond(double seconds)
{
    Peer peer(65536, 0);
    std::vector<uint8_t> block(65536);
    size_t sent = 0;
    const auto start = Clock::now();
    while (Seconds(start) < seconds) {
        asio::write(peer.client(), asio::buffer(block));
        sent += block.size();
    }
    return sent / Seconds(start) / 1e6;
}

// Round trips of one packet call: opcode and length, then a block of the data
// (from the start again when it runs out) out; a status block back, the way a
// bare program would make them. Trips per second.
double PacketRoundTrips(Peer &peer, const void *data, size_t size, size_t block, size_t trips)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint8_t head[8] = {8};
    std::vector<uint8_t> in(9);
    size_t at = 0;
    const auto start = Clock::now();
    for (size_t i = 0; i < trips; ++i) {
        if (at + block > size)
            at = 0;
        const std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(bytes + at, block)};
        asio::write(peer.client(), out);
        asio::read(peer.client(), asio::buffer(in));
        at += block;
    }
    return trips / Seconds(start);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const size_t downloadMiB = argc > 1 ? size_t(std::atoi(argv[1])) : Bench::size(64, 2);
    const double streamSeconds = argc > 2 ? std::atof(argv[2]) : Bench::size(10.0, 0.3);

    emulator::InstrumentCore core;
    emulator::TcpServer server(core);
    const eth_settings eth = [&] {
        eth_settings s{};
        s.address[0] = 127;
        s.address[3] = 1;
        s.port = server.start();
        s.timeout_ms = 5000;
        return s;
    }();
    device_handle handle = nullptr;
    channel_handle channels[1] = {};
    if (device_open_eth(&eth, 1, &handle, channels, nullptr) != 0) {
        std::fprintf(stderr, "cannot open the emulated instrument\n");
        return 1;
    }

    // Rounds of a download through the library and the same number of bare
    // exchanges of the same data, one after the other, so that both see the
    // same machine load. The emulator only checks and counts what arrives.
    core.setKeepDownloads(false);
    const size_t pairs = downloadMiB * (1u << 20) / 4;
    std::vector<int16_t> waveform(2 * pairs);
    for (size_t i = 0; i < waveform.size(); ++i)
        waveform[i] = int16_t(i * 7);
    Peer downloadPeer(8 + dorvik::kDownloadBlockSize, 9);
    std::vector<double> libraryRates, bareRates, ratios;
    int downloaded = 0;
    for (int round = 0; round < kRounds && downloaded == 0; ++round) {
        tx_clear_waveform(&handle);
        core.clearLog();
        uint16_t number = 0;
        const auto start = Clock::now();
        downloaded = tx_download_waveform(&handle, waveform.data(), uint32_t(pairs), &number);
        const double seconds = Seconds(start);
        const size_t packets = (handle->packets->segments().back().last + 1) / (dorvik::kDownloadBlockSize / 4);
        libraryRates.push_back(packets / seconds);
        bareRates.push_back(PacketRoundTrips(downloadPeer, waveform.data(), waveform.size() * 2,
                                             dorvik::kDownloadBlockSize, packets));
        ratios.push_back(libraryRates.back() / bareRates.back());
    }
    core.clearLog();

    std::vector<int16_t> block(2 * 1000000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = int16_t(i * 3);
    uint64_t streamed = 0;
    int streamStatus = 0;
    const auto start = Clock::now();
    while (streamStatus == 0 && Seconds(start) < streamSeconds) {
        streamStatus = tx_send_stream(&channels[0], 0, block.data(), uint32_t(block.size() / 2));
        streamed += block.size() * 2;
        if (streamed % (1u << 30) < block.size() * 2)
            core.clearLog();
    }
    const double streamTime = Seconds(start);
    device_close(&handle);

    const double raw = RawMegabytesPerSecond(Bench::size(2.0, 0.2));
    Peer streamPeer(8 + dorvik::kStreamBlockSize, 9);
    const double streamTrips
        = PacketRoundTrips(streamPeer, block.data(), block.size() * 2, dorvik::kStreamBlockSize, Bench::size(20000, 500));
    const double streamBound = streamTrips * (dorvik::kStreamBlockSize - dorvik::kPacketOverhead) / 1e6;

    const double downloadPackets = Median(libraryRates);
    const double downloadRate = downloadPackets * (dorvik::kDownloadBlockSize - dorvik::kPacketOverhead) / 1e6;
    const double streamRate = streamed / streamTime / 1e6;
    std::printf("loopback TCP, raw            %9.1f MB/s\n", raw);
    std::printf("download %zu MiB x %zu (status %d)   %9.1f MB/s\n", downloadMiB, libraryRates.size(), downloaded,
                downloadRate);
    std::printf("  packets/s %.0f, bare 16-KiB exchanges/s %.0f, ratio %.2f (medians of %zu rounds)\n",
                downloadPackets, Median(bareRates), Median(ratios), ratios.size());
    std::printf("stream %.1f s (status %d)     %9.1f MB/s   ratio to raw %.2f   (%.1f MS/s)\n", streamTime,
                streamStatus, streamRate, streamRate / raw, streamRate / 4);
    std::printf("  bare 64-KiB exchanges/s %.0f, payload bound %.1f MB/s, ratio %.2f\n", streamTrips, streamBound,
                streamRate / streamBound);
    return downloaded == 0 && streamStatus == 0 ? 0 : 1;
}
