/*
 * Accepts control clients, cuts their byte streams into program messages and hands these to the
 * command handler, limiting how much each client may have pending. serviceClient() is the hub: new
 * data, drained output and returned replies all lead to it, and it runs until the client must
 * wait. Each client's scan state and share counters live in m_states, and a missing entry means
 * the client is gone. Replies may come from another thread and are queued back to this object's
 * thread, the only one to touch sockets and counters.
 */
#include "transporttcp.h"

#include "clientadmission.h"

#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>

namespace scpi {

namespace {

// What Qt buffers of a socket we do not read; beyond it TCP flow control holds the sender.
constexpr qint64 SocketReadBuffer = qint64(1) << 20;

bool replyBacklog(const QTcpSocket *socket)
{
    return socket->bytesToWrite() > TransportTCP::MaxUnsentBytes;
}

QString exceedsText()
{
    return QStringLiteral("program message exceeds %1 bytes").arg(TransportTCP::MaxMessageBytes);
}

} // namespace

Transport::~Transport() = default;

TransportTCP::TransportTCP(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TransportTCP::onNewConnection);
}

TransportTCP::~TransportTCP()
{
    stop();
}

bool TransportTCP::start()
{
    // Already listening on the wanted port: keep the connected clients. Any other port goes
    // through stop(), which drops them.
    if (m_server->isListening() && m_server->serverPort() == m_port) {
        qDebug() << "[TransportTCP] already running on port" << m_port;
        return true;
    }
    stop();
    if (!m_server->listen(QHostAddress::Any, quint16(m_port))) {
        qDebug() << "[TransportTCP] failed to listen on port" << m_port << ":" << m_server->errorString();
        return false;
    }
    qDebug() << "[TransportTCP] listening on port" << m_port;
    return true;
}

bool TransportTCP::stop()
{
    if (m_server->isListening())
        m_server->close();
    // Both containers are emptied before any socket closes. Disconnecting the signals first keeps
    // close() from running onDisconnected(), so no disconnect handler fires for clients dropped
    // here.
    const QList<QTcpSocket *> clients = std::exchange(m_clients, {});
    m_states.clear();
    for (QTcpSocket *client : clients) {
        client->disconnect(this);
        client->close();
        client->deleteLater();
    }
    return true;
}

void TransportTCP::setCommandHandler(CommandHandler handler)
{
    m_commandHandler = std::move(handler);
}

void TransportTCP::setPort(int port)
{
    m_port = port;
}

int TransportTCP::port() const
{
    return m_port;
}

void TransportTCP::setClientConnectedHandler(std::function<void()> handler)
{
    m_clientConnected = std::move(handler);
}

void TransportTCP::setClientDisconnectedHandler(std::function<void()> handler)
{
    m_clientDisconnected = std::move(handler);
}

std::string TransportTCP::errorString() const
{
    return m_server->errorString().toStdString();
}

void TransportTCP::onNewConnection()
{
    // One newConnection signal may stand for several waiting sockets, so take them all.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (!admitClient(socket, m_clients.size(), MaxClients, "[TransportTCP]"))
            continue;
        socket->setReadBufferSize(SocketReadBuffer);
        m_clients.append(socket);
        m_states.insert(socket, ClientState());
        connect(socket, &QTcpSocket::readyRead, this, &TransportTCP::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, &TransportTCP::onBytesWritten);
        connect(socket, &QTcpSocket::disconnected, this, &TransportTCP::onDisconnected);
        if (m_clientConnected)
            m_clientConnected();
        qDebug() << "[TransportTCP] new client connected:" << socket->peerAddress().toString()
                 << "(total:" << m_clients.size() << ")";
    }
}

void TransportTCP::onDisconnected()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    // The socket is still emitting its signal, so it can't be deleted at once.
    socket->deleteLater();
    m_clients.removeOne(socket);
    m_states.remove(socket);
    if (m_clientDisconnected)
        m_clientDisconnected();
}

void TransportTCP::onReadyRead()
{
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        serviceClient(socket);
}

