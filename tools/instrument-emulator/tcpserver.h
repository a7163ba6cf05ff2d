// TCP front end of the emulator: the handshake and opcode-framed calls of the
// instrument's network service on loopback, one client at a time; a new
// client replaces the previous one.
#pragma once

#include "instrumentcore.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace emulator {

class TcpServer
{
public:
    explicit TcpServer(InstrumentCore &core);
    ~TcpServer();

    TcpServer(const TcpServer &) = delete;
    TcpServer &operator=(const TcpServer &) = delete;

    // Listens on 127.0.0.1, or on another loopback address given in dotted form (an
    // instrument's fixed port can then be had beside other users of it); port 0 picks
    // a free one. Returns the port, 0 on failure.
    uint16_t start(uint16_t port = 0, const std::string &address = "127.0.0.1");
    void stop();
    uint16_t port() const { return port_; }
    // Why the last start failed, as the system said.
    const std::string &error() const { return error_; }

    // While refusing, connects to the port are refused; the current client stays.
    // The port stays this server's while it refuses or is stopped, as an instrument that
    // is off keeps its address: no other server here picks it up meanwhile.
    void setRefusing(bool refusing);
    // The next `times` clients get their handshake answered ms late, as from a
    // service still busy with an earlier call.
    void setHandshakeDelay(int ms, int times);
    int connectionsAccepted() const { return accepted_; }
    // While frozen the instrument is there but answers nothing, as a stopped process:
    // calls are read and left unanswered, new clients wait unserved.
    void setFrozen(bool frozen) { frozen_ = frozen; }
    // Told of every call served, on the session's thread, with the status answered (none
    // when the call is left unanswered). Set before start.
    using CallObserver =
        std::function<void(uint32_t opcode, const uint8_t *data, size_t size, std::optional<int32_t> status)>;
    void setCallObserver(CallObserver observer) { observer_ = std::move(observer); }
    // False while a call whose opcode has arrived is still being served. A client that
    // gave up waiting for an answer may still see the call carried out until then.
    bool idle() const { return callsInProgress_ == 0; }
    // Calls that arrived while frozen and were left unanswered: one more, as soon as a
    // call begins to hang.
    int callsHeld() const { return callsHeld_; }

private:
    class Session;
    // asio's objects live in the source file: the many tests that include this header
    // would otherwise each parse asio.
    struct Sockets;

    bool listen();
    void closeAcceptor();
    void acceptLoop();
    void endSession();

    InstrumentCore &core_;
    std::unique_ptr<Sockets> sockets_;
    std::thread acceptThread_;
    std::unique_ptr<Session> session_;
    std::mutex sessionMutex_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<bool> frozen_{false};
    std::atomic<int> callsInProgress_{0};
    std::atomic<int> callsHeld_{0};
    int handshakeDelay_ = 0;  // under sessionMutex_
    int delayedHandshakes_ = 0;
    uint16_t port_ = 0;
    std::string address_ = "127.0.0.1";
    std::string error_;
    CallObserver observer_;
};

} // namespace emulator
