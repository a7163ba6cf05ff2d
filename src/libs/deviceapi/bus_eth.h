#pragma once

#include "abus.h"
#include "eth_reply.h"
#include "sockio.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace dorvik {

// Opcodes of the Ethernet link: the abus operation numbers.
enum EthOpcode : uint32_t {
    kEthListDevices = 1,
    kEthOpen = 2,
    kEthClose = 3,
    kEthSetTimeout = 4,
    kEthWriteCommand = 5,
    kEthTransact = 6,
    kEthReadReply = 7,
    kEthWriteStream = 8,
    kEthRequest10 = 10,
    kEthResetStream = 11,
    kEthWriteIdentity = 12, // also carries bus firmware images
    kEthRequest13 = 13,
    kEthRequest14 = 14,
    kEthReadBytes = 16,
    kEthRequest17 = 17,
    kEthQueryBusInfo = 18,
    kEthRunCommand = 19,
};

constexpr size_t kEthHandshakeSize = 36;
constexpr size_t kEthHandshakeReplySize = 4;
constexpr size_t kEthOpenFieldsSize = 282; // opcode-2 reply after its status
constexpr size_t kEthWritePiece = 65536;
constexpr size_t kEthReceiveChunk = 65536;
constexpr int kEthConnectAttempts = 5;
constexpr int kEthReceiveBuffer = 0x2000000;
constexpr size_t kEthBusInfoSize = 12;  // opcode-18 reply after its status
constexpr int kEthResyncReplies = 4;    // replies read past while waiting for the marker

// While a floor is set, every Ethernet bus waits at least that long for a reply; 0
// removes it. Not exported: only the tests' build of the library offers it (testingseams.h).
void SetEthTimeoutFloor(int32_t ms);

// The instrument's network service over TCP, one operation at a time in the
// caller's thread. Connects race a timer on asio's I/O context; every call
// after that is a blocking send and a blocking receive bounded by the
// record's time-out, and a reply mostly arrives whole in one receive, so one
// exchange costs what a bare program's would. After a time-out or a malformed reply the next operation
// reconnects first, so no late reply is taken for another call's answer. A
// reconnect that the service does not answer in time fails that operation
// with 10 and leaves the reconnect to the next one; a link closed or reset by
// the peer, even one noticed only as the reconnect drops it, and a reconnect
// refused even once, report -8 from then on: an instrument that
// went away and came back is a new session, never the same link. A call that timed
// out before any byte of its reply came leaves the link framed: the next
// operation sends a bus information call as a marker on the same connection and
// drops what arrives before its reply, so an instrument that stops answering
// holds one connection, not one per retry.
class DORVIK_INTERNAL bus_eth final : public abus, private EthByteSource
{
public:
    bus_eth(const interface_settings &settings, int32_t deviceIndex, uint32_t reserved);
    ~bus_eth() override;

    int32_t list_devices(device_info *items, uint32_t capacity, uint32_t *count) override;
    int32_t open() override;
    int32_t close() override;
    int32_t set_timeout(int32_t ms) override;
    int32_t write_command(const uint8_t *bytes, int32_t *length) override;
    int32_t transact(const uint8_t *request, int32_t *requestLength, uint8_t *reply, int32_t *replyLength,
                     uint32_t timeoutMs) override;
    int32_t read_reply(uint8_t *buffer, int32_t *length) override;
    int32_t write_stream(const uint8_t *bytes, int32_t *length) override;
    int32_t read_stream(uint8_t *buffer, int32_t *length) override;
    int32_t request10() override;
    int32_t reset_stream() override;
    int32_t write_identity(const uint8_t *record, uint8_t length) override;
    int32_t request13() override;
    int32_t request14() override;
    int32_t write_bus_firmware(const uint8_t *image, int32_t length) override;
    int32_t read_bytes(uint8_t *buffer, int32_t count) override;
    int32_t request17() override;
    int32_t query_bus_info() override;
    int32_t run_command(const uint8_t *request, int32_t length, uint8_t *reply, int32_t *replyLength) override;
    // One write_stream call whose bytes go out from the pieces as they lie.
    int32_t write_stream_pieces(const BytePiece *pieces, size_t count, int32_t *length) override;
    void abort() override;
    bool waitsOnInstrument() const override;
    int32_t write_command_aside(const uint8_t *bytes, int32_t length) override;

