#include "bus_eth.h"

#include "busimage.h"
#include "bytes.h"
#include "sockio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>

namespace dorvik {
namespace {

int64_t SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Ends the bus's wait on the instrument with the call (which marks it once written: a
// write held back is the instrument taking a stream at its pace). A call made inside
// another (a reconnect's open) leaves the outer one waiting afresh.
class CallInside
{
public:
    explicit CallInside(std::atomic<int64_t> &since) : since_(since), outer_(since.load() != 0) {}
    ~CallInside() { since_ = outer_ ? SteadyNowMs() : 0; }
    CallInside(const CallInside &) = delete;
    CallInside &operator=(const CallInside &) = delete;

private:
    std::atomic<int64_t> &since_;
    const bool outer_;
};

bool PeerGone(const std::error_code &ec)
{
    return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::connection_aborted
           || ec == asio::error::broken_pipe || ec == asio::error::not_connected || ec == asio::error::shut_down;
}

int32_t LinkStatus(const std::error_code &ec)
{
    return PeerGone(ec) ? int32_t(DORVIK_BUS_DISCONNECTED) : int32_t(kBusTimeout);
}

// Drops the first n bytes of a piece list.
void Consume(std::vector<sockio::Piece> &pieces, size_t n)
{
    auto it = pieces.begin();
    for (; it != pieces.end() && n >= it->size; ++it)
        n -= it->size;
    pieces.erase(pieces.begin(), it);
    if (!pieces.empty()) {
        pieces.front().data = static_cast<const uint8_t *>(pieces.front().data) + n;
        pieces.front().size -= n;
    }
}

// The front of a piece list, at most limit bytes; the number of pieces.
size_t Front(const std::vector<sockio::Piece> &pieces, size_t limit, sockio::Piece *out)
{
    size_t count = 0;
    for (const auto &p : pieces) {
        if (limit == 0 || count == sockio::kMaxPieces)
            break;
        const size_t take = std::min(limit, p.size);
        out[count++] = {p.data, take};
        limit -= take;
    }
    return count;
}

std::atomic<int32_t> g_timeoutFloorMs{0};

// What a connection of its own may take at the end of the program: an instrument's host
// on the network answers a connect well within it, and its bytes are taken as soon.
constexpr int kAsideConnectMs = 100;
constexpr int kAsideSentMs = 100;
constexpr int kAsideAnswerGraceMs = 500;

std::error_code ConnectTimed(asio::io_context &io, asio::steady_timer &timer, asio::ip::tcp::socket &socket,
                             const asio::ip::tcp::endpoint &endpoint, int ms)
{
    std::error_code result = asio::error::would_block;
    bool finished = false;
    timer.expires_after(std::chrono::milliseconds(ms));
    timer.async_wait([&socket, &finished](const std::error_code &ec) {
        if (!ec && !finished) {
            std::error_code ignored;
            socket.cancel(ignored);
        }
    });
    // A connect that fails early still lasts its share: the timer is left running.
    socket.async_connect(endpoint, [&timer, &result, &finished](const std::error_code &ec) {
        result = ec;
        finished = true;
        if (!ec)
            timer.cancel();
    });
    io.run();
    io.restart();
    return result;
}

// Writes the pieces whole on a blocking socket.
std::error_code SendAll(sockio::Handle socket, std::vector<sockio::Piece> &pieces)
{
    sockio::Piece piece[sockio::kMaxPieces];
    while (!pieces.empty()) {
        const size_t count = Front(pieces, kEthWritePiece, piece);
        std::error_code ec;
        const size_t written = sockio::SendSome(socket, piece, count, ec);
        if (ec)
            return ec;
        Consume(pieces, written);
    }
    return {};
}

// The aside connection's bytes as they come, for as long as they are waited for.
class AsideAnswerSource final : public EthByteSource
{
public:
    AsideAnswerSource(sockio::Handle socket, const std::atomic<bool> &ending)
        : socket_(socket)
        , ending_(ending)
    {
    }

