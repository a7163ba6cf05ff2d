// Blocking socket calls bounded by the socket's own time-outs, for the
// Ethernet bus's request-reply exchange: one system call per send and per
// receive, no event loop. A thin layer over POSIX sockets or Winsock.
#pragma once

#include "bytes.h"
#include "internal.h"

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace dorvik::sockio {

#if defined(_WIN32)
using Handle = uintptr_t;
#else
using Handle = int;
#endif

using Piece = BytePiece;

// A TCP socket that processes started later do not inherit.
Handle OpenStream(int family, std::error_code &ec);
// Sends and receives on a blocking socket give up after ms (at least a
// microsecond, as a time-out of 0 would mean never).
std::error_code SetTimeouts(Handle socket, int ms);
// Sends from up to kMaxPieces pieces in one call; the bytes sent, or 0 with ec
// set (timed_out when the time-out passed first).
constexpr size_t kMaxPieces = 16;
size_t SendSome(Handle socket, const Piece *pieces, size_t count, std::error_code &ec);
// Receives what has arrived, up to size bytes, waiting for the first byte at
// most the socket's time-out; 0 with ec set on failure (eof when the peer closed).
size_t ReceiveSome(Handle socket, void *buffer, size_t size, std::error_code &ec);
// Waits up to ms for data (or the peer's close) to be readable: false with ec
// set on failure, timed_out when none came.
bool WaitReadable(Handle socket, int ms, std::error_code &ec);
// Ends the sending direction (the peer reads the end behind what was written), waits up
// to ms for the peer to have taken what was written (where the system tells it), and
// reads away what has arrived: a socket closed with bytes unread resets the connection,
// which drops what was written but not yet delivered.
void FinishSending(Handle socket, int ms);
// Ends both directions of a connection; a send or receive blocked on it in another thread
// returns at once (the receive as if the peer had closed).
void ShutdownBoth(Handle socket);

} // namespace dorvik::sockio
