#pragma once

#include "processcontrol_global.h"

#include <QByteArrayList>
#include <QString>

namespace ProcessControl {

// The application asks its host to run it again once its event loop has ended (a
// change that takes effect only at start). Only this process's own request counts:
// the host restarts after a close that was a restart's, never after any other end.
PROCESSCONTROL_EXPORT void requestRestart();
PROCESSCONTROL_EXPORT void cancelRestartRequest();
PROCESSCONTROL_EXPORT bool restartRequested();

// Runs `program` again in place of this process, with `arguments` as its argv (the
// first one is argv[0]). Here the process image is replaced: the process id, the
// parent waiting for it, the terminal and the environment stay. On Windows it is
// started anew and the caller then exits. Returns false, with the reason, only when
// the program could not be run.
PROCESSCONTROL_EXPORT bool replaceProcess(const QString &program, const QByteArrayList &arguments,
                                          QString *error = nullptr);

} // namespace ProcessControl
