/*
 * Translates between the socket's messages and Qt signals, and follows each request until it is
 * answered, times out or loses its connection. A request gets an id and a timer, and track files
 * the id under its kind. All three endings pass through finishRequest, which lets an id through
 * once, and then report the outcome by kind. A write that fails is reported at once and never
 * becomes pending. The id of the latest request sent decides whose snapshot may be shown.
 */
#include "minibarclient.h"

#include <QJsonValue>
#include <QTimer>
#include <QVector>

using namespace MinibarHelperProtocol;

MinibarClient::MinibarClient(QObject *parent)
    : QObject(parent)
{
    // Registered by their qualified names so that queued connections can carry these types.
    qRegisterMetaType<SweepChangeRequest>("MinibarHelperProtocol::SweepChangeRequest");
    qRegisterMetaType<ModChangeRequest>("MinibarHelperProtocol::ModChangeRequest");
    connect(&m_socket, &QLocalSocket::readyRead, this, &MinibarClient::onReadyRead);
    connect(&m_socket, &QLocalSocket::disconnected, this, &MinibarClient::onDisconnected);
}

MinibarClient::~MinibarClient()
{
    // No signals out of a half-destroyed client when the socket closes below.
    m_socket.disconnect(this);
}

// Blocks for up to timeoutMs. The buffer is cleared first, or a partial message from an earlier
// connection would be joined to the new data.
bool MinibarClient::connectToServer(const QString &serverName, int timeoutMs)
{
    m_receiveBuffer.clear();
    m_socket.connectToServer(serverName, QIODevice::ReadWrite);
    return m_socket.waitForConnected(timeoutMs);
}

// True means the socket took the whole line, not that Core has read it. An empty encoding counts
// as failure.
bool MinibarClient::sendMessage(MessageType type, const QString &payload)
{
    if (m_socket.state() != QLocalSocket::ConnectedState)
        return false;
    const QByteArray line = encodeMessage(type, payload);
    if (line.isEmpty())
        return false;
    if (m_socket.write(line) != line.size())
        return false;
    // Pushes the line out now; AUTH and READY are sent before the event loop runs.
    m_socket.flush();
    return true;
}

bool MinibarClient::sendAuth(const QString &token)
{
    return sendMessage(MessageType::Auth, token);
}

bool MinibarClient::sendReady()
{
    return sendMessage(MessageType::Ready);
}

void MinibarClient::requestRestore()
{
    sendMessage(MessageType::RestoreRequest);
}

// Returns the id, or 0 when nothing was sent. A failed send still uses up its id, which
// requestError reports, but leaves the latest id alone, so the answer to the previous request can
// still update the window.
int MinibarClient::sendRequest(const QString &command, const QJsonObject &args)
{
    const int id = m_nextRequestId;
    m_nextRequestId = nextCounterValue(id);
    const QString text = toCompactJson(makeRequest(id, command, args));
    if (!sendMessage(MessageType::Request, text)) {
        emit requestError(id, ErrorCode::TransportError, tr("Failed to send minibar request."));
        return 0;
    }
    // One timer for each request, owned by the client until finishRequest releases it.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(m_requestTimeoutMs);
    connect(timer, &QTimer::timeout, this, [this, id] { onRequestTimeout(id); });
    m_pendingTimers.insert(id, timer);
    m_latestRequestId = id;
    timer->start();
    emit requestStarted(id);
    return id;
}

// Ties the outcome of a request to its kind. With id 0 no answer can come, so the failure is
// resolved here: a failed requestRf emits requestError and then rfRequestResolved with false.
void MinibarClient::track(Kind kind, int id)
{
    if (id <= 0)
        emitResolved(kind, false, QJsonObject(), ErrorCode::TransportError);
    else
        m_kindIds[kind].insert(id);
}

void MinibarClient::requestRf(bool enabled)
{
    track(RfKind, sendRequest(Command::OutputState, {{Key::Enabled, enabled}}));
}

