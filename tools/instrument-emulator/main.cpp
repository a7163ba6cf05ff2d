// Instrument emulator as a program: serves the instrument's network service on
// 127.0.0.1 until interrupted. By default it is a healthy instrument; options
// give it the faults the updater must cope with.
#include "instrumentcore.h"
#include "tcpserver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: %s [options] [port]\n"
    "  port                  TCP port on 127.0.0.1 (default 5000; 0 picks a free port)\n"
    "  --model-record=STATE  the stored hardware model record: valid (default), blank\n"
    "                        (nothing stored yet) or broken (its CRC does not match)\n"
    "  --kernel-info=TEXT    the answer to the kernel-information command; \\n and \\r\n"
    "                        stand for line feed and carriage return (default:\n"
    "                        \"OMX_PowerSourceType: 0\\nModel: 132\\n\")\n"
    "  --refuse-record=ID    on SIGUSR1, answer every write command of record ID with a\n"
    "                        failure status (the instrument refuses it); SIGUSR2 stops\n"
    "  -h, --help            this text\n";

bool StartsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// "\n" and "\r" as the characters they name; "\\" as one backslash.
std::string Unescape(const char *text)
{
    std::string out;
    for (const char *c = text; *c; ++c) {
        if (*c == '\\' && (c[1] == 'n' || c[1] == 'r' || c[1] == '\\')) {
            ++c;
            out.push_back(*c == 'n' ? '\n' : *c == 'r' ? '\r' : '\\');
        } else {
            out.push_back(*c);
        }
    }
    return out;
}

int Usage(const char *program, int status)
{
    std::fprintf(status == 0 ? stdout : stderr, kUsage, program);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    emulator::InstrumentCore core;
    long port = 5000;
    bool portGiven = false;
    int refusedRecord = -1;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)
            return Usage(argv[0], 0);
        if (StartsWith(arg, "--model-record=")) {
            const char *state = arg + std::strlen("--model-record=");
            if (std::strcmp(state, "valid") == 0)
                core.setModelRecord(emulator::ModelRecordState::Valid);
            else if (std::strcmp(state, "blank") == 0)
                core.setModelRecord(emulator::ModelRecordState::Blank);
            else if (std::strcmp(state, "broken") == 0)
                core.setModelRecord(emulator::ModelRecordState::Broken);
            else {
                std::fprintf(stderr, "invalid model record state: %s (valid, blank or broken)\n", state);
                return 2;
            }
        } else if (StartsWith(arg, "--kernel-info=")) {
            const std::string text = Unescape(arg + std::strlen("--kernel-info="));
            core.setRunCommandReply(std::vector<uint8_t>(text.begin(), text.end()));
        } else if (StartsWith(arg, "--refuse-record=")) {
            refusedRecord = std::atoi(arg + std::strlen("--refuse-record="));
        } else if (arg[0] != '-' && !portGiven) {
            char *end = nullptr;
            port = std::strtol(arg, &end, 10);
            if (*end != '\0' || end == arg || port < 0 || port > 65535) {
                std::fprintf(stderr, "invalid port: %s\n", arg);
                return 2;
            }
            portGiven = true;
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", arg);
            return Usage(argv[0], 2);
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    emulator::TcpServer server(core);
    if (server.start(uint16_t(port)) == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%ld: %s\n", port, server.error().c_str());
        return 1;
    }
    std::printf("instrument emulator listening on 127.0.0.1:%u\n", unsigned(server.port()));
    std::fflush(stdout);

    int received = 0;
    for (;;) {
        sigwait(&signals, &received);
        if (received == SIGUSR1 && refusedRecord >= 0) {
            emulator::Fault refusal{emulator::Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
            refusal.record = refusedRecord;
            core.injectFault(refusal);
            std::printf("refusing record %d\n", refusedRecord);
        } else if (received == SIGUSR2) {
            core.clearFaults();
            std::printf("refusing nothing\n");
        } else if (received != SIGUSR1) {
            break;
        }
        std::fflush(stdout);
    }
    server.stop();
    return 0;
}
