#pragma once

#include "utils_global.h"

#include <QList>
#include <QSet>

namespace Utils {

// What the running instances of the program hold: the USB devices each owns and each
// one's session state. This layer keeps the state within the process; other instances
// are entered through setOtherSessions.
class UTILS_EXPORT InstanceStateRegistry
{
public:
    // 1: no device open, 2: an Ethernet device open, 3: a USB device owned.
    enum SessionState { Idle = 1, EthernetAttached = 2, UsbAttached = 3 };

    struct Session
    {
        int state = Idle;
        QSet<quint64> ownedUsbKeys;
    };

    static void setCurrentSessionState(int state);
    static int currentSessionState();
    static QSet<quint64> currentSessionOwnedUsbKeys();
    static void addCurrentSessionOwnedUsbKey(quint64 key);
    static void removeCurrentSessionOwnedUsbKey(quint64 key);

    static void setOtherSessions(const QList<Session> &sessions);
    static int otherInstanceCount();
    static QSet<quint64> otherOwnedUsbKeys();
    // Another instance holds no device and may attach to one at any moment.
    static bool hasOtherAttachContenderSession();
};

} // namespace Utils