void MinibarClient::requestCenter(double hz)
{
    track(CenterKind, sendRequest(Command::CenterFrequency, {{Key::Hz, hz}}));
}

void MinibarClient::requestLevel(double dbm, const QString &displayUnit)
{
    track(LevelKind, sendRequest(Command::PowerLevel, {{Key::Dbm, dbm}, {Key::LevelUnit, displayUnit}}));
}

void MinibarClient::requestSweep(const SweepChangeRequest &request)
{
    track(SweepKind, sendRequest(Command::SweepConfig, sweepRequestArgsToJson(request)));
}

void MinibarClient::requestMod(const ModChangeRequest &request)
{
    const int id = sendRequest(Command::ModConfig, modChangeRequestToJson(request));
    // A change without an enabled value is followed only through requestError.
    if (request.hasEnabled)
        track(ModEnabledKind, id);
}

// "1200, 40" gives (1200, 40). "1200", "1200,,40" and "1200,x" all give (-1, -1), because exactly
// two whole numbers are needed.
QPoint MinibarClient::parseShowPoint(const QString &payload)
{
    const QStringList parts = payload.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return QPoint(-1, -1);
    bool okX = false;
    bool okY = false;
    const int x = parts.at(0).trimmed().toInt(&okX, 10);
    const int y = parts.at(1).trimmed().toInt(&okY, 10);
    return okX && okY ? QPoint(x, y) : QPoint(-1, -1);
}

void MinibarClient::onReadyRead()
{
    m_receiveBuffer.append(m_socket.readAll());
    // One read may bring several messages or only part of one. Complete ones are handled in turn,
    // and a partial one waits in the buffer for the next read.
    for (;;) {
        Message message;
        const TakeResult result = takeMessage(m_receiveBuffer, &message);
        if (result == TakeResult::NeedMoreData)
            return;
        if (result == TakeResult::Oversized) {
            emit protocolError(tr("Main process sent an oversized minibar protocol message."));
            // Disconnecting leads to onDisconnected, which clears the buffer and fails the
            // requests still pending.
            m_socket.disconnectFromServer();
            return;
        }
        handleMessage(message);
    }
}

void MinibarClient::handleMessage(const Message &message)
{
    switch (message.type) {
    case MessageType::ShowMinibar:
        // The signal goes out before the acknowledgement, so directly connected slots have run by
        // the time Core is told the bar is visible. Hiding follows the same order.
        emit showMiniBarRequested(parseShowPoint(message.payload));
        if (!sendMessage(MessageType::Visible))
            emit protocolError(tr("Failed to acknowledge minibar visibility."));
        break;
    case MessageType::HideMinibar:
        emit hideMiniBarRequested();
        if (!sendMessage(MessageType::Hidden))
            emit protocolError(tr("Failed to acknowledge minibar hiding."));
        break;
    case MessageType::Shutdown:
        emit shutdownRequested();
        break;
    case MessageType::Event: {
        QJsonObject event;
        QString error;
        if (!parseJsonObject(message.payload, &event, &error)) {
            emit protocolError(tr("Malformed minibar event: %1").arg(error));
            break;
        }
        const QJsonObject snapshot = snapshotFromEvent(event);
        // Events that yield no snapshot are passed over without an error.
        if (!snapshot.isEmpty())
            emit snapshotReceived(snapshot);
        break;
    }
    case MessageType::Response:
        handleResponse(message.payload);
        break;
    default:
        break;
    }
}

