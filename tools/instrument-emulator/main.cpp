// Instrument emulator as a program: serves the instrument's network service on
// 127.0.0.1 until interrupted. By default it is a healthy instrument; options
// give it the faults the updater must cope with, and lines on its standard input
// the faults of a trial by hand.
#include "calltrace.h"
#include "instrumentcore.h"
#include "tcpserver.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// This text is passed to fprintf as a format: Usage fills its one %s with the program name, so a
// literal percent sign added here must be doubled.
const char kUsage[] =
    "usage: %s [options] [port]\n"
    "  port                  TCP port on 127.0.0.1 (default 5000; 0 picks a free port)\n"
    "  --model-record=STATE  the stored hardware model record: valid (default), blank\n"
    "                        (nothing stored yet) or broken (its CRC does not match)\n"
    "  --kernel-info=TEXT    the answer to the kernel-information command; \\n and \\r\n"
    "                        stand for line feed and carriage return (default:\n"
    "                        \"OMX_PowerSourceType: 0\\nModel: 132\\n\")\n"
    "  --refuse-record=ID    on SIGUSR1, answer every write command of record ID with a\n"
    "                        failure status (the instrument refuses it); SIGUSR2 clears\n"
    "                        every fault as the command clear does\n"
    "  --trace               print one line per call received: its name, for a record\n"
    "                        its id and key fields (output rf/mod, carrier frequency and\n"
    "                        level, play-list entries with rate, stream rate), for the\n"
    "                        first packet of a waveform transfer its slot and samples,\n"
    "                        then \"-> STATUS\" answered or \"-> not answered\"; packets\n"
    "                        that continue a transfer are counted on one line a second\n"
    "  --paced               take stream samples at the stream's sample rate, as an\n"
    "                        instrument's buffer of 512 KiB drains: a stream packet is\n"
    "                        answered once the buffer has room for it\n"
    "  -h, --help            this text\n"
    "\n"
    "Commands, one per line on standard input (each is confirmed on standard output):\n"
    "  refuse ID [once] [at OFFSET=VALUE]\n"
    "                        answer write commands of record ID (whose byte OFFSET is\n"
    "                        VALUE) with failure status 67, every time or once; the\n"
    "                        others are answered as usual\n"
    "  drop [ID [once] [at OFFSET=VALUE]]\n"
    "                        carry every call (or those records) out, never answer it\n"
    "  hold ID MS [once] [at OFFSET=VALUE]\n"
    "                        carry write commands of record ID out MS ms after they\n"
    "                        arrive, then answer them (an instrument slow to take them)\n"
    "  hang                  answer nothing: calls are read and held, new clients wait\n"
    "  clear                 end every fault above; held calls are then served\n"
    "The end of standard input leaves the emulator running.\n";

// The same number as kStatusBadCrc (0x43), so a client sees a refusal as it would a CRC mismatch.
// The usage text spells out 67 and has to change along with it.
constexpr int32_t kRefusedStatus = 67;

// A text shorter than the prefix does not match, because the comparison stops at its terminator.
// The callers include the "=" in the prefix, so an option given without it ends up as an unknown
// argument.
bool StartsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// "\n" and "\r" as the characters they name; "\\" as one backslash.
std::string Unescape(const char *text)
{
    std::string out;
    for (const char *c = text; *c; ++c) {
        // Looking at c[1] is within bounds because *c is not the terminator. A backslash at the
        // very end, or before another letter as in "\t", is kept as it stands. Both characters of
        // a pair are consumed together, so backslash, backslash, n gives a backslash and an n, not
        // a line feed.
        if (*c == '\\' && (c[1] == 'n' || c[1] == 'r' || c[1] == '\\')) {
            ++c;
            out.push_back(*c == 'n' ? '\n' : *c == 'r' ? '\r' : '\\');
        } else {
            out.push_back(*c);
        }
    }
    return out;
}

// Hands the status back so that main can return it directly: 0 for requested help, which goes to
// standard output, and 2 for a bad command line, which goes to standard error.
int Usage(const char *program, int status)
{
    std::fprintf(status == 0 ? stdout : stderr, kUsage, program);
    return status;
}

