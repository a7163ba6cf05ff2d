#pragma once

// Start-up of the minibar helper program: options, translations, connection to
// Core, authentication and the event loop.

#include <QStringList>

class MinibarClient;
class RemoteMiniBarWindow;

namespace MinibarHelper {

enum ExitStatus : int {
    InvalidOptions = 1,
    NoConnection = 2,
    AuthNotWritten = 3,
    ReadyNotWritten = 4,
};

inline constexpr int ConnectTimeoutMs = 3000;

// The program's entry: creates the application and runs the helper.
int helperMain(int argc, char *argv[]);

// Everything after the application object exists; returns the exit status.
int runHelper(const QStringList &arguments);

void loadHelperTranslations();

// The window's edits go to the client; Core's commands, snapshots and outcomes to the window.
void wireClientAndWindow(MinibarClient &client, RemoteMiniBarWindow &window);

// AUTH with the token, then READY: 0, or the exit status of the line not written.
int announceToCore(MinibarClient &client, const QString &token);

} // namespace MinibarHelper
