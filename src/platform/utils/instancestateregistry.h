#pragma once

#include "utils_global.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace Utils {

// What the running instances of the program hold: the USB devices each owns and each
// one's session state. An instance that has joined a folder keeps a record of its own
// there, rewritten whenever its state or its keys change, and reads the records of the
// others whenever it asks about them. Each record comes with a lock file that its
// instance holds while it runs, so the record of an instance that ended without leaving
// (a crash, a kill) counts for nothing and is cleared by the next reader. The record is
// rewritten by a thread of the registry's own, in the order of the changes, so a change
// never waits for the disk. Without a folder the state stays within the process;
// sessions entered through setOtherSessions count beside the records.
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

    // The folder this user's instances share: KESTRAVA_INSTANCE_DIR when set (each test
    // run has one of its own), otherwise one in the user's runtime folder.
    static QString defaultFolder();
    // Publishes this process's record in folder (made when missing, private to the user)
    // and reads the others' there, until leave(). False when the folder cannot be used;
    // the state then stays within the process. A process joins one folder at a time.
    // Joins are taken one after another, so of instances started together exactly one
    // finds no other at its join.
    static bool join(const QString &folder);
    // The other instances there were as this process joined, fixed by join(); 0 when it
    // has not joined.
    static int otherInstanceCountAtJoin();
    // From now on the others no longer count this process; its files go soon after.
    // The state is within the process again. Waits for no disk.
    static void leave();
    // Waits until the writes and removals asked for so far are done; with none asked for
    // after them, the thread that did them has ended.
    static void waitForWrites();
    // Runs right before a record is put in place (on the writing thread, but for the
    // record a join writes), and right before a join puts its lock in place; a test makes
    // the disk slow there. Empty: nothing runs.
    static void setWriteHook(std::function<void(const QString &path)> hook);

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