    int32_t readExact(uint8_t *buffer, size_t count) override
    {
        size_t done = 0;
        while (done < count) {
            if (ending_)
                return DORVIK_BUS_DISCONNECTED;
            std::error_code ec;
            if (!sockio::WaitReadable(socket_, kSliceMs, ec)) {
                if (ec == asio::error::timed_out)
                    continue;
                return DORVIK_BUS_DISCONNECTED;
            }
            const size_t got = sockio::ReceiveSome(socket_, buffer + done, count - done, ec);
            if (ec || got == 0)
                return DORVIK_BUS_DISCONNECTED;
            done += got;
        }
        return 0;
    }

private:
    static constexpr int kSliceMs = 50; // how soon an end of the wait is seen
    sockio::Handle socket_;
    const std::atomic<bool> &ending_;
};

} // namespace

void SetEthTimeoutFloor(int32_t ms)
{
    g_timeoutFloorMs = ms;
}

int bus_eth::replyTimeoutMs() const
{
    const int own = replyWaitCapMs > 0 ? std::min(timeoutMs(), int(replyWaitCapMs)) : timeoutMs();
    return std::max(own, int(g_timeoutFloorMs));
}

bus_eth::bus_eth(const interface_settings &settings, int32_t deviceIndex, uint32_t reserved)
    : abus(deviceIndex)
    , socket_(io_)
    , timer_(io_)
    , settings_(settings)
    , reserved_(reserved)
    , received_(kEthReceiveChunk)
{
}

bus_eth::~bus_eth()
{
    // An instrument that dropped the link for the aside connection has taken that client:
    // its answer comes at once, and the device is dropped for that loss just as soon.
    if (link_ == Link::Lost && !aborted_) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAsideAnswerGraceMs);
        while (asideWait_.joinable() && !asideDone_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    endAsideWait();
    shutdownSocket();
}

std::error_code bus_eth::connectTimed(const asio::ip::tcp::endpoint &endpoint, int ms)
{
    return ConnectTimed(io_, timer_, socket_, endpoint, ms);
}

void bus_eth::abort()
{
    std::lock_guard<std::mutex> guard(socketGuard_);
    aborted_ = true;
    asideEnding_ = true;
    if (socketPublished_)
        sockio::ShutdownBoth(socketHandle_);
}

bool bus_eth::publishSocket()
{
    std::lock_guard<std::mutex> guard(socketGuard_);
    if (aborted_)
        return false;
    socketHandle_ = socket_.native_handle();
    socketPublished_ = true;
    return true;
}

void bus_eth::shutdownSocket()
{
    // Whatever was received belongs to the connection that ends here.
    receivedBegin_ = receivedEnd_ = 0;
    lateReply_ = markerSent_ = false;
    markersDue_ = 0;
    {
        std::lock_guard<std::mutex> guard(socketGuard_);
        socketPublished_ = false;
    }
    if (!socket_.is_open())
        return;
    // Closed with an answer unread, the connection would be reset, and what was written
    // last but not yet delivered dropped with it.
    sockio::FinishSending(socket_.native_handle(), 0);
    std::error_code ignored;
    socket_.close(ignored);
}

int32_t bus_eth::failed(int32_t status, bool framed)
{
    if (status == DORVIK_BUS_DISCONNECTED || aborted_) {
        link_ = Link::Lost;
        shutdownSocket();
        return DORVIK_BUS_DISCONNECTED;
    }
    if (status != 0) {
        link_ = Link::Resync;
        // A bus information call cannot be told from the marker that brings the link back.
        lateReply_ = framed && status == kBusTimeout && consumed_ == 0 && opcode_ != kEthQueryBusInfo;
        if (!lateReply_)
            markerSent_ = false;
    }
    return status;
}

int32_t bus_eth::connectOnce(const asio::ip::tcp::endpoint &endpoint, int ms)
{
    shutdownSocket();
    socket_ = asio::ip::tcp::socket(io_);
    // Opened here, not by the connect: a helper process started meanwhile must not inherit it.
    const sockio::Handle handle = sockio::OpenStream(endpoint.protocol().family(), lastError_);
    if (!lastError_)
        socket_.assign(endpoint.protocol(), handle, lastError_);
    if (lastError_)
        return lastError_.value();
    lastError_ = connectTimed(endpoint, ms);
    if (lastError_) {
        std::error_code ignored;
        socket_.close(ignored);
        return lastError_.value();
    }
    if (!publishSocket()) {
        shutdownSocket();
        return DORVIK_BUS_DISCONNECTED;
    }
    return 0;
}

asio::ip::tcp::endpoint bus_eth::endpoint() const
{
    asio::ip::address address;
    if (settings_.ipv6) {
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), settings_.address, bytes.size());
        address = asio::ip::address_v6(bytes);
    } else {
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), settings_.address, bytes.size());
        address = asio::ip::address_v4(bytes);
    }
    return {address, settings_.port};
}