void Refuse(emulator::InstrumentCore &core, int record, bool once)
{
    // Positional fields of Fault: kind, opcode, skip, times, value. A times of -1 keeps the fault
    // active until the faults are cleared.
    emulator::Fault refusal{emulator::Fault::FailStatus, emulator::kOpWriteCommand, 0, once ? 1 : -1,
                            kRefusedStatus};
    refusal.record = record;
    core.injectFault(refusal);
    std::printf("refusing record %d%s\n", record, once ? " once" : "");
}

// "ID [once] [at OFFSET=VALUE]": a fault on write commands of one record, by content too;
// a held one names its delay after ID.
bool RecordFault(std::istringstream &words, emulator::Fault::Kind kind, emulator::InstrumentCore &core,
                 bool held = false)
{
    std::string argument;
    if (!(words >> argument))
        return false;
    char *end = nullptr;
    const long record = std::strtol(argument.c_str(), &end, 10);
    // A word read from the stream is never empty, so checking where the parse stopped is enough to
    // reject text that is not a number: "12x" stops at the x, "abc" at the a.
    if (*end != '\0' || record < 0 || record > 255)
        return false;
    // Hits every matching call unless "once" follows. The value is the status a refusal answers.
    emulator::Fault fault{kind, emulator::kOpWriteCommand, 0, -1, kRefusedStatus};
    fault.record = int(record);
    if (held) {
        if (!(words >> argument))
            return false;
        const long ms = std::strtol(argument.c_str(), &end, 10);
        // At most ten minutes. A number too large for long is clamped by strtol and fails this
        // check too, so the cast to int below cannot overflow.
        if (*end != '\0' || ms <= 0 || ms > 600000)
            return false;
        // For a Delay fault the value is itself a number of milliseconds, so the status stored
        // above must go; the wait comes from lateMs alone.
        fault.value = 0;
        fault.lateMs = int(ms);
    }
    std::string word;
    while (words >> word) {
        int offset = 0, value = 0;
        // Catches anything that follows VALUE: "4=1" converts two fields and is accepted, "4=1x"
        // converts three and "4=" one, and both are rejected.
        char tail = 0;
        // times is negative until the first "once", so a repeated "once" falls through to the
        // rejection. A repeated "at" is accepted and the last one counts.
        if (word == "once" && fault.times < 0) {
            fault.times = 1;
        } else if (word == "at" && words >> word && std::sscanf(word.c_str(), "%d=%d%c", &offset, &value, &tail) == 2
                   && offset >= 0 && offset < 252 && value >= 0 && value <= 255) {
            fault.matchOffset = offset;
            fault.matchValue = value;
        } else {
            return false;
        }
    }
    core.injectFault(fault);
    if (held)
        std::printf("holding record %ld %d ms%s", record, fault.lateMs, fault.times == 1 ? " once" : "");
    else
        std::printf("%s record %ld%s", kind == emulator::Fault::Drop ? "dropping" : "refusing", record,
                    fault.times == 1 ? " once" : "");
    if (fault.matchOffset >= 0)
        std::printf(" whose byte %d is %d", fault.matchOffset, fault.matchValue);
    std::printf("\n");
    return true;
}

void Clear(emulator::InstrumentCore &core, emulator::TcpServer &server)
{
    // The faults go before the server thaws, so that calls it held while frozen do not still meet
    // them.
    core.clearFaults();
    server.setFrozen(false);
    std::printf("refusing nothing, answering everything\n");
}

