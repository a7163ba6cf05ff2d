/*
 * Runs a TCP server that sends the same bytes to its connected clients and discards what they send
 * back. Socket signals drive it: a new connection passes admitClient, joins m_clients and has its
 * signals connected, and a disconnect takes it off the list. The list has no lock, so calls have
 * to come from the object's own thread.
 */
#include "datachannel.h"

#include "clientadmission.h"

#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>

namespace scpi {

DataChannel::DataChannel(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &DataChannel::onNewConnection);
}

DataChannel::~DataChannel()
{
    stop();
}

bool DataChannel::start()
{
    // With port 0 the system picks a free port, which never equals m_port, so a second start
    // listens anew and drops the clients.
    if (m_server->isListening() && m_server->serverPort() == m_port) {
        qDebug() << "[DataChannel] already running on port" << m_port;
        return true;
    }
    if (m_server->isListening())
        m_server->close();
    dropClients();
    if (!m_server->listen(QHostAddress::Any, quint16(m_port))) {
        qDebug() << "[DataChannel] failed to listen on port" << m_port << ":" << m_server->errorString();
        return false;
    }
    qDebug() << "[DataChannel] listening on port" << m_server->serverPort();
    return true;
}

bool DataChannel::stop()
{
    if (m_server->isListening())
        m_server->close();
    dropClients();
    return true;
}

void DataChannel::dropClients()
{
    // The list is emptied and each client unhooked before it is closed, since closing can emit
    // disconnected. The disconnect handler is therefore not called for clients dropped here.
    const QList<QTcpSocket *> clients = std::exchange(m_clients, {});
    for (QTcpSocket *client : clients) {
        client->disconnect(this);
        if (client->isOpen())
            client->close();
        client->deleteLater();
    }
}

void DataChannel::write(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    // Dropping a client removes it from the list.
    const QList<QTcpSocket *> clients = m_clients;
    for (QTcpSocket *client : clients) {
        if (!client->isOpen())
            continue;
        if (client->bytesToWrite() > MaxUnsentBytes) {
            qWarning() << "[DataChannel] dropping client that does not read:" << client->peerAddress().toString()
                       << client->bytesToWrite() << "bytes unsent";
            // abort emits disconnected at once, so onDisconnected has run before the loop moves
            // on.
            client->abort();
            continue;
        }
        client->write(data);
        // Sends what the system takes now; the rest stays in Qt's buffer and counts in
        // bytesToWrite at the next call.
        client->flush();
    }
}

void DataChannel::setPort(int port)
{
    // Takes effect at the next start; a listening server keeps its port until then.
    m_port = port;
}

int DataChannel::port() const
{
    return m_port;
}

void DataChannel::setClientConnectedHandler(std::function<void()> handler)
{
    m_clientConnected = std::move(handler);
}

void DataChannel::setClientDisconnectedHandler(std::function<void()> handler)
{
    m_clientDisconnected = std::move(handler);
}

std::string DataChannel::errorString() const
{
    return m_server->errorString().toStdString();
}

void DataChannel::onNewConnection()
{
    // One signal can stand for several waiting connections, so the loop runs until none is left.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // A refused client is neither listed nor connected to the slots, so the handlers do not
        // hear of it.
        if (!admitClient(socket, m_clients.size(), MaxClients, "[DataChannel]"))
            continue;
        m_clients.append(socket);
        connect(socket, &QTcpSocket::disconnected, this, &DataChannel::onDisconnected);
        connect(socket, &QTcpSocket::readyRead, this, &DataChannel::onReadyRead);
        qDebug() << "[DataChannel] new client:" << socket->peerAddress().toString();
        if (m_clientConnected)
            m_clientConnected();
    }
}

void DataChannel::onDisconnected()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    // The handler runs while the socket is still in m_clients.
    if (m_clientDisconnected)
        m_clientDisconnected();
    qDebug() << "[DataChannel] client disconnected:" << socket->peerAddress().toString();
    m_clients.removeOne(socket);
    socket->deleteLater();
}

// Data clients only receive; whatever they send is read and dropped so it cannot pile up.
void DataChannel::onReadyRead()
{
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        socket->skip(socket->bytesAvailable());
}

} // namespace scpi