// A client held back by its unsent replies goes on once it has taken enough of them.
void TransportTCP::onBytesWritten()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (socket && !replyBacklog(socket))
        serviceClient(socket);
}

// A lone message goes whatever its size, or one above 4 MiB would wait forever. Otherwise, with 3
// MiB in flight, 1 MiB more just fits and one byte beyond that waits, as does a seventeenth
// message.
bool TransportTCP::fitsShare(const ClientState &state, qint64 size)
{
    return state.messagesInFlight == 0
        || (state.messagesInFlight < MaxMessagesInFlight && state.bytesInFlight + size <= MaxBytesInFlight);
}

// Dispatches every complete message, reading the socket while the client keeps to
// its share of the parser queue and takes its replies.
void TransportTCP::serviceClient(QTcpSocket *socket)
{
    for (;;) {
        // Looked up afresh each pass, because dispatching calls out to the handler and an old
        // reference into the hash might no longer hold.
        auto it = m_states.find(socket);
        if (it == m_states.end())
            return;
        ClientState &state = *it;
        if (replyBacklog(socket))
            return;
        // The held message goes before any further extraction, which keeps the client's order and
        // means at most one is ever held.
        if (!state.held.isEmpty()) {
            if (!fitsShare(state, state.held.size()))
                return;
            dispatchMessage(socket, std::exchange(state.held, QByteArray()));
            continue;
        }

        QByteArray message;
        QString error;
        switch (extractProgramMessage(state, &message, &error)) {
        case Extraction::FramingError:
            qWarning() << "[TransportTCP] closing client after framing error:" << socket->peerAddress().toString()
                       << error;
            // abort() can run onDisconnected() synchronously, which removes the entry too; erase
            // it while the iterator is still valid and touch neither afterwards.
            m_states.erase(it);
            socket->abort();
            return;
        case Extraction::MessageReady:
            // Blank lines are skipped here and take no share.
            if (!message.isEmpty()) {
                qDebug() << "[TransportTCP] received command:" << message.size() << "bytes";
                state.held = message;
            }
            continue;
        case Extraction::NeedMoreData: {
            // Reached only when nothing is held and no complete message is buffered, so a client
            // over its share leaves its data in the socket.
            const QByteArray data = socket->readAll();
            if (data.isEmpty())
                return;
            state.buffer.append(data);
            continue;
        }
        }
    }
}

