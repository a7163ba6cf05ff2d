#pragma once

#include "bytes.h"
#include "internal.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dorvik {

// Statuses of the bus layer besides 0 (success) and -8 (link lost).
enum BusStatus : int32_t {
    kUsbOpenFailed = -301,
    kUsbTransferFailed = -302,
    kUsbNotReady = -303,
    kUsbResetFailed = -304,
    kUsbStalled = -305,     // the instrument stalled a command: it is there and refused it
    kBusBadFirmwareImage = -310, // not a boot image of the bus controller (busimage.h); nothing sent
    kBusTimeout = 10,       // reply incomplete within the time-out, or handshake failed
    kBusBadReply = 11,      // reply longer than its buffer or shorter than its fields
    kBusUnknownKind = -1,
};

// One bus per device object; the only way the library reaches the instrument.
// The declaration order of the virtual operations is their opcode on the
// Ethernet link. In-out lengths enter as the size offered and leave as the
// size transferred.
class DORVIK_INTERNAL abus
{
public:
    explicit abus(int32_t deviceIndex) : device_index(deviceIndex) {}
    virtual ~abus();

    abus(const abus &) = delete;
    abus &operator=(const abus &) = delete;

    // Fills at most capacity records; count receives how many were filled.
    virtual int32_t list_devices(device_info *items, uint32_t capacity, uint32_t *count) = 0;
    virtual int32_t open() = 0;
    virtual int32_t close() = 0;
    virtual int32_t set_timeout(int32_t ms) = 0;
    virtual int32_t write_command(const uint8_t *bytes, int32_t *length) = 0;
    virtual int32_t transact(const uint8_t *request, int32_t *requestLength, uint8_t *reply,
                             int32_t *replyLength, uint32_t timeoutMs) = 0;
    virtual int32_t read_reply(uint8_t *buffer, int32_t *length) = 0;
    virtual int32_t write_stream(const uint8_t *bytes, int32_t *length) = 0;
    virtual int32_t read_stream(uint8_t *buffer, int32_t *length) = 0;
    virtual int32_t request10() = 0;
    virtual int32_t reset_stream() = 0;
    virtual int32_t write_identity(const uint8_t *record, uint8_t length) = 0;
    virtual int32_t request13() = 0;
    virtual int32_t request14() = 0;
    virtual int32_t write_bus_firmware(const uint8_t *image, int32_t length) = 0;
    virtual int32_t read_bytes(uint8_t *buffer, int32_t count) = 0;
    virtual int32_t request17() = 0;
    virtual int32_t query_bus_info() = 0;
    // replyLength enters as the reply buffer's capacity. Default: nothing moves.
    virtual int32_t run_command(const uint8_t *request, int32_t length, uint8_t *reply, int32_t *replyLength);

    // Not a link operation of its own: write_stream of the pieces put end to
    // end, so that a packet need not be copied together around its samples
    // where the bus can send it piecewise. *length receives the total.
    // Default: the pieces are gathered into one buffer for write_stream.
    virtual int32_t write_stream_pieces(const BytePiece *pieces, size_t count, int32_t *length);

    // Callable from another thread while an operation runs: cuts a blocking
    // exchange short, and every operation after it reports -8. Default: nothing
    // to cut (the bus's own time-outs bound its calls).
    virtual void abort() {}

    // A call went unanswered and the link has not come back in step: a call now would
    // first wait on what the instrument still owes.
    virtual bool waitsOnInstrument() const { return false; }
    // From any thread, also while an operation runs: write_command on a connection of its
    // own, not waiting for an answer nor behind the calls the link holds. 0 once written;
    // -8 where the bus has no such connection or it could not be made.
    virtual int32_t write_command_aside(const uint8_t *bytes, int32_t length);
    // The instrument's answer (its status) to the record write_command_aside wrote, read on
    // that connection whenever it comes, on a thread of the bus's own; the bus waits for it
    // until it is destroyed or aborted. Set before the write.
    std::function<void(int32_t)> asideAnswer;

    static constexpr int kIdentitySize = 256;

    int32_t current_timeout = 0;
    int32_t second_timeout = 0;
    int32_t third_timeout = 0;
    uint32_t bus_firmware_version = 0; // major << 16 | minor << 8 | patch
    uint32_t link_speed_code = 0;
    uint32_t link_rate = 0;            // MB/s
    uint8_t identity[kIdentitySize] = {};
    uint16_t device_release = 0;
    int32_t device_index = 0;
    // Bytes the instrument has answered with (USB: moved either way, as a transfer that
    // completes was taken by it), read from any thread. A send into the socket's buffer
    // proves nothing: a call during which this stands still is waiting on the instrument.
    std::atomic<uint64_t> traffic{0};
    // When the call now inside the bus began, in steady-clock milliseconds (0: none is).
    std::atomic<int64_t> callSinceMs{0};
    // While not 0, the longest a reply is waited for where the bus's own time-out is
    // longer. Set by the calling thread around its call.
    int32_t replyWaitCapMs = 0;
    // Write commands that went out and were left owing their answer, counted; and the
    // answer the last of them owed, told once the link reads it late (its status), or
    // none where the link came back in step without it. On the calling thread.
    uint64_t owedWrites = 0;
    std::function<void(std::optional<int32_t>)> lateWriteAnswer;

private:
    std::vector<uint8_t> gathered_; // write_stream_pieces' default
};

// Succeeds at every operation without any traffic.
class DORVIK_INTERNAL bus_pcie final : public abus
{
public:
    using abus::abus;
    int32_t list_devices(device_info *, uint32_t, uint32_t *) override { return 0; }
    int32_t open() override { return 0; }
    int32_t close() override { return 0; }
    int32_t set_timeout(int32_t) override { return 0; }
    int32_t write_command(const uint8_t *, int32_t *) override { return 0; }
    int32_t transact(const uint8_t *, int32_t *, uint8_t *, int32_t *, uint32_t) override { return 0; }
    int32_t read_reply(uint8_t *, int32_t *) override { return 0; }
    int32_t write_stream(const uint8_t *, int32_t *) override { return 0; }
    int32_t read_stream(uint8_t *, int32_t *) override { return 0; }
    int32_t request10() override { return 0; }
    int32_t reset_stream() override { return 0; }
    int32_t write_identity(const uint8_t *, uint8_t) override { return 0; }
    int32_t request13() override { return 0; }
    int32_t request14() override { return 0; }
    int32_t write_bus_firmware(const uint8_t *, int32_t) override { return 0; }
    int32_t read_bytes(uint8_t *, int32_t) override { return 0; }
    int32_t request17() override { return 0; }
    int32_t query_bus_info() override { return 0; }
};

// The USB bus for an instrument index.
DORVIK_INTERNAL std::unique_ptr<abus> MakeUsbBus(int32_t index);

} // namespace dorvik
