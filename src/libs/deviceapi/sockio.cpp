/*
 * Carries bytes over a TCP socket with one set of calls written twice, for Winsock and for POSIX.
 * Both turn the platform's report of an expired socket time-out into asio's timed_out, and a
 * peer's close into asio's eof, so a caller tests the same values on either. Sending and receiving
 * take no time-out of their own: they rely on SetTimeouts having been called on the socket. A
 * count below what was asked is success, with the rest left to the caller.
 */
#include "sockio.h"

#include <asio/error.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#if defined(_WIN32)
#  include <winsock2.h>
#else
#  if defined(__linux__)
#    include <linux/sockios.h>
#  endif
#  include <netinet/in.h>
#  include <poll.h>
#  include <sys/ioctl.h>
#  include <sys/socket.h>
#  include <sys/time.h>
#  include <sys/uio.h>
#endif

namespace dorvik::sockio {
namespace {

#if defined(_WIN32)
// Has to run straight after the failing call, before another Winsock call can replace the stored
// code.
std::error_code LastError()
{
    const int code = WSAGetLastError();
    if (code == WSAETIMEDOUT || code == WSAEWOULDBLOCK)
        return asio::error::timed_out;
    return {code, std::system_category()};
}
#else
// A blocking POSIX socket whose time-out has passed fails with EAGAIN, not ETIMEDOUT, so ETIMEDOUT
// stays a system error.
std::error_code LastError()
{
    const int code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK)
        return asio::error::timed_out;
    return {code, std::system_category()};
}
#endif

} // namespace

#if defined(_WIN32)

Handle OpenStream(int family, std::error_code &ec)
{
    // The overlapped flag is what makes the socket's time-outs work on a socket from WSASocketW;
    // calls that pass no OVERLAPPED still block.
    const SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    ec = s == INVALID_SOCKET ? LastError() : std::error_code();
    return Handle(s);
}

std::error_code SetTimeouts(Handle socket, int ms)
{
    const DWORD timeout = DWORD(std::max(ms, 1));
    if (setsockopt(SOCKET(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout),
                      sizeof timeout) != 0
        || setsockopt(SOCKET(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&timeout),
                      sizeof timeout) != 0)
        return LastError();
    return {};
}

size_t SendSome(Handle socket, const Piece *pieces, size_t count, std::error_code &ec)
{
    WSABUF buffers[kMaxPieces];
    // Pieces past the sixteenth are left out, not refused, and the returned count shows it.
    count = std::min(count, kMaxPieces);
    for (size_t i = 0; i < count; ++i) {
        buffers[i].buf = static_cast<char *>(const_cast<void *>(pieces[i].data));
        buffers[i].len = ULONG(pieces[i].size);
    }
    DWORD sent = 0;
    if (WSASend(SOCKET(socket), buffers, DWORD(count), &sent, 0, nullptr, nullptr) != 0) {
        ec = LastError();
        return 0;
    }
    ec.clear();
    return sent;
}

size_t ReceiveSome(Handle socket, void *buffer, size_t size, std::error_code &ec)
{
    // recv takes its length as an int, so a larger size is capped to keep it from turning
    // negative.
    const int got = recv(SOCKET(socket), static_cast<char *>(buffer), int(std::min<size_t>(size, INT32_MAX)), 0);
    if (got > 0) {
        ec.clear();
        return size_t(got);
    }
    ec = got == 0 ? std::error_code(asio::error::eof) : LastError();
    return 0;
}

void ShutdownBoth(Handle socket)
{
    ::shutdown(SOCKET(socket), SD_BOTH);
}

void FinishSending(Handle socket, int)
{
    ::shutdown(SOCKET(socket), SD_SEND);
    u_long available = 0;
    char scratch[4096];
    // The socket blocks, so FIONREAD is asked before each recv: it runs only when bytes are
    // waiting.
    while (ioctlsocket(SOCKET(socket), FIONREAD, &available) == 0 && available > 0
           && recv(SOCKET(socket), scratch, int(std::min<u_long>(available, sizeof scratch)), 0) > 0) {
    }
}

bool WaitReadable(Handle socket, int ms, std::error_code &ec)
{
    WSAPOLLFD entry{SOCKET(socket), POLLRDNORM, 0};
    // A negative time would wait without end, so it becomes 0, a single look.
    const int ready = WSAPoll(&entry, 1, std::max(ms, 0));
    if (ready > 0) {
        ec.clear();
        return true;
    }
    ec = ready == 0 ? std::error_code(asio::error::timed_out) : LastError();
    return false;
}

#else

Handle OpenStream(int family, std::error_code &ec)
{
    const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    ec = s < 0 ? LastError() : std::error_code();
    return s;
}

std::error_code SetTimeouts(Handle socket, int ms)
{
    timeval timeout{};
    // 2500 ms becomes 2 s and 500000 microseconds; 0 or less becomes 1 microsecond.
    timeout.tv_sec = ms > 0 ? ms / 1000 : 0;
    timeout.tv_usec = ms > 0 ? (ms % 1000) * 1000 : 1;
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0
        || setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
        return LastError();
    return {};
}

size_t SendSome(Handle socket, const Piece *pieces, size_t count, std::error_code &ec)
{
    iovec vectors[kMaxPieces];
    count = std::min(count, kMaxPieces);
    for (size_t i = 0; i < count; ++i)
        vectors[i] = {const_cast<void *>(pieces[i].data), pieces[i].size};
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent >= 0) {
            ec.clear();
            return size_t(sent);
        }
        // A signal that interrupts the call before any byte moved is no failure, so the send is
        // repeated.
        if (errno != EINTR) {
            ec = LastError();
            return 0;
        }
    }
}

size_t ReceiveSome(Handle socket, void *buffer, size_t size, std::error_code &ec)
{
    for (;;) {
        const ssize_t got = recv(socket, buffer, size, 0);
        if (got > 0) {
            ec.clear();
            return size_t(got);
        }
        if (got == 0) {
            ec = asio::error::eof;
            return 0;
        }
        if (errno != EINTR) {
            ec = LastError();
            return 0;
        }
    }
}

void ShutdownBoth(Handle socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

void FinishSending(Handle socket, int ms)
{
    ::shutdown(socket, SHUT_WR);
#if defined(__linux__)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    int queued = 0;
    // SIOCOUTQ counts the bytes the peer's TCP has not acknowledged. Nothing signals that it
    // reached 0, hence the look every millisecond; a failing ioctl ends the wait too.
    while (ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
    (void)ms;
#endif
    char scratch[4096];
    // MSG_DONTWAIT ends the loop once nothing is waiting, where a plain recv would block.
    while (recv(socket, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
}

bool WaitReadable(Handle socket, int ms, std::error_code &ec)
{
    pollfd entry{socket, POLLIN, 0};
    for (;;) {
        const int ready = poll(&entry, 1, std::max(ms, 0));
        // A hang-up or socket error also counts as ready; the receive that follows reports which
        // it was.
        if (ready > 0) {
            ec.clear();
            return true;
        }
        if (ready == 0) {
            ec = asio::error::timed_out;
            return false;
        }
        if (errno != EINTR) {
            ec = LastError();
            return false;
        }
    }
}

#endif

} // namespace dorvik::sockio