// Scans for a newline outside quotes and definite blocks, resuming where the last call stopped.
// Earlier messages in the buffer are only stepped over through start; the bytes are removed once
// more data is needed, so a burst of short messages is not shifted each time.
TransportTCP::Extraction TransportTCP::extractProgramMessage(ClientState &state, QByteArray *message, QString *error)
{
    const QByteArray &buffer = state.buffer;
    const int size = buffer.size();
    const int start = state.start;
    int pos = state.position;
    char quote = state.quote;

    const auto waitForData = [&] {
        // Drop what earlier messages used once nothing else refers to it.
        state.buffer.remove(0, start);
        state.start = 0;
        // The scan position moves with the removed bytes: start 6 and pos 8 become 0 and 2.
        state.position = pos - start;
        state.quote = quote;
        return Extraction::NeedMoreData;
    };
    const auto fail = [&](const QString &text) {
        *error = text;
        return Extraction::FramingError;
    };

    while (pos < size) {
        // Counts the bytes before the newline, so exactly 16777216 still pass.
        if (pos - start > MaxMessageBytes)
            return fail(exceedsText());
        const char c = buffer.at(pos);
        if (quote) {
            if (c == quote) {
                if (pos + 1 >= size)
                    return waitForData(); // the next byte decides
                if (buffer.at(pos + 1) == quote) {
                    pos += 2;
                    continue;
                }
                quote = 0;
            }
            ++pos;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            ++pos;
            continue;
        }
        if (c == '#') {
            if (pos + 1 >= size)
                return waitForData();
            const char digits = buffer.at(pos + 1);
            // Such a block states no length, so a newline in its payload could not be told from
            // the end of the message.
            if (digits == '0')
                return fail(QStringLiteral("indefinite block (#0) is not supported on the TCP control channel"));
            if (digits >= '1' && digits <= '9') {
                const int n = digits - '0';
                if (pos + 2 + n > size)
                    return waitForData();
                // Nine digits at most, so the value stays within 999999999 and can't overflow.
                qint64 length = 0;
                for (int i = 0; i < n; ++i) {
                    const char d = buffer.at(pos + 2 + i);
                    if (d < '0' || d > '9')
                        return fail(QStringLiteral("definite block contains a non-decimal length field"));
                    length = length * 10 + (d - '0');
                }
                if (length > MaxMessageBytes)
                    return fail(QStringLiteral("definite block payload exceeds %1 bytes").arg(MaxMessageBytes));
                // One past the payload. In "D #15hello" the '#' is at 2, so end is 2 + 2 + 1 + 5 =
                // 10.
                const qint64 end = qint64(pos) + 2 + n + length;
                if (end - start > MaxMessageBytes)
                    return fail(exceedsText());
                // Both limits are checked before waiting, so an oversized block fails on its
                // header. pos stays on the '#', and the header is read again with the next data.
                if (end > size)
                    return waitForData();
                // Jumping over the payload keeps its newlines and quotes from being interpreted.
                pos = int(end);
                continue;
            }
            // Any other '#', as in #H1F, is ordinary text.
            ++pos;
            continue;
        }
        if (c == '\n') {
            int end = pos;
            // For "*IDN?\r\n" the newline is at 6, end drops to 5 and the next message starts at
            // 7.
            if (end > start && buffer.at(end - 1) == '\r')
                --end;
            *message = buffer.mid(start, end - start);
            state.start = pos + 1;
            state.position = pos + 1;
            // An earlier wait may have stored a quote that has closed since; left set, the next
            // message would begin inside a string.
            state.quote = 0;
            return Extraction::MessageReady;
        }
        ++pos;
    }
    // Catches a last byte that is itself the one too many, which the check in the loop has not yet
    // counted.
    if (size - start > MaxMessageBytes)
        return fail(exceedsText());
    return waitForData();
}

void TransportTCP::dispatchMessage(QTcpSocket *socket, const QByteArray &message)
{
    if (!m_commandHandler)
        return;
    // Every message counts until its reply comes back, even an empty one.
    const qint64 cost = message.size();
    // Counted before the handler is called, so a reply can't be settled ahead of its message.
    ClientState &state = m_states[socket];
    ++state.messagesInFlight;
    state.bytesInFlight += cost;
    QPointer<QTcpSocket> guard(socket);
    m_commandHandler(message.toStdString(), [this, guard, cost](const QVariant &output) {
        QByteArray bytes = output.toByteArray();
        if (!bytes.isEmpty() && !bytes.endsWith('\n'))
            bytes.append('\n');
        // The callback may run on the parser thread, so it only prepares bytes; the queued call
        // does the socket work on this object's thread.
        QMetaObject::invokeMethod(this, [this, guard, bytes, cost] { queueReply(guard, bytes, cost); },
                                  Qt::QueuedConnection);
    });
}

// Writes the reply, gives back the share taken in dispatchMessage() and resumes the client. The
// write comes first so that serviceClient() counts it as backlog. An empty reply writes nothing
// but still frees its share.
void TransportTCP::queueReply(const QPointer<QTcpSocket> &socket, const QByteArray &bytes, qint64 cost)
{
    if (!socket)
        return;
    if (!bytes.isEmpty() && socket->state() == QAbstractSocket::ConnectedState && socket->write(bytes) < 0)
        qWarning() << "[TransportTCP] failed to queue reply:" << socket->errorString();

    // After stop() a socket may await deletion with its state already gone.
    const auto it = m_states.find(socket.data());
    if (it == m_states.end())
        return;
    --it->messagesInFlight;
    it->bytesInFlight -= cost;
    serviceClient(socket.data());
}

} // namespace scpi
