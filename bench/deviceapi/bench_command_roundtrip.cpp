// Command and query round trips per second through the device library to the
// in-process emulator over loopback, next to a bare TCP ping-pong that moves
// the same bytes each way, measured in the same run.
#include <benchsupport.h>

#include <deviceapi/command_record.h>
#include <deviceapi/device.h>

#include <instrumentcore.h>
#include <tcpserver.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <typename Step>
double RatePerSecond(int count, Step step)
{
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        step();
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// Echo peer: answers every request of requestSize bytes with replySize bytes.
double PingPong(int count, size_t requestSize, size_t replySize)
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    std::thread peer([&] {
        asio::ip::tcp::socket s(io);
        acceptor.accept(s);
        s.set_option(asio::ip::tcp::no_delay(true));
        std::vector<uint8_t> in(requestSize), out(replySize);
        for (int i = 0; i < count; ++i) {
            asio::read(s, asio::buffer(in));
            asio::write(s, asio::buffer(out));
        }
    });
    asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    client.set_option(asio::ip::tcp::no_delay(true));
    std::vector<uint8_t> out(requestSize), in(replySize);
    const double rate = RatePerSecond(count, [&] {
        asio::write(client, asio::buffer(out));
        asio::read(client, asio::buffer(in));
    });
    peer.join();
    return rate;
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : Bench::size(20000, 500);

    emulator::InstrumentCore core;
    emulator::TcpServer server(core);
    device_object device;
    device.channelCount = 1;
    interface_settings settings{};
    settings.kind = INTERFACE_ETH;
    settings.address[0] = 127;
    settings.address[3] = 1;
    settings.port = server.start();
    settings.timeout_ms = 2000;
    if (dorvik::CreateBus(&device, settings, 0) != 0) {
        std::fprintf(stderr, "cannot reach the emulator\n");
        return 1;
    }

    // Wire sizes: opcode, length and record out; block head and status back.
    const double commands = RatePerSecond(count, [&] {
        dorvik::command_record start(18);
        dorvik::DeviceSendCommand(&device, start);
        core.clearLog();
    });
    const double commandBaseline = PingPong(count, 4 + 4 + 256, 5 + 4);
    // Queries add capacity and time-out words out, and a sized 128-byte reply back.
    uint8_t reply[dorvik::kQueryReplySize];
    const double queries = RatePerSecond(count, [&] {
        dorvik::DeviceQuery(&device, 149, reply);
        core.clearLog();
    });
    const double queryBaseline = PingPong(count, 4 + 4 + 256 + 8, 5 + 4 + 4 + 128);

    std::printf("round trips over loopback, %d each\n", count);
    std::printf("  command  %10.0f /s   bare TCP %10.0f /s   ratio %.2f\n", commands, commandBaseline,
                commands / commandBaseline);
    std::printf("  query    %10.0f /s   bare TCP %10.0f /s   ratio %.2f\n", queries, queryBaseline,
                queries / queryBaseline);
    return 0;
}
