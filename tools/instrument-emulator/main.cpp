// Instrument emulator as a program: serves the instrument's network service on
// 127.0.0.1 until interrupted.
#include "instrumentcore.h"
#include "tcpserver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    long port = 5000;
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "usage: %s [port]   (default 5000; 0 picks a free port)\n", argv[0]);
        return 2;
    }
    if (argc == 2) {
        char *end = nullptr;
        port = std::strtol(argv[1], &end, 10);
        if (*end != '\0' || port < 0 || port > 65535) {
            std::fprintf(stderr, "invalid port: %s\n", argv[1]);
            return 2;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    emulator::InstrumentCore core;
    emulator::TcpServer server(core);
    if (server.start(uint16_t(port)) == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%ld: %s\n", port, server.error().c_str());
        return 1;
    }
    std::printf("instrument emulator listening on 127.0.0.1:%u\n", unsigned(server.port()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    return 0;
}