    const EthReplyReader &replies() const { return reader_; }

private:
    // A call argument: a u32 value, or a u32 count followed by that many bytes,
    // from one place or from pieces.
    struct Arg
    {
        uint32_t value;
        const uint8_t *bytes = nullptr;
        const BytePiece *pieces = nullptr;
        size_t pieceCount = 0;
    };
    enum class Link { Unconnected, Connected, Resync, Lost };

    // Writes the call and reads its reply: 0 when a reply arrived, else the link's failure.
    int32_t call(uint32_t opcode, std::initializer_list<Arg> args);
    // The same, giving the reply's status when a reply arrived.
    int32_t callStatus(uint32_t opcode, std::initializer_list<Arg> args);
    // Connects and opens the link. A reconnect tries again only after a connect not
    // answered in time: a refused one means the instrument was gone.
    int32_t establish(bool reconnect = false);
    // Whether the instrument closed or reset the connection an out-of-step link is about
    // to leave; what arrived on it before is dropped with it.
    bool peerClosed();
    // Brings a link in Resync back: drops the late reply, or reconnects.
    int32_t resync();
    void tellLateWrite(std::optional<int32_t> status);
    // The reply just read answers the marker of a resync.
    bool isMarkerAnswer() const;
    asio::ip::tcp::endpoint endpoint() const;
    // The link's opening words: the interface record, the device index, the reserved word.
    void handshake(uint8_t out[kEthHandshakeSize]) const;
    int32_t connectOnce(const asio::ip::tcp::endpoint &endpoint, int ms);
    std::error_code connectTimed(const asio::ip::tcp::endpoint &endpoint, int ms);
    int32_t writeAll(std::vector<sockio::Piece> &pieces);
    int32_t readExact(uint8_t *buffer, size_t count) override;
    // framed: nothing of the reply was read and the call went out whole.
    int32_t failed(int32_t status, bool framed = false);
    // The connected socket becomes the one abort() cuts; false when aborted.
    bool publishSocket();
    void shutdownSocket();
    // Ends the wait for an aside record's answer, and its thread.
    void endAsideWait();
    int timeoutMs() const { return settings_.timeout_ms > 0 ? settings_.timeout_ms : 0; }
    int replyTimeoutMs() const;

    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    std::error_code lastError_;
    interface_settings settings_;
    int appliedTimeoutMs_ = -1; // the socket's own time-out, as last set
    uint32_t reserved_;
    uint32_t opcode_ = 0;
    Link link_ = Link::Unconnected;
    EthReplyReader reader_;
    std::vector<uint8_t> head_;           // opcode and argument words of the call
    std::vector<sockio::Piece> pieces_;   // the call as written, words and bytes
    std::vector<uint8_t> received_;       // received ahead of the reader
    size_t receivedBegin_ = 0;
    size_t receivedEnd_ = 0;
    size_t consumed_ = 0;      // reply bytes taken since the call was written
    bool lateReply_ = false;   // a timed-out call's reply may still come, whole
    bool markerSent_ = false;  // the call whose reply ends a resync went out
    // Markers written whose answers were not read: an instrument that held them answers
    // each late, one that dropped them never does. Their answers are skipped.
    uint32_t markersDue_ = 0;
    bool lateWrite_ = false;   // the reply owed is a write command's
    std::mutex socketGuard_;   // socketHandle_ against abort() from another thread
    sockio::Handle socketHandle_ = sockio::Handle(-1);
    bool socketPublished_ = false;
    std::atomic<bool> aborted_{false};
    // Waits on the aside connection for the instrument's answer to its record.
    std::thread asideWait_;
    std::mutex asideGuard_; // asideWait_ against a second aside write
    std::atomic<bool> asideEnding_{false};
    std::atomic<bool> asideDone_{false}; // its thread has ended
};

} // namespace dorvik
