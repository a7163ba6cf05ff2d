#pragma once

#include "../corvane_global.h"

#include <core/txpipeline/playbackpayload.h>

#include <QString>

namespace Corvane {

// The one process-wide lock around every call into Tallisk and every release of its
// buffers, so the library is never entered from two threads. Where a modulator's own
// mutex is held too, this one is taken first. Holding it also keeps every adopted
// buffer alive: their releases wait until it is let go.
class CORVANE_EXPORT LibraryLock
{
public:
    LibraryLock();
    // Frees the signal objects whose release came in meanwhile, then unlocks.
    ~LibraryLock();
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;
};

// Frees a signal object and its buffers under the library lock (negative handles are
// no object). Never waits for the lock: while anyone holds it, the calling thread
// included, the holder frees the object just before it lets go. So dropping the last
// copy of an adopted payload is safe anywhere, also inside a writer holding the lock.
CORVANE_EXPORT void releaseSignalObject(qint32 handle);

// Hands the buffer a generator returned on `handle` to a payload; the signal object is
// freed exactly once, when the payload's storage goes (at once when adoption fails).
// The plugin's code stays loaded from then on, so payloads that outlive the plugin
// still find their release function.
CORVANE_EXPORT Core::PlaybackPayload adoptSignalBuffer(qint32 handle, const short *words, quint64 wordCount,
                                                       Core::PlaybackPayloadReservation &&reservation,
                                                       QString *error);

// Signal objects freed so far in this process.
CORVANE_EXPORT quint64 releasedSignalObjectCount();

} // namespace Corvane
