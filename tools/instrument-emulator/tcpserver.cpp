#include "tcpserver.h"

#include <deviceapi/bytes.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace emulator {

using dorvik::LoadLe;
using dorvik::StoreLe;

namespace {

constexpr size_t kHandshakeSize = 36;
constexpr int kFrozenPollMs = 10;
constexpr uint32_t kMaxArgumentBytes = 64u << 20;

// Arguments after each opcode: 'v' a u32 value, 'b' a u32 count and that many bytes.
const char *Schema(uint32_t opcode)
{
    switch (opcode) {
    case kOpListDevices: case kOpOpen: case kOpClose: case kOpRequest10: case kOpResetStream:
    case kOpRequest13: case kOpRequest14: case kOpRequest17: case kOpQueryBusInfo:
        return "";
    case kOpSetTimeout: case kOpReadReply: case kOpReadBytes:
        return "v";
    case kOpWriteCommand: case kOpWriteStream: case kOpWriteIdentity: case kOpRunCommand:
        return "b";
    case kOpTransact:
        return "bvv";
    default:
        return nullptr;
    }
}

// A call argument: a value, and for byte arguments the bytes, in place in the
// reader's buffer or, when they do not fit there, in spill.
struct Argument
{
    uint32_t value = 0;
    uint8_t *data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> spill;
};

// The reply payload: status, then the call's own fields.
class Payload
{
public:
    void reset(int32_t status)
    {
        bytes_.clear();
        word(uint32_t(status));
    }
    void word(uint32_t value)
    {
        const size_t at = bytes_.size();
        bytes_.resize(at + 4);
        StoreLe(bytes_.data() + at, value);
    }
    void append(const void *data, size_t size)
    {
        const auto *p = static_cast<const uint8_t *>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    void sized(const std::vector<uint8_t> &data)
    {
        word(uint32_t(data.size()));
        append(data.data(), data.size());
    }
    std::vector<uint8_t> &bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Reads the link through a buffer, so that one receive takes a call's words
// and data whole, as the host sends them in one write, and the data is used
// where it landed.
class BufferedReader
{
public:
    explicit BufferedReader(asio::ip::tcp::socket &socket) : socket_(socket), buffer_(kSize) {}

    // Starts a call; what the previous call viewed is no longer needed.
    void beginCall()
    {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }

    // The next size bytes: in the buffer, valid until the next call begins,
    // or in spill when they do not fit behind what the call has read. Throws
    // std::system_error when the link fails or ends.
    uint8_t *view(size_t size, std::vector<uint8_t> &spill)
    {
        while (end_ - begin_ < size && kSize - begin_ >= size)
            end_ += socket_.read_some(asio::buffer(buffer_.data() + end_, kSize - end_));
        if (end_ - begin_ >= size) {
            uint8_t *bytes = buffer_.data() + begin_;
            begin_ += size;
            return bytes;
        }
        spill.resize(size);
        const size_t buffered = end_ - begin_;
        std::memcpy(spill.data(), buffer_.data() + begin_, buffered);
        begin_ = end_;
        asio::read(socket_, asio::buffer(spill.data() + buffered, size - buffered));
        return spill.data();
    }

    void read(void *out, size_t size) { std::memcpy(out, view(size, spill_), size); }

private:
    static constexpr size_t kSize = 256 * 1024;
    asio::ip::tcp::socket &socket_;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> spill_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

// Counts a call as in progress for its lifetime.
class CallInProgress
{
public:
    explicit CallInProgress(std::atomic<int> &count) : count_(count) { ++count_; }
    ~CallInProgress() { --count_; }
    CallInProgress(const CallInProgress &) = delete;
    CallInProgress &operator=(const CallInProgress &) = delete;

private:
    std::atomic<int> &count_;
};

} // namespace

class TcpServer::Session
{
public:
    Session(InstrumentCore &core, asio::ip::tcp::socket socket, int handshakeDelay, const std::atomic<bool> &frozen,
            std::atomic<int> &callsInProgress, std::atomic<int> &callsHeld, const CallObserver &observer)
        : core_(core)
        , observer_(observer)
        , frozen_(frozen)
        , callsInProgress_(callsInProgress)
        , callsHeld_(callsHeld)
        , socket_(std::move(socket))
        , reader_(socket_)
        , handshakeDelay_(handshakeDelay)
        , thread_([this] { run(); })
    {
    }

    ~Session()
    {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        wake_.notify_all();
        // Wakes blocking reads and writes of the session thread.
        ::shutdown(socket_.native_handle(), SHUT_RDWR);
        thread_.join();
    }

private:
    void run()
    {
        try {
            socket_.set_option(asio::ip::tcp::no_delay(true));
            uint8_t handshake[kHandshakeSize];
            reader_.read(handshake, sizeof handshake);
            core_.handshake(handshake, sizeof handshake);
            if (handshakeDelay_ > 0 && !pause(handshakeDelay_))
                return;
            const uint8_t answer[4] = {};
            asio::write(socket_, asio::buffer(answer));
            observe(kOpHandshake, handshake, sizeof handshake, 0);
            while (serveCall()) {
            }
        } catch (const std::system_error &) {
            // The client left or the session was replaced.
        }
        // The client sees the end; the descriptor stays ours until the session is destroyed.
        ::shutdown(socket_.native_handle(), SHUT_RDWR);
    }

    // Stands still while the server is frozen; false when cancelled meanwhile.
    bool thaw()
    {
        if (frozen_)
            ++callsHeld_;
        while (frozen_)
            if (!pause(kFrozenPollMs))
                return false;
        return true;
    }

    // Sleeps unless the session is cancelled first.
    bool pause(int ms)
    {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return cancelled_; });
    }