// Resolves the request that the response names. If 7 and then 8 were sent, the answer to 7 still
// resolves its own kind, but only the answer to 8 reaches snapshotReceived.
void MinibarClient::handleResponse(const QString &payload)
{
    QJsonObject response;
    QString parseError;
    if (!parseJsonObject(payload, &response, &parseError)) {
        emit protocolError(tr("Malformed minibar response: %1").arg(parseError));
        return;
    }
    const int id = response.value(Key::Id).toInt(0);
    // False for a missing id, which reads as 0, and for an answer that comes after the timeout.
    // Such an answer resolves no kind and its snapshot is dropped, though a refusal is still
    // reported through requestError.
    const bool known = finishRequest(id);
    const QVector<Kind> kinds = known ? takeFromKinds(id) : QVector<Kind>();
    const bool accepted = response.value(Key::Ok).toBool(false);
    QString errorCode;
    if (!accepted) {
        const QJsonObject error = response.value(Key::Error).toObject();
        errorCode = error.value(Key::Code).toString();
        emit requestError(id, errorCode, error.value(Key::Message).toString());
    }
    // A refusal may carry a snapshot too, and it is passed on under the same condition as an
    // accepted one.
    const QJsonObject snapshot = response.value(Key::Payload).toObject();
    for (Kind kind : kinds)
        emitResolved(kind, accepted, snapshot, errorCode);
    // An earlier request's answer would overwrite what a later one already shows.
    if (known && id == m_latestRequestId && !snapshot.isEmpty())
        emit snapshotReceived(snapshot);
}

// True only for the call that removes the id from the pending timers, so an answer, a timeout and
// a disconnect cannot each resolve the same request.
bool MinibarClient::finishRequest(int id)
{
    if (id <= 0)
        return false;
    QTimer *timer = m_pendingTimers.take(id);
    if (!timer)
        return false;
    timer->stop();
    // Deleted later, because this may be running inside the timer's own timeout signal.
    timer->deleteLater();
    emit requestFinished(id);
    return true;
}

// Forgets the id while collecting its kinds. The result is empty for a modulation change sent
// without an enabled value, as that one is not tracked.
QVector<MinibarClient::Kind> MinibarClient::takeFromKinds(int id)
{
    QVector<Kind> kinds;
    for (int k = 0; k < KindCount; ++k) {
        if (m_kindIds[k].remove(id))
            kinds.append(Kind(k));
    }
    return kinds;
}

void MinibarClient::emitResolved(Kind kind, bool accepted, const QJsonObject &snapshot, const QString &errorCode)
{
    switch (kind) {
    case RfKind:
        emit rfRequestResolved(accepted, snapshot, errorCode);
        break;
    case CenterKind:
        emit centerRequestResolved(accepted, snapshot, errorCode);
        break;
    case LevelKind:
        emit levelRequestResolved(accepted, snapshot, errorCode);
        break;
    case SweepKind:
        emit sweepRequestResolved(accepted, snapshot, errorCode);
        break;
    case ModEnabledKind:
        emit modEnabledRequestResolved(accepted, snapshot, errorCode);
        break;
    case KindCount:
        break;
    }
}

// Expects finishRequest to have succeeded for the id. The kinds are taken before any signal, so a
// slot that runs meanwhile finds the id no longer tracked.
void MinibarClient::resolveFailed(int id, const QString &code, const QString &message)
{
    const QVector<Kind> kinds = takeFromKinds(id);
    emit requestError(id, code, message);
    for (Kind kind : kinds)
        emitResolved(kind, false, QJsonObject(), code);
}

void MinibarClient::onRequestTimeout(int id)
{
    if (finishRequest(id))
        resolveFailed(id, ErrorCode::Timeout, tr("Minibar request timed out."));
}

void MinibarClient::onDisconnected()
{
    m_receiveBuffer.clear();
    // A copy of the keys, since finishRequest removes entries from the map during the loop.
    const QList<int> ids = m_pendingTimers.keys();
    for (int id : ids) {
        if (finishRequest(id))
            resolveFailed(id, ErrorCode::TransportError, tr("Minibar IPC disconnected."));
    }
    // Sent last, so every pending request has been resolved before a receiver reacts to the loss,
    // for example by quitting.
    emit disconnected();
}
