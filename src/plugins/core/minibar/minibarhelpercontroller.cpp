/*
 * Runs the helper process that shows the minibar and hands the user interface between it and the
 * main window. A show request opens a local server, starts the helper with the server name and a
 * fresh token, and waits for authentication and the Ready message; then the main window is hidden
 * and the show command sent. Helper input flows from onHelperReadyRead() to
 * handleLifecycleMessage(), which moves m_state on or emits requestReceived(). One single-shot
 * timer guards the waits for Ready, Visible and Hidden, and failSession() is the common way back
 * to Idle when a step goes wrong.
 */
#include "minibarhelpercontroller.h"

#include "../hostnetwork/hostnetwork.h"

#include <minibarprotocol/localserverpath.h>
#include <minibarprotocol/minibarprotocol.h>
#include <processcontrol/spawnedprocess.h>
#include <utils/guicontext.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QUuid>
#include <QWidget>

namespace Core {
namespace Internal {

using namespace MinibarHelperProtocol;

namespace {

// Used for both the server name and the session token; without braces the text is hex digits and
// hyphens, which fit a socket name and a command line.
QString freshUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// The window is also the QObject parent, so the controller goes with it unless it is deleted
// earlier.
MinibarHelperController::MinibarHelperController(QWidget *mainWindow)
    : QObject(mainWindow)
    , m_mainWindow(mainWindow)
    , m_process(new ProcessControl::SpawnedProcess(this))
    , m_waitTimer(new QTimer(this))
{
    // One timeout per startWait(); a new wait replaces the running one.
    m_waitTimer->setSingleShot(true);
    connect(m_process, &ProcessControl::SpawnedProcess::finished, this, &MinibarHelperController::onProcessFinished);
    connect(m_waitTimer, &QTimer::timeout, this, &MinibarHelperController::onWaitTimeout);
    // A test of the whole program on a loaded machine gives the helper longer to come up.
    bool set = false;
    // Text that is no integer leaves set false, and zero or a negative number is ignored, so both
    // keep the 2000 ms default. A value of 5000 gives five seconds for each of the three waits.
    const int waitMs = qEnvironmentVariableIntValue("KESTRAVA_MINIBAR_WAIT_MS", &set);
    if (set && waitMs > 0)
        m_waitMs = waitMs;
}

// Does nothing more if shutdown() was already called.
MinibarHelperController::~MinibarHelperController()
{
    shutdown();
}

// Gives a different name on every call, so ensureListening() calls it once per attempt and keeps
// the resulting path in m_serverName.
QString MinibarHelperController::serverName()
{
    return QStringLiteral("kestrava-minibar-helper-%1-%2").arg(QCoreApplication::applicationPid()).arg(freshUuid());
}

// Suspended counts although the main window is on screen then: the helper is still alive and
// hidden, and Core may show it again without a new session.
bool MinibarHelperController::isInMiniBarMode() const
{
    return m_state == Showing || m_state == Visible || m_state == Hiding || m_state == Suspended;
}

// True from the moment the show command is sent, before the helper has confirmed it.
bool MinibarHelperController::isMiniBarShown() const
{
    return m_state == Showing || m_state == Visible;
}

bool MinibarHelperController::requestShow(QString *error)
{
    return requestSwitchToMiniBar(error);
}

// A true result means that the request was accepted, not that the minibar is on screen. The
// outcome comes later through miniBarVisibleChanged() or failSession().
bool MinibarHelperController::requestSwitchToMiniBar(QString *error)
{
    if (!m_mainWindow || m_state == ShutDown) {
        if (error)
            *error = tr("Main window is not available for minibar switching.");
        return false;
    }
    if (m_state == Showing || m_state == Visible)
        return true;
    // Remembers the request across the asynchronous steps. The Ready handler reads it after a
    // start, and the Hidden handler reads it when a hide that Core asked for completes.
    m_showPending = true;
    if (m_state == Hiding)
        return true;
    // A helper left running by an earlier hide is shown again at once, with no new process or
    // token.
    if (m_helperReady && m_authenticated && m_channel && m_channel->isConnected()) {
        sendShowRequest();
        return true;
    }
    QString listenError;
    // The server has to listen before the helper starts, because its name goes on the helper's
    // command line.
    if (!ensureListening(&listenError)) {
        m_showPending = false;
        if (error)
            *error = listenError;
        // Nothing else would tell the user why the minibar does not come; a network
        // library that cannot be opened was told where it was found missing.
        if (HostNetwork::instance())
            notifyUser(listenError);
        return false;
    }
    if (!m_process->isRunning())
        return startHelper(error);
    // A helper still running either comes up and announces itself, or is the one of a
    // failed session still ending, and the new one starts when it has.
    m_state = Starting;
    // When the old process ends, onProcessFinished() finds Starting together with m_showPending
    // and launches the new helper on the server opened above.
    startWait();
    return true;
}

// Idle and Suspended count as success because nothing has to be hidden; Starting, Hiding and
// ShutDown are refused with an error.
bool MinibarHelperController::requestRestore(QString *error)
{
    if (m_state == Idle || m_state == Suspended)
        return true;
    if (m_state == Showing || m_state == Visible)
        return requestHide(CoreRequest, error);
    if (error)
        *error = tr("Minibar helper is not visible.");
    return false;
}

// State and reason change only after the command was written, so a failed send leaves the session
// as it was. The reason decides what the Hidden message does: CoreRequest keeps the session as
// Suspended, HelperRestoreRequest ends in Idle.
bool MinibarHelperController::requestHide(HideReason reason, QString *error)
{
    if (!sendMessage(int(MessageType::HideMinibar))) {
        if (error)
            *error = tr("Unable to command the minibar helper to hide.");
        return false;
    }
    m_hideReason = reason;
    m_state = Hiding;
    startWait();
    return true;
}

// The type is a plain int so that the header needs no protocol types. False covers a missing or
// closed channel, a message that encodes to nothing and a short write.
bool MinibarHelperController::sendMessage(int type, const QString &payload)
{
    if (!m_channel || !m_channel->isConnected())
        return false;
    const QByteArray line = encodeMessage(MessageType(type), payload);
    if (line.isEmpty())
        return false;
    if (m_channel->write(line) != line.size())
        return false;
    // Pushes the line out now instead of at the next turn of the event loop; shutdown() blocks on
    // the process right after sending and depends on this.
    m_channel->flush();
    return true;
}

bool MinibarHelperController::sendEvent(const QJsonObject &envelope)
{
    return sendMessage(int(MessageType::Event), toCompactJson(envelope));
}

bool MinibarHelperController::sendResponse(const QJsonObject &envelope)
{
    return sendMessage(int(MessageType::Response), toCompactJson(envelope));
}

// Window state and corner have to be read before hide(). The payload is the top right corner of
// the frame: a frame at x 100, y 50 that is 800 wide gives "899,50", since QRect counts the right
// edge as left + width - 1.
void MinibarHelperController::sendShowRequest()
{
    if (!m_mainWindow || !m_helperReady || !m_authenticated)
        return;
    m_savedWindowState = m_mainWindow->windowState();
    const QPoint corner = m_mainWindow->frameGeometry().topRight();
    const QString payload = QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y());
    // While this is set notifyUser() stays silent, as there is no main window to put a box over.
    setPopupPromptsSuppressed(true);
    m_mainWindow->hide();
    if (sendMessage(int(MessageType::ShowMinibar), payload)) {
        m_state = Showing;
        startWait();
    } else {
        failSession(tr("Unable to command the minibar helper to show."));
    }
}

// Full screen is tested first because a window can carry the maximized flag as well. A window that
// was minimized comes back normal.
void MinibarHelperController::restoreMainWindow()
{
    if (!m_mainWindow)
        return;
    setPopupPromptsSuppressed(false);
    if (m_savedWindowState & Qt::WindowFullScreen)
        m_mainWindow->showFullScreen();
    else if (m_savedWindowState & Qt::WindowMaximized)
        m_mainWindow->showMaximized();
    else
        m_mainWindow->showNormal();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

// Reuses a server that already listens, with its name. Otherwise it makes the listener once, keeps
// it for later sessions and listens under a new name; on failure m_serverName ends up empty.
bool MinibarHelperController::ensureListening(QString *error)
{
    if (m_server && m_server->isListening())
        return true;
    const QString name = serverName();
    QString why;
    const HostNetwork *network = HostNetwork::instance();
    if (!network) {
        why = tr("the program's network library could not be loaded");
    } else if (!m_server) {
        m_server = network->makeListener(this);
        m_server->setNewConnectionHandler([this] { onNewConnection(); });
    }
    m_serverName = network ? localServerPath(name, &why) : QString();
    if (!m_serverName.isEmpty()) {
        // On Unix a leftover socket file of the same name would make listen() fail.
        network->removeServer(m_serverName);
        if (m_server->listen(m_serverName))
            return true;
        why = m_server->errorString();
    }
    if (error)
        *error = tr("Unable to listen for minibar helper on %1: %2").arg(m_serverName.isEmpty() ? name : m_serverName, why);
    // Cleared after the error text has used it, so that stopServer() does not remove a name that
    // was never listened on.
    m_serverName.clear();
    return false;
}

void MinibarHelperController::stopServer()
{
    const bool listening = m_server && m_server->isListening();
    // Taken before close(), since the name is still needed afterwards to remove the socket. The
    // listener object itself stays for the next session.
    const QString name = listening ? m_server->fullServerName() : m_serverName;
    if (listening)
        m_server->close();
    // A name is only kept once the network library was loaded.
    if (!name.isEmpty())
        HostNetwork::instance()->removeServer(name);
    m_serverName.clear();
}

// Only a missing executable returns false. A launch that fails still returns true and is reported
// by onHelperNotStarted() from the event loop, by which time the state set below is Starting.
bool MinibarHelperController::startHelper(QString *error)
{
    const QString directory =
        m_helperDirectory.isEmpty() ? QCoreApplication::applicationDirPath() : m_helperDirectory;
    const QString path = QDir(directory).absoluteFilePath(helperExecutableName());
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = tr("Minibar helper executable is missing: %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    m_receiveBuffer.clear();
    m_authenticated = false;
    m_helperReady = false;
    // Each start has its own token, so a helper from an earlier start cannot authenticate against
    // this one.
    m_token = freshUuid();
    // The helper's own log lines join Core's instead of piling up unread.
    if (!m_process->start(path, helperLaunchArguments(m_serverName, m_token, QCoreApplication::applicationPid()))) {
        // Told once the caller has returned, as a helper that fails later is.
        QMetaObject::invokeMethod(
            this, [this, reason = m_process->errorString()] { onHelperNotStarted(reason); }, Qt::QueuedConnection);
    }
    m_state = Starting;
    startWait();
    return true;
}

// The timer does not know what it waits for; onWaitTimeout() reads that from m_state.
void MinibarHelperController::startWait()
{
    m_waitTimer->start(m_waitMs);
}

// The handlers go first so that the dying channel calls nothing here. Deletion is deferred because
// this can run from inside one of the channel's own handlers.
void MinibarHelperController::dropChannel()
{
    if (m_channel) {
        m_channel->setReadyReadHandler(nullptr);
        m_channel->setDisconnectedHandler(nullptr);
        m_channel->deleteLater();
        m_channel = nullptr;
    }
    m_receiveBuffer.clear();
}

// Several teardown paths can follow one another; the early return makes them emit the change once.
void MinibarHelperController::clearReadiness()
{
    if (!m_helperReady)
        return;
    m_helperReady = false;
    emit helperReadyChanged(false);
}

void MinibarHelperController::setPopupPromptsSuppressed(bool suppressed)
{
    if (Utils::GUIContext *context = Utils::GUIContext::instance())
        context->setPopupPromptsSuppressed(suppressed);
}

// The order matters. The main window is restored while m_state still says minibar mode, prompts
// are allowed again before the user is told, and the message comes last because its box runs an
// event loop that must find the session already reset.
void MinibarHelperController::failSession(const QString &message)
{
    if (isInMiniBarMode())
        restoreMainWindow();
    m_waitTimer->stop();
    m_state = Idle;
    m_showPending = false;
    m_authenticated = false;
    clearReadiness();
    setPopupPromptsSuppressed(false);
    emit miniBarVisibleChanged(false);
    // Dropped before the kill, so that the closing connection is not reported as a second failure.
    dropChannel();
    if (m_process->isRunning()) {
        // Tells onProcessFinished() that this exit was asked for.
        m_stopRequested = true;
        m_process->kill();
    }
    stopServer();

    qWarning().noquote() << "Minibar helper session failed:" << message;
    notifyUser(message);
}

// Says nothing without a main window or while prompts are suppressed. A notifier that is set
// replaces the warning box.
void MinibarHelperController::notifyUser(const QString &message)
{
    const Utils::GUIContext *context = Utils::GUIContext::instance();
    if (!m_mainWindow || (context && context->popupPromptsSuppressed()))
        return;
    if (m_notifier) {
        m_notifier(message);
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("Minibar"), message, QMessageBox::Ok, m_mainWindow);
    box.exec();
}

bool MinibarHelperController::tokenMatches(const QString &candidate) const
{
    // Compared in constant time, so the answer's timing tells nothing of the token.
    const QByteArray expected = m_token.toUtf8();
    const QByteArray given = candidate.toUtf8();
    // An empty token, as before the first start, matches nothing.
    if (expected.isEmpty() || expected.size() != given.size())
        return false;
    unsigned char difference = 0;
    // Equal bytes XOR to 0 and any difference stays in the OR: 0x61 against 0x62 leaves 0x03,
    // whatever bytes follow.
    for (int i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected.at(i) ^ given.at(i));
    return difference == 0;
}

// Takes all waiting connections, as one notification may stand for several. The accepted one
// starts unauthenticated.
void MinibarHelperController::onNewConnection()
{
    while (LocalChannel *socket = m_server->nextPendingConnection()) {
        if (m_channel) {
            // One helper per session; a second client is refused at once.
            socket->disconnectFromServer();
            socket->deleteLater();
            continue;
        }
        m_channel = socket;
        m_receiveBuffer.clear();
        m_authenticated = false;
        socket->setReadyReadHandler([this] { onHelperReadyRead(); });
        socket->setDisconnectedHandler([this] { onHelperDisconnected(); });
    }
}

// A message may arrive in pieces, so input gathers in m_receiveBuffer and an incomplete rest stays
// there for the next call. The first message has to be Auth with the right token; anything else
// ends the session.
void MinibarHelperController::onHelperReadyRead()
{
    if (!m_channel)
        return;
    LocalChannel *channel = m_channel;
    m_receiveBuffer.append(channel->readAll());
    for (;;) {
        Message message;
        const TakeResult result = takeMessage(m_receiveBuffer, &message);
        if (result == TakeResult::NeedMoreData)
            return;
        if (result == TakeResult::Oversized) {
            failSession(tr("Minibar helper sent an oversized protocol message."));
            return;
        }
        if (!m_authenticated) {
            if (message.type == MessageType::Auth && tokenMatches(message.payload)) {
                m_authenticated = true;
                continue;
            }
            failSession(tr("Minibar helper authentication failed."));
            return;
        }
        handleLifecycleMessage(int(message.type), message.payload);
        // Handling a message can drop the channel and clear the buffer. The old pointer is only
        // compared here, not used.
        if (m_channel != channel)
            return;
    }
}

void MinibarHelperController::handleLifecycleMessage(int type, const QString &payload)
{
    switch (MessageType(type)) {
    case MessageType::Invalid:
        failSession(tr("Minibar helper sent an invalid lifecycle message."));
        break;
    case MessageType::Ready:
        m_helperReady = true;
        // Emitted before the show command, so RemoteMinibarService gets its first snapshot to the
        // helper ahead of the request to appear.
        emit helperReadyChanged(true);
        if (m_showPending)
            sendShowRequest();
        else
            m_state = Idle;
        break;
    case MessageType::Visible:
        // A Visible message that arrives in another state, such as after a hide was sent, is
        // ignored.
        if (m_state == Showing) {
            m_waitTimer->stop();
            m_showPending = false;
            m_state = Visible;
            emit miniBarVisibleChanged(true);
        }
        break;
    case MessageType::RestoreRequest:
        if (m_state == Showing || m_state == Visible) {
            // Unlike requestHide() there is no caller to hand an error to, so a failed send ends
            // the session.
            if (sendMessage(int(MessageType::HideMinibar))) {
                m_state = Hiding;
                m_hideReason = HelperRestoreRequest;
                startWait();
            } else {
                failSession(tr("Unable to command the minibar helper to hide."));
            }
        }
        break;
    case MessageType::Hidden:
        if (m_state == Visible || m_state == Hiding) {
            m_waitTimer->stop();
            emit miniBarVisibleChanged(false);
            if (m_hideReason == CoreRequest) {
                const bool showAgain = m_showPending;
                // Set before a renewed show, so that a failure in sendShowRequest() still counts
                // as minibar mode and brings the main window back.
                m_state = Suspended;
                m_showPending = false;
                // The minibar comes back when Core asks again; meanwhile the user has the
                // main window, not no window at all.
                if (showAgain)
                    sendShowRequest();
                else
                    restoreMainWindow();
            } else {
                restoreMainWindow();
                // Idle is set before the signal, so listeners already see that minibar mode is
                // over.
                m_state = Idle;
                emit mainRestoredFromHelper();
                m_showPending = false;
            }
        }
        break;
    case MessageType::Request: {
        QJsonObject request;
        QString error;
        // A malformed request is only logged; the session goes on and no response is sent.
        if (parseJsonObject(payload, &request, &error))
            emit requestReceived(request);
        else
            qWarning().noquote() << "Minibar helper sent malformed request:" << error;
        break;
    }
    // Other types are ignored, among them a second Auth after authentication.
    default:
        break;
    }
}

void MinibarHelperController::onHelperDisconnected()
{
    // Kept because clearReadiness() emits a signal whose receivers might change m_state.
    const State before = m_state;
    dropChannel();
    m_authenticated = false;
    clearReadiness();
    if (m_state == ShutDown)
        return;
    if (before == Showing || before == Visible || before == Hiding || before == Suspended)
        failSession(tr("Minibar helper disconnected unexpectedly."));
    else if (m_state == Starting && m_showPending)
        failSession(tr("Minibar helper disconnected before it became ready."));
}

// Runs queued, so the situation is checked again: after a shutdown, a requested stop or a newer
// start that succeeded, the old reason no longer matters.
void MinibarHelperController::onHelperNotStarted(const QString &reason)
{
    if (m_state == ShutDown || m_stopRequested || m_process->isRunning())
        return;
    failSession(tr("Unable to start minibar helper: %1").arg(reason));
}

void MinibarHelperController::onProcessFinished(int, bool crashed)
{
    if (m_state == ShutDown)
        return;
    if (m_stopRequested) {
        m_stopRequested = false;
        // A show was asked for while the failed helper was still ending; its replacement starts
        // now that the process object is free.
        if (m_state == Starting && m_showPending) {
            QString error;
            if (!startHelper(&error))
                failSession(error);
            return;
        }
        dropChannel();
        stopServer();
        m_authenticated = false;
        clearReadiness();
        emit miniBarVisibleChanged(false);
        return;
    }
    // An exit is a failure if it was a crash, or if the minibar was in use or awaited. A normal
    // exit in other cases is cleaned up below without telling the user.
    if (crashed || isInMiniBarMode() || (m_state == Starting && m_showPending)) {
        failSession(tr("Minibar helper exited unexpectedly."));
        return;
    }
    dropChannel();
    stopServer();
    m_authenticated = false;
    clearReadiness();
    m_state = Idle;
    emit miniBarVisibleChanged(false);
}

// In states that wait for nothing a late timeout has no effect.
void MinibarHelperController::onWaitTimeout()
{
    if (m_state == Starting)
        failSession(tr("Timed out while waiting for the minibar helper to become ready."));
    else if (m_state == Showing)
        failSession(tr("Timed out while waiting for the minibar helper to show."));
    else if (m_state == Hiding)
        failSession(tr("Timed out while waiting for the minibar helper to hide."));
}

void MinibarHelperController::shutdown()
{
    if (m_state == ShutDown)
        return;
    // Set first, because the handlers for disconnection and process exit can run during the waits
    // below and return early in this state.
    m_state = ShutDown;
    m_waitTimer->stop();
    setPopupPromptsSuppressed(false);
    // The write flushes; a helper already gone drops the channel while it does.
    if (m_channel && m_channel->isConnected())
        sendMessage(int(MessageType::Shutdown));
    if (m_process->isRunning()) {
        // The helper gets a message, then terminate(), then kill(). With ShutdownWaitMs at 1000
        // the two waits block for about two seconds at worst.
        m_process->terminate();
        if (!m_process->waitForFinished(ShutdownWaitMs)) {
            m_process->kill();
            m_process->waitForFinished(ShutdownWaitMs);
        }
    }
    dropChannel();
    stopServer();
    clearReadiness();
    m_authenticated = false;
    m_showPending = false;
    emit miniBarVisibleChanged(false);
}

} // namespace Internal
} // namespace Core