    bool readArguments(uint32_t opcode)
    {
        const char *schema = Schema(opcode);
        if (!schema)
            return false;
        size_t i = 0;
        for (; schema[i]; ++i) {
            if (args_.size() <= i)
                args_.emplace_back();
            Argument &arg = args_[i];
            uint8_t word[4];
            reader_.read(word, sizeof word);
            arg.value = LoadLe<uint32_t>(word);
            if (schema[i] == 'b') {
                if (arg.value > kMaxArgumentBytes)
                    return false;
                arg.size = arg.value;
                arg.data = reader_.view(arg.size, arg.spill);
            }
        }
        return true;
    }

    static void putBusInfo(const OpenInfo &info, Payload &out)
    {
        out.reset(0);
        out.word(info.speedCode);
        out.word(info.linkRate);
        out.word(info.busFirmware);
    }

    void execute(uint32_t opcode, Payload &out)
    {
        switch (opcode) {
        case kOpListDevices: {
            const auto items = core_.listDevices();
            out.reset(0);
            out.word(uint32_t(items.size()));
            out.append(items.data(), items.size() * sizeof(device_info));
            break;
        }
        case kOpOpen: {
            const OpenInfo info = core_.busInfo(kOpOpen);
            putBusInfo(info, out);
            for (int32_t t : info.timeouts)
                out.word(uint32_t(t));
            out.append(info.identity.data(), info.identity.size());
            out.append(&info.release, sizeof info.release);
            break;
        }
        case kOpSetTimeout:
            out.reset(0);
            out.word(uint32_t(core_.setTimeout(int32_t(args_[0].value))));
            break;
        case kOpWriteCommand:
            out.reset(core_.writeCommand(args_[0].data, args_[0].size));
            break;
        case kOpTransact: {
            const int32_t status = core_.transact(args_[0].data, args_[0].size, args_[1].value, reply_);
            out.reset(status);
            out.sized(reply_);
            break;
        }
        case kOpReadReply: {
            const int32_t status = core_.readReply(args_[0].value, reply_);
            out.reset(status);
            out.sized(reply_);
            break;
        }
        case kOpWriteStream:
            out.reset(core_.writeStream(args_[0].data, args_[0].size));
            // A paced instrument answers once its buffer has room for the samples.
            if (const auto wait = core_.streamAnswerDelay(); wait.count() > 0 && !pause(int(wait.count())))
                throw std::system_error(std::make_error_code(std::errc::operation_canceled));
            break;
        case kOpWriteIdentity:
            out.reset(core_.writeIdentity(args_[0].data, args_[0].size));
            break;
        case kOpRunCommand: {
            const int32_t status = core_.runCommand(args_[0].data, args_[0].size, reply_);
            out.reset(status);
            out.sized(reply_);
            break;
        }
        case kOpReadBytes: {
            const auto bytes = core_.readBytes(args_[0].value);
            out.reset(0);
            out.append(bytes.data(), bytes.size());
            break;
        }
        case kOpQueryBusInfo:
            putBusInfo(core_.busInfo(kOpQueryBusInfo), out);
            break;
        default:
            out.reset(core_.request(opcode));
            break;
        }
    }

