// The emulator program's trace: one line per call the instrument received, with what
// a tester needs of it (the record and its key fields) and the status answered.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace emulator {

// The call's name ("write-command", "transact", ...); "call <n>" for an unknown one.
std::string OpcodeName(uint32_t opcode);

// What a call carries, read by the device library's own record decoding: for a record
// its id, name and key fields (output, carrier, play list, stream); for a waveform
// packet the transfer it begins.
std::string DescribeCall(uint32_t opcode, const uint8_t *data, size_t size);

// Writes the trace lines. Waveform packets that only continue a transfer are counted
// and written as one line, before the next other call or once a second.
class CallTrace
{
public:
    explicit CallTrace(std::FILE *out) : out_(out) {}

    // status: what was answered; none when the call was left unanswered.
    void call(uint32_t opcode, const uint8_t *data, size_t size, std::optional<int32_t> status);
    // Writes the packets counted so far.
    void flush();

private:
    void flushLocked();

    std::FILE *out_;
    std::mutex mutex_;
    size_t packets_ = 0;
    size_t packetBytes_ = 0;
    size_t packetFailures_ = 0;
    int64_t lastSummaryMs_ = 0;
};

} // namespace emulator