void bus_eth::handshake(uint8_t out[kEthHandshakeSize]) const
{
    std::memcpy(out, &settings_, sizeof settings_);
    StoreLe<uint32_t>(out + 28, uint32_t(device_index));
    StoreLe<uint32_t>(out + 32, reserved_);
}

int32_t bus_eth::establish(bool reconnect)
{
    link_ = Link::Unconnected;
    const asio::ip::tcp::endpoint endpoint = this->endpoint();

    const int share = timeoutMs() / kEthConnectAttempts;
    int32_t status = 0;
    for (int attempt = 0; attempt < kEthConnectAttempts && !aborted_; ++attempt) {
        status = connectOnce(endpoint, share);
        // A reconnect goes on only past connects not answered in time: one the port
        // refused (or any other failure) means the instrument was gone.
        if (status == 0 || status == DORVIK_BUS_DISCONNECTED
            || (reconnect && lastError_ != asio::error::operation_aborted))
            break;
    }
    if (aborted_)
        return DORVIK_BUS_DISCONNECTED;
    if (status != 0)
        return status;

    std::error_code ec;
    socket_.set_option(asio::socket_base::receive_buffer_size(kEthReceiveBuffer), ec);
    if (!ec)
        socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    if (!ec)
        socket_.set_option(asio::socket_base::keep_alive(true), ec);
    // From here every exchange is a blocking call bounded by the time-out.
    if (!ec)
        socket_.non_blocking(false, ec);
    if (!ec) {
        appliedTimeoutMs_ = replyTimeoutMs();
        ec = sockio::SetTimeouts(socket_.native_handle(), appliedTimeoutMs_);
    }
    if (ec) {
        lastError_ = ec;
        shutdownSocket();
        return ec.value();
    }

    uint8_t greeting[kEthHandshakeSize];
    handshake(greeting);
    std::vector<sockio::Piece> pieces{{greeting, sizeof greeting}};
    if (const int32_t written = writeAll(pieces)) {
        shutdownSocket();
        return written;
    }
    uint8_t answer[kEthHandshakeReplySize];
    if (readExact(answer, sizeof answer) != 0) {
        shutdownSocket();
        return kBusTimeout;
    }
    link_ = Link::Connected;

    if (const int32_t failedCall = call(kEthOpen, {}))
        return failedCall;
    uint8_t fields[kEthOpenFieldsSize];
    const int32_t status2 = reader_.takeFields(fields, sizeof fields);
    if (reader_.size() >= sizeof fields) {
        link_speed_code = LoadLe<uint32_t>(fields);
        link_rate = LoadLe<uint32_t>(fields + 4);
        bus_firmware_version = LoadLe<uint32_t>(fields + 8);
        current_timeout = LoadLe<int32_t>(fields + 12);
        second_timeout = LoadLe<int32_t>(fields + 16);
        third_timeout = LoadLe<int32_t>(fields + 20);
        std::memcpy(identity, fields + 24, kIdentitySize);
        device_release = LoadLe<uint16_t>(fields + 24 + kIdentitySize);
    }
    return status2;
}