    // A reply claiming more than the caller offered, or too short for a status.
    static void falsifyLength(uint32_t opcode, Payload &out)
    {
        std::vector<uint8_t> &bytes = out.bytes();
        if (opcode == kOpTransact || opcode == kOpReadReply || opcode == kOpRunCommand) {
            const uint32_t claimed = LoadLe<uint32_t>(bytes.data() + 4) + 4096;
            StoreLe(bytes.data() + 4, claimed);
            bytes.resize(8 + claimed);
        } else {
            bytes.resize(2);
        }
    }

    void writeBlock(uint8_t flag, const std::vector<uint8_t> &payload)
    {
        uint8_t head[5] = {flag};
        StoreLe(head + 1, uint32_t(payload.size()));
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(payload)};
        asio::write(socket_, buffers);
    }

    void observe(uint32_t opcode, const uint8_t *data, size_t size, std::optional<int32_t> status) const
    {
        if (observer_)
            observer_(opcode, data, size, status);
    }

    bool serveCall()
    {
        reader_.beginCall();
        uint8_t word[4];
        reader_.read(word, sizeof word);
        const CallInProgress inProgress(callsInProgress_);
        const uint32_t opcode = LoadLe<uint32_t>(word);
        if (!readArguments(opcode))
            return false;

        // A frozen instrument reads the call but neither acts on it nor answers.
        if (!thaw())
            return false;
        const bool command = opcode == kOpWriteCommand && !args_.empty();
        const std::optional<Fault> fault = command ? core_.takeFault(opcode, args_[0].data, args_[0].size)
                                                   : core_.takeFault(opcode);
        const Fault::Kind kind = fault ? fault->kind : Fault::Delay;
        const uint8_t *data = args_.empty() ? nullptr : args_[0].data;
        const size_t size = args_.empty() ? 0 : args_[0].size;
        if (fault && kind == Fault::Cut) {
            observe(opcode, data, size, std::nullopt);
            return false;
        }
        if (fault && kind == Fault::CorruptCrc && !args_.empty() && args_[0].size > 0)
            args_[0].data[0] ^= 0x01;

        if (fault && fault->lateMs > 0 && !pause(fault->lateMs))
            return false;
        if (fault && kind == Fault::FailStatus) {
            core_.logRefused(opcode, data, size);
            payload_.reset(fault->value);
        } else
            execute(opcode, payload_);

        if (fault && kind == Fault::Drop) {
            observe(opcode, data, size, std::nullopt);
            return true;
        }
        observe(opcode, data, size, LoadLe<int32_t>(payload_.bytes().data()));
        if (fault && kind == Fault::Delay && !pause(fault->value))
            return false;
        if (fault && kind == Fault::WrongLength)
            falsifyLength(opcode, payload_);
        if (fault && kind == Fault::NonFinalBlocks) {
            for (int i = 0; i < fault->value; ++i)
                writeBlock(0, std::vector<uint8_t>(16, uint8_t(i)));
        }
        if (fault && kind == Fault::Split)
            return writeBlockSplit(1, payload_.bytes(), fault->value);
        writeBlock(1, payload_.bytes());
        return true;
    }

    // The block in two writes value ms apart: its first three bytes, then the rest.
    bool writeBlockSplit(uint8_t flag, const std::vector<uint8_t> &payload, int ms)
    {
        uint8_t head[5] = {flag};
        StoreLe(head + 1, uint32_t(payload.size()));
        asio::write(socket_, asio::buffer(head, 3));
        if (!pause(ms))
            return false;
        const std::array<asio::const_buffer, 2> rest{asio::buffer(head + 3, 2), asio::buffer(payload)};
        asio::write(socket_, rest);
        return true;
    }

    InstrumentCore &core_;
    const CallObserver &observer_;
    const std::atomic<bool> &frozen_;
    std::atomic<int> &callsInProgress_;
    std::atomic<int> &callsHeld_;
    asio::ip::tcp::socket socket_;
    BufferedReader reader_;
    std::vector<Argument> args_;
    std::vector<uint8_t> reply_;
    Payload payload_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    int handshakeDelay_ = 0;
    std::thread thread_; // last: starts once the members above exist
};

struct TcpServer::Sockets
{
    asio::io_context io;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    // Bound, never listening: holds port_ from the first listen on it until the server
    // goes or moves to another port.
    std::unique_ptr<asio::ip::tcp::socket> reservation;
};

