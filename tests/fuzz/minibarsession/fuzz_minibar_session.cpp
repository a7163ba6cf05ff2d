// Core's end of the minibar's local socket, as a client that reached the server
// drives it: before AUTH anything but the right token ends the session; after it,
// the lifecycle messages move the controller through its states. Core's own
// calls (show, restore, events) come in between. Whatever arrives, the
// controller stays in a state its session allows and the main window is shown
// whenever the minibar is not.
//
// Each input starts one session: a stand-in helper program records the command
// line (server name and token) and waits. The first byte chooses whether the
// client authenticates first (bit 0) and announces READY (bit 1); the rest is
// steps, each an opcode byte: 0 writes the next n bytes (n = the byte after
// the opcode), 1 asks Core to show the minibar, 2 to restore the main window,
// 3 sends an event, 4 hangs up.
#include "../common/qtfuzzing.h"

#include <core/minibar/minibarhelpercontroller.h>
#include <minibarprotocol/minibarprotocol.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <cstdint>
#include <cstdlib>

using Core::Internal::MinibarHelperController;
using namespace MinibarHelperProtocol;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Host
{
    Host()
    {
        QFile script(programPath());
        if (!script.open(QIODevice::WriteOnly))
            std::abort();
        script.write("#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n"
                     "exec sleep 60\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        window.show();
    }

    QString programPath() const { return folder.filePath(helperExecutableName()); }

    QTemporaryDir folder;
    QWidget window;
};

Host &host()
{
    FuzzSupport::application();
    static Host *instance = [] {
        auto *made = new Host;
        // The host lives to the end, with the stand-in program's folder.
        std::atexit([] { host().folder.remove(); });
        return made;
    }();
    return *instance;
}

template <typename Condition>
bool waitFor(Condition condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(100);
    }
    return true;
}

// The options the stand-in helper was started with.
HelperLaunchOptions takeLaunch(const Host &h)
{
    const QString path = h.programPath() + QStringLiteral(".args");
    if (!waitFor([&path] { return QFile::exists(path); }, 10000))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments{h.programPath()};
    arguments += QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    file.close();
    file.remove();
    return parseHelperLaunchOptions(arguments);
}

// Lets the controller take what the client wrote.
void deliver(QLocalSocket &client)
{
    client.flush();
    waitFor([&client] { return client.bytesToWrite() == 0 || client.state() != QLocalSocket::ConnectedState; }, 2000);
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

void checkSession(const MinibarHelperController &controller, const QWidget &window)
{
    const int state = controller.state();
    check(state >= MinibarHelperController::Idle && state <= MinibarHelperController::ShutDown);
    if (controller.isHelperReady() || controller.isInMiniBarMode())
        check(controller.isAuthenticated() && controller.hasChannel());
    if (!controller.isInMiniBarMode() && state != MinibarHelperController::Starting)
        check(window.isVisible());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Host &h = host();
    h.window.show();
    auto controller = std::make_unique<MinibarHelperController>(&h.window);
    controller->setHelperDirectory(h.folder.path());
    controller->setWaitInterval(60000); // no time-outs within one input
    controller->setFailureNotifier([](const QString &) {});

    QString error;
    check(controller->requestShow(&error));
    const HelperLaunchOptions launch = takeLaunch(h);
    check(launch.isValid());

    QLocalSocket client;
    client.connectToServer(launch.serverName);
    check(client.waitForConnected(5000));
    check(waitFor([&controller] { return controller->hasChannel(); }, 5000));

    if (data[0] & 1)
        client.write(encodeMessage(MessageType::Auth, launch.token));
    if (data[0] & 2)
        client.write(encodeMessage(MessageType::Ready));
    deliver(client);
    checkSession(*controller, h.window);

    size_t at = 1;
    while (at < size && client.state() == QLocalSocket::ConnectedState) {
        const uint8_t op = data[at++] % 5;
        if (op == 0) {
            const size_t wanted = at < size ? data[at++] : 0;
            const size_t n = std::min(wanted, size - at);
            client.write(reinterpret_cast<const char *>(data + at), qint64(n));
            at += n;
        } else if (op == 1) {
            controller->requestShow(&error);
        } else if (op == 2) {
            controller->requestRestore(&error);
        } else if (op == 3) {
            controller->sendEvent(QJsonObject{{QStringLiteral("v"), 1}, {QStringLiteral("event"), QStringLiteral("STAT:SNAP")}});
        } else {
            client.disconnectFromServer();
        }
        deliver(client);
        checkSession(*controller, h.window);
    }
    controller.reset();
    QFile::remove(h.programPath() + QStringLiteral(".args"));
    return 0;
}