// One line of standard input.
void Command(const std::string &line, emulator::InstrumentCore &core, emulator::TcpServer &server)
{
    std::istringstream words(line);
    std::string verb, extra;
    words >> verb;
    // Blank lines are ignored, including the one that main's added line feed makes when the input
    // ended with a complete line.
    if (verb.empty())
        return;
    if (verb == "refuse") {
        if (RecordFault(words, emulator::Fault::FailStatus, core))
            return;
    } else if (verb == "drop") {
        // This stream is used up finding out whether anything follows the verb. For "drop 18 once"
        // it has already taken "18", so a second stream starts over and RecordFault gets the ID as
        // its first word.
        std::istringstream rest(line.substr(line.find("drop") + 4));
        if (!(rest >> extra)) {
            // Opcode 0 matches every call and -1 never runs out, so this lasts until clear.
            core.injectFault({emulator::Fault::Drop, 0, 0, -1, 0});
            std::printf("dropping every answer\n");
            return;
        }
        std::istringstream again(line.substr(line.find("drop") + 4));
        if (RecordFault(again, emulator::Fault::Drop, core))
            return;
    } else if (verb == "hold") {
        if (RecordFault(words, emulator::Fault::Delay, core, true))
            return;
    } else if (verb == "hang" && !(words >> extra)) {
        server.setFrozen(true);
        std::printf("answering nothing\n");
        return;
    } else if (verb == "clear" && !(words >> extra)) {
        Clear(core, server);
        return;
    }
    std::printf("unknown command: %s (refuse ID [once] [at OFFSET=VALUE], drop [ID ...], hold ID MS ..., hang or clear)\n",
                line.c_str());
}

} // namespace

// Returns 0 after SIGINT or SIGTERM, 1 when the signal descriptor or the listening socket cannot
// be had, and 2 for a bad command line.
int main(int argc, char **argv)
{
    emulator::InstrumentCore core;
    long port = 5000;
    bool portGiven = false;
    // While this is negative, SIGUSR1 is ignored.
    int refusedRecord = -1;
    bool trace = false;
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
        } else if (std::strcmp(arg, "--trace") == 0) {
            trace = true;
        } else if (std::strcmp(arg, "--paced") == 0) {
            core.setPacedStream(true);
        } else if (arg[0] != '-' && !portGiven) {
            char *end = nullptr;
            port = std::strtol(arg, &end, 10);
            // An empty argument also leaves *end at the terminator, so end == arg is needed to
            // reject it. The range check makes the later cast to uint16_t lossless.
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
    // Blocked signals stay pending for signalfd instead of taking their default action, which
    // would end the process. This comes before the server is created because threads inherit the
    // mask of the thread that starts them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("signalfd");
        return 1;
    }

    emulator::TcpServer server(core);
    // The observer captures the tracer by reference, so it must outlive the calls the server
    // reports; the server is stopped below before it goes out of scope.
    emulator::CallTrace tracer(stdout);
    if (trace)
        server.setCallObserver([&tracer](uint32_t opcode, const uint8_t *data, size_t size,
                                         std::optional<int32_t> status) { tracer.call(opcode, data, size, status); });
    if (server.start(uint16_t(port)) == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%ld: %s\n", port, server.error().c_str());
        return 1;
    }
    // Prints the port the server reports, not the one asked for, which may have been 0. The flush
    // matters when standard output is a pipe, where the line would otherwise sit in the buffer.
    std::printf("instrument emulator listening on 127.0.0.1:%u\n", unsigned(server.port()));
    std::fflush(stdout);

    bool reading = true;
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Once standard input has ended it is left out of the poll: it would report ready every
        // time and turn the loop into a busy one. A failed or interrupted poll is simply repeated.
        if (poll(fds, reading ? 2 : 1, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) != ssize_t(sizeof info))
                continue;
            const int received = int(info.ssi_signo);
            if (received == SIGUSR1 && refusedRecord >= 0)
                Refuse(core, refusedRecord, false);
            else if (received == SIGUSR2)
                Clear(core, server);
            else if (received != SIGUSR1)
                break;
        }
        // A pipe whose writer has closed may report POLLHUP without POLLIN; the read then returns
        // 0 and marks the end.
        if (reading && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[512];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                reading = false; // the end of the input; a last line without its line feed counts
                pending.push_back('\n');
            } else {
                pending.append(buffer, size_t(n));
            }
            // A read can hold several lines or stop within one. After "hang\ncle" the first line
            // runs and "cle" waits in pending for the rest.
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                Command(pending.substr(0, end), core, server);
        }
        std::fflush(stdout);
    }
    // Stopping comes before the flush so that the trace includes the last calls served.
    server.stop();
    tracer.flush();
    close(signalFd);
    return 0;
}
