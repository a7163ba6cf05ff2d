#pragma once

#include "../core_global.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>

class QSettings;

namespace Core {
namespace Internal {

// The files saved at close go to the disk on a thread of their own, one after the other in
// the order queued: a slow disk holds no window up. Each write still ends with its data
// synced, so waitForSessionWrites() at the end of the program keeps nothing from being lost.
CORE_EXPORT void queueSessionWrite(std::function<void()> write);
// Returns once every write queued before has ended; at once on the writing thread.
CORE_EXPORT void waitForSessionWrites();

// The values, written to the settings' file through an object of the writing thread's own
// (QSettings objects of one file share what they hold, so `settings` sees them too). A file
// not written reaches `failed` on the writing thread, with the reason.
CORE_EXPORT void queueSettingsWrite(QSettings *settings, const QList<QPair<QString, QVariant>> &values,
                                    std::function<void(const QString &error)> failed = {});

// Runs on the writing thread right before a session file's data is synced; a test makes
// the disk slow there. Empty: nothing runs.
CORE_EXPORT void setSessionSyncHook(std::function<void(const QString &path)> hook);
void runSessionSyncHook(const QString &path);

} // namespace Internal
} // namespace Core