int32_t bus_eth::writeAll(std::vector<sockio::Piece> &pieces)
{
    if (const std::error_code ec = SendAll(socket_.native_handle(), pieces)) {
        lastError_ = ec;
        return LinkStatus(ec);
    }
    return 0;
}

int32_t bus_eth::readExact(uint8_t *buffer, size_t count)
{
    // Replies mostly arrive whole in one receive; what is left over waits for
    // the next read.
    size_t done = std::min(count, receivedEnd_ - receivedBegin_);
    std::memcpy(buffer, received_.data() + receivedBegin_, done);
    receivedBegin_ += done;
    consumed_ += done;
    const int timeout = replyTimeoutMs();
    if (timeout != appliedTimeoutMs_ && done < count) {
        appliedTimeoutMs_ = timeout;
        if (const std::error_code ec = sockio::SetTimeouts(socket_.native_handle(), timeout)) {
            lastError_ = ec;
            return LinkStatus(ec);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    bool first = true;
    while (done < count) {
        std::error_code ec;
        // The first receive waits at most the socket's time-out; later ones what is left of it.
        if (!first) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                ec = asio::error::timed_out;
            else
                sockio::WaitReadable(socket_.native_handle(), int(left.count()), ec);
        }
        first = false;
        if (!ec) {
            const size_t wanted = count - done;
            if (wanted >= received_.size()) {
                const size_t got = sockio::ReceiveSome(socket_.native_handle(), buffer + done, wanted, ec);
                done += got;
                consumed_ += got;
                traffic += got;
                if (got > 0 && callSinceMs != 0)
                    callSinceMs = SteadyNowMs();
            } else {
                receivedEnd_ = sockio::ReceiveSome(socket_.native_handle(), received_.data(), received_.size(), ec);
                receivedBegin_ = std::min(wanted, receivedEnd_);
                std::memcpy(buffer + done, received_.data(), receivedBegin_);
                done += receivedBegin_;
                consumed_ += receivedEnd_;
                traffic += receivedEnd_;
                if (receivedEnd_ > 0 && callSinceMs != 0)
                    callSinceMs = SteadyNowMs();
            }
        }
        if (ec) {
            lastError_ = ec;
            return LinkStatus(ec);
        }
    }
    return 0;
}

int32_t bus_eth::call(uint32_t opcode, std::initializer_list<Arg> args)
{
    const CallInside inside(callSinceMs);
    if (aborted_)
        return failed(DORVIK_BUS_DISCONNECTED);
    switch (link_) {
    case Link::Lost:
        return DORVIK_BUS_DISCONNECTED;
    case Link::Unconnected:
        return kBusTimeout;
    case Link::Resync:
        if (const int32_t status = resync())
            return status;
        break;
    case Link::Connected:
        break;
    }
    opcode_ = opcode;

    // Words go into head_, byte arguments are written from the caller's memory.
    head_.resize((args.size() + 1) * 4);
    pieces_.clear();
    size_t used = 0;
    size_t segment = 0;
    auto word = [&](uint32_t value) {
        StoreLe<uint32_t>(head_.data() + used, value);
        used += 4;
    };
    word(opcode);
    for (const Arg &arg : args) {
        word(arg.value);
        if ((arg.bytes || arg.pieces) && arg.value) {
            pieces_.push_back({head_.data() + segment, used - segment});
            if (arg.bytes)
                pieces_.push_back({arg.bytes, arg.value});
            pieces_.insert(pieces_.end(), arg.pieces, arg.pieces + arg.pieceCount);
            segment = used;
        }
    }
    if (used > segment)
        pieces_.push_back({head_.data() + segment, used - segment});

    consumed_ = 0;
    if (const int32_t written = writeAll(pieces_))
        return failed(written);
    callSinceMs = SteadyNowMs();
    int32_t status = reader_.read(*this);
    // A marker's late answer is no reply to this call (a bus information call takes it
    // for its own, which then comes late in its place).
    while (status == 0 && markersDue_ > 0 && opcode != kEthQueryBusInfo && isMarkerAnswer()) {
        --markersDue_;
        consumed_ = 0;
        status = reader_.read(*this);
    }
    const int32_t result = failed(status, true);
    lateWrite_ = lateReply_ && opcode == kEthWriteCommand;
    if (lateWrite_)
        ++owedWrites;
    return result;
}

void bus_eth::tellLateWrite(std::optional<int32_t> status)
{
    if (std::exchange(lateWrite_, false) && lateWriteAnswer)
        lateWriteAnswer(status);
}

int32_t bus_eth::resync()
{
    if (lateReply_) {
        // Asks for the bus information once, as a marker: whatever comes before its
        // reply (of another size) is the late reply of the timed-out call, told as such.
        // An instrument that dropped that reply answers the marker; one that is hung
        // answers nothing, and the next operation waits again on the same connection.
        if (!markerSent_) {
            head_.resize(4);
            StoreLe<uint32_t>(head_.data(), kEthQueryBusInfo);
            pieces_.assign({{head_.data(), head_.size()}});
            if (const int32_t written = writeAll(pieces_))
                return failed(written);
            markerSent_ = true;
            ++markersDue_;
        }
        callSinceMs = SteadyNowMs();
        for (int block = 0; block < kEthResyncReplies; ++block) {
            consumed_ = 0;
            if (const int32_t status = reader_.read(*this)) {
                // Nothing came: the instrument may have carried the marker out and dropped
                // its answer too, so the next operation asks again, on the same connection.
                const bool unanswered = status == kBusTimeout && consumed_ == 0;
                const int32_t result = failed(status, true);
                if (unanswered && lateReply_)
                    markerSent_ = false;
                if (!lateReply_)
                    tellLateWrite(std::nullopt);
                return result;
            }
            if (isMarkerAnswer()) {
                tellLateWrite(std::nullopt);
                --markersDue_;
                lateReply_ = markerSent_ = false;
                link_ = Link::Connected;
                return 0;
            }
            // The timed-out call's own reply: a write command's status is the instrument's
            // word on its record.
            tellLateWrite(reader_.status());
        }
        tellLateWrite(std::nullopt);
        lateReply_ = false; // out of step: the next operation reconnects
        return failed(kBusBadReply);
    }
    // The instrument closed the link meanwhile: it went away, whether or not it is back.
    if (peerClosed())
        return failed(DORVIK_BUS_DISCONNECTED);
    if (const int32_t status = establish(true)) {
        // Connected but not answered in time: the service may still be busy
        // with the late call, so the next call tries again. Anything else
        // (refused, unreachable, reset) means the instrument is gone.
        if (status != kBusTimeout || aborted_)
            return failed(DORVIK_BUS_DISCONNECTED);
        shutdownSocket();
        link_ = Link::Resync;
        return kBusTimeout;
    }
    return 0;
}

bool bus_eth::peerClosed()
{
    if (!socket_.is_open())
        return false;
    // A late reply may come before the close; a peer that keeps sending is not closing.
    for (int chunk = 0; chunk < kEthResyncReplies; ++chunk) {
        std::error_code ec;
        if (!sockio::WaitReadable(socket_.native_handle(), 0, ec))
            return ec != asio::error::timed_out;
        sockio::ReceiveSome(socket_.native_handle(), received_.data(), received_.size(), ec);
        if (ec)
            return true;
    }
    return false;
}

bool bus_eth::isMarkerAnswer() const
{
    // A late reply may have the same size: the marker's answer repeats the bus fields the
    // open took.
    if (reader_.size() != kEthBusInfoSize)
        return false;
    const uint8_t *fields = reader_.data();
    return LoadLe<uint32_t>(fields) == link_speed_code && LoadLe<uint32_t>(fields + 4) == link_rate
           && LoadLe<uint32_t>(fields + 8) == bus_firmware_version;
}

bool bus_eth::waitsOnInstrument() const
{
    return link_ == Link::Resync;
}

int32_t bus_eth::write_command_aside(const uint8_t *bytes, int32_t length)
{
    // Nothing of the link's is touched: another thread may be inside a call on it. The
    // instrument serves one client at a time, so this one comes after whatever the link
    // holds that it still carries out, and its record is the first call it then takes.
    const std::lock_guard<std::mutex> oneAtATime(asideGuard_); // callers on two threads
    endAsideWait();
    asideEnding_ = false;
    asideDone_ = false;
    const asio::ip::tcp::endpoint endpoint = this->endpoint();
    uint8_t greeting[kEthHandshakeSize];
    handshake(greeting);
    std::vector<uint8_t> call(8 + size_t(std::max(length, 0)));
    StoreLe<uint32_t>(call.data(), kEthWriteCommand);
    StoreLe<uint32_t>(call.data() + 4, uint32_t(std::max(length, 0)));
    if (length > 0)
        std::memcpy(call.data() + 8, bytes, size_t(length));
    std::vector<uint8_t> message(greeting, greeting + sizeof greeting);
    message.insert(message.end(), call.begin(), call.end());
    auto written = std::make_shared<std::promise<int32_t>>();
    std::future<int32_t> sent = written->get_future();
    // The connection stays open for the answer, which a hung instrument gives once it runs
    // again: the record's outcome is then known, not guessed.
    asideWait_ = std::thread([this, endpoint, message = std::move(message), written, told = asideAnswer]() mutable {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        asio::steady_timer timer(io);
        std::error_code ec;
        const sockio::Handle handle = sockio::OpenStream(endpoint.protocol().family(), ec);
        if (!ec)
            socket.assign(endpoint.protocol(), handle, ec);
        if (!ec)
            ec = ConnectTimed(io, timer, socket, endpoint, kAsideConnectMs);
        if (!ec)
            socket.set_option(asio::ip::tcp::no_delay(true), ec);
        if (!ec)
            socket.non_blocking(false, ec);
        if (!ec)
            ec = sockio::SetTimeouts(socket.native_handle(), kAsideSentMs);
        std::vector<sockio::Piece> pieces{{message.data(), message.size()}};
        if (!ec)
            ec = SendAll(socket.native_handle(), pieces);
        written->set_value(ec ? int32_t(DORVIK_BUS_DISCONNECTED) : 0);
        if (!ec && told) {
            AsideAnswerSource source(socket.native_handle(), asideEnding_);
            uint8_t greeted[kEthHandshakeReplySize];
            EthReplyReader reply;
            if (source.readExact(greeted, sizeof greeted) == 0 && reply.read(source) == 0)
                told(reply.status());
        }
        // What the instrument sent is read first: a close with it unread would reset the
        // connection, and the record with it where it is not yet taken.
        if (socket.is_open())
            sockio::FinishSending(socket.native_handle(), kAsideSentMs);
        std::error_code ignored;
        socket.close(ignored);
        asideDone_ = true;
    });
    return sent.get();
}

void bus_eth::endAsideWait()
{
    asideEnding_ = true;
    if (asideWait_.joinable())
        asideWait_.join();
}

int32_t bus_eth::callStatus(uint32_t opcode, std::initializer_list<Arg> args)
{
    const int32_t failedCall = call(opcode, args);
    return failedCall ? failedCall : reader_.status();
}

int32_t bus_eth::open()
{
    return establish();
}

int32_t bus_eth::close()
{
    int32_t status = 0;
    if (!lastError_ && socket_.is_open() && link_ == Link::Connected) {
        status = callStatus(kEthClose, {});
    } else if (lastError_) {
        status = lastError_.value();
    }
    shutdownSocket();
    lastError_.clear();
    link_ = Link::Unconnected;
    return status;
}

namespace {
uint32_t Size(int32_t length) { return length > 0 ? uint32_t(length) : 0; }
} // namespace

int32_t bus_eth::list_devices(device_info *items, uint32_t capacity, uint32_t *count)
{
    if (const int32_t failedCall = call(kEthListDevices, {}))
        return failedCall;
    return reader_.takeDevices(items, capacity, count);
}

int32_t bus_eth::set_timeout(int32_t ms)
{
    if (const int32_t failedCall = call(kEthSetTimeout, {{uint32_t(ms)}}))
        return failedCall;
    int32_t inForce = 0;
    const int32_t status = reader_.takeFields(&inForce, sizeof inForce);
    if (reader_.size() >= sizeof inForce)
        current_timeout = inForce;
    return status;
}

int32_t bus_eth::write_command(const uint8_t *bytes, int32_t *length)
{
    return callStatus(kEthWriteCommand, {{Size(*length), bytes}});
}

int32_t bus_eth::transact(const uint8_t *request, int32_t *requestLength, uint8_t *reply, int32_t *replyLength,
                          uint32_t timeoutMs)
{
    if (const int32_t failedCall
        = call(kEthTransact, {{Size(*requestLength), request}, {Size(*replyLength)}, {timeoutMs}}))
        return failedCall;
    return reader_.takeSized(reply, replyLength);
}

int32_t bus_eth::read_reply(uint8_t *buffer, int32_t *length)
{
    if (const int32_t failedCall = call(kEthReadReply, {{Size(*length)}}))
        return failedCall;
    return reader_.takeSized(buffer, length);
}

int32_t bus_eth::write_stream(const uint8_t *bytes, int32_t *length)
{
    return callStatus(kEthWriteStream, {{Size(*length), bytes}});
}

int32_t bus_eth::write_stream_pieces(const BytePiece *pieces, size_t count, int32_t *length)
{
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += pieces[i].size;
    *length = int32_t(total);
    return callStatus(kEthWriteStream, {{uint32_t(total), nullptr, pieces, count}});
}

int32_t bus_eth::read_stream(uint8_t *, int32_t *)
{
    return 0;
}

int32_t bus_eth::write_identity(const uint8_t *record, uint8_t length)
{
    return callStatus(kEthWriteIdentity, {{length, record}});
}

int32_t bus_eth::write_bus_firmware(const uint8_t *image, int32_t length)
{
    // The call is the identity record's: what is not plainly a boot image
    // would be stored as something else.
    if (length < 0 || JudgeBusFirmwareImage(image, size_t(length)) != BusImageFault::None)
        return kBusBadFirmwareImage;
    return callStatus(kEthWriteIdentity, {{Size(length), image}});
}

int32_t bus_eth::read_bytes(uint8_t *buffer, int32_t count)
{
    if (const int32_t failedCall = call(kEthReadBytes, {{Size(count)}}))
        return failedCall;
    return reader_.takeFields(buffer, Size(count));
}

int32_t bus_eth::query_bus_info()
{
    if (const int32_t failedCall = call(kEthQueryBusInfo, {}))
        return failedCall;
    uint8_t fields[12];
    const int32_t status = reader_.takeFields(fields, sizeof fields);
    if (reader_.size() >= sizeof fields) {
        link_speed_code = LoadLe<uint32_t>(fields);
        link_rate = LoadLe<uint32_t>(fields + 4);
        bus_firmware_version = LoadLe<uint32_t>(fields + 8);
    }
    return status;
}

int32_t bus_eth::run_command(const uint8_t *request, int32_t length, uint8_t *reply, int32_t *replyLength)
{
    if (const int32_t failedCall = call(kEthRunCommand, {{Size(length), request}}))
        return failedCall;
    return reader_.takeSized(reply, replyLength);
}

int32_t bus_eth::request10() { return callStatus(kEthRequest10, {}); }
int32_t bus_eth::reset_stream() { return callStatus(kEthResetStream, {}); }
int32_t bus_eth::request13() { return callStatus(kEthRequest13, {}); }
int32_t bus_eth::request14() { return callStatus(kEthRequest14, {}); }
int32_t bus_eth::request17() { return callStatus(kEthRequest17, {}); }

} // namespace dorvik