TcpServer::TcpServer(InstrumentCore &core)
    : core_(core)
    , sockets_(std::make_unique<Sockets>())
{
}

TcpServer::~TcpServer()
{
    stop();
    sockets_->reservation.reset();
}

namespace {

// Lets the listening socket and the reservation share the port; a server that does not
// hold the reservation cannot join them.
void shareWithReservation(int fd)
{
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
        throw std::system_error(errno, std::generic_category());
}

// Binds a socket that holds the port (a free one for port 0) without listening.
std::unique_ptr<asio::ip::tcp::socket> reservePort(asio::io_context &io, const asio::ip::tcp::endpoint &endpoint)
{
    if (endpoint.port() != 0) {
        // A fixed port someone else listens on is refused, as it always was: this probe
        // does not share.
        asio::ip::tcp::acceptor probe(io);
        probe.open(endpoint.protocol());
        probe.set_option(asio::socket_base::reuse_address(true));
        probe.bind(endpoint);
    }
    auto reservation = std::make_unique<asio::ip::tcp::socket>(io);
    reservation->open(endpoint.protocol());
    // Without address reuse, so the probe above of any other server conflicts with it.
    shareWithReservation(reservation->native_handle());
    reservation->bind(endpoint);
    return reservation;
}

} // namespace

bool TcpServer::listen()
{
    try {
        auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(sockets_->io);
        const asio::ip::address_v4 address = asio::ip::make_address_v4(address_);
        if (!address.is_loopback()) {
            error_ = "not a loopback address: " + address_;
            return false;
        }
        auto &reservation = sockets_->reservation;
        if (reservation && (port_ == 0 || reservation->local_endpoint() != asio::ip::tcp::endpoint(address, port_)))
            reservation.reset();
        if (!reservation) {
            reservation = reservePort(sockets_->io, asio::ip::tcp::endpoint(address, port_));
            port_ = reservation->local_endpoint().port();
        }
        const asio::ip::tcp::endpoint endpoint(address, port_);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(asio::socket_base::reuse_address(true));
        shareWithReservation(acceptor->native_handle());
        acceptor->bind(endpoint);
        acceptor->listen();
        sockets_->acceptor = std::move(acceptor);
    } catch (const std::system_error &e) {
        error_ = e.code().message();
        return false;
    }
    error_.clear();
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

uint16_t TcpServer::start(uint16_t port, const std::string &address)
{
    stop();
    stopping_ = false;
    port_ = port;
    address_ = address;
    return listen() ? port_ : 0;
}

void TcpServer::closeAcceptor()
{
    if (!sockets_->acceptor)
        return;
    stopping_ = true;
    // Wakes the blocking accept.
    ::shutdown(sockets_->acceptor->native_handle(), SHUT_RDWR);
    if (acceptThread_.joinable())
        acceptThread_.join();
    sockets_->acceptor.reset();
    stopping_ = false;
}

void TcpServer::stop()
{
    closeAcceptor();
    endSession();
}

void TcpServer::setRefusing(bool refusing)
{
    if (refusing)
        closeAcceptor();
    else if (!sockets_->acceptor && port_ != 0)
        listen();
}

void TcpServer::setHandshakeDelay(int ms, int times)
{
    std::lock_guard lock(sessionMutex_);
    handshakeDelay_ = ms;
    delayedHandshakes_ = times;
}

void TcpServer::endSession()
{
    std::lock_guard lock(sessionMutex_);
    session_.reset();
}

void TcpServer::acceptLoop()
{
    while (!stopping_) {
        asio::ip::tcp::socket socket(sockets_->io);
        std::error_code ec;
        sockets_->acceptor->accept(socket, ec);
        if (stopping_ || ec == asio::error::invalid_argument || ec == asio::error::bad_descriptor)
            return;
        if (ec)
            continue;
        ++accepted_;
        // A frozen instrument takes no new client: the system keeps it queued, and so here.
        while (frozen_ && !stopping_)
            std::this_thread::sleep_for(std::chrono::milliseconds(kFrozenPollMs));
        std::lock_guard lock(sessionMutex_);
        session_.reset();
        const int delay = delayedHandshakes_ > 0 ? handshakeDelay_ : 0;
        delayedHandshakes_ = std::max(0, delayedHandshakes_ - 1);
        session_ = std::make_unique<Session>(core_, std::move(socket), delay, frozen_, callsInProgress_, callsHeld_,
                                             observer_);
    }
}

} // namespace emulator
