// The side library behind HostNetwork: Qt's network library, loaded the first time Core
// needs the host's network.
#include "hostnetwork.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>
#include <vector>
#else
#include <QNetworkInterface>
#endif

#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>

namespace Core {
namespace Internal {

namespace {

// Turns one socket's signals into the base class's handler calls, so its user needs no Qt network
// type.
class QtLocalChannel final : public LocalChannel
{
public:
    // A child of the listener, as the socket was of the server.
    QtLocalChannel(QLocalSocket *socket, QObject *parent)
        : LocalChannel(parent)
        , m_socket(socket)
    {
        // The server created the socket as its own child; taking it over ties its life to this
        // channel, and deleting the channel deletes the socket too.
        socket->setParent(this);
        // A signal that comes before a handler is set reaches nobody, so the channel's user should
        // read once after setting its handler.
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this] { readyRead(); });
        QObject::connect(socket, &QLocalSocket::disconnected, this, [this] { disconnected(); });
    }

    bool isConnected() const override { return m_socket->state() == QLocalSocket::ConnectedState; }
    QByteArray readAll() override { return m_socket->readAll(); }
    qint64 write(const QByteArray &data) override { return m_socket->write(data); }
    void flush() override { m_socket->flush(); }
    void disconnectFromServer() override { m_socket->disconnectFromServer(); }

private:
    QLocalSocket *m_socket;
};

// The server is a child of this object and goes with it, so no destructor is needed.
class QtLocalListener final : public LocalListener
{
public:
    explicit QtLocalListener(QObject *parent)
        : LocalListener(parent)
        , m_server(new QLocalServer(this))
    {
        // Only this user may connect: the channel drives the instrument.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(m_server, &QLocalServer::newConnection, this, [this] { newConnection(); });
    }

    bool listen(const QString &name) override { return m_server->listen(name); }
    bool isListening() const override { return m_server->isListening(); }
    QString fullServerName() const override { return m_server->fullServerName(); }
    QString errorString() const override { return m_server->errorString(); }
    // Ends listening only; channels already handed out stay connected.
    void close() override { m_server->close(); }
    LocalChannel *nextPendingConnection() override
    {
        QLocalSocket *socket = m_server->nextPendingConnection();
        // The caller may delete the channel earlier, but as a child of this listener it does not
        // outlive it.
        return socket ? new QtLocalChannel(socket, this) : nullptr;
    }

private:
    QLocalServer *m_server;
};

// Holds no state, so one shared const instance can serve every caller.
class QtHostNetwork final : public HostNetwork
{
public:
    LocalListener *makeListener(QObject *parent) const override { return new QtLocalListener(parent); }
    bool removeServer(const QString &name) const override { return QLocalServer::removeServer(name); }
    quint32 ipv4Address(const QString &text) const override { return QHostAddress(text).toIPv4Address(); }
    QString ipv4Text(quint32 address) const override { return QHostAddress(address).toString(); }

    // Both platforms fill the same record, with IPv4 addresses in host byte order; the description
    // is set on Windows only. An adapter without an IPv4 address is still listed, with an empty
    // ipv4 list.
    QList<AdapterRecord> adapters() const override
    {
        QList<AdapterRecord> result;
#ifdef Q_OS_WIN
        ULONG size = 16384;
        std::vector<unsigned char> buffer(size);
        auto *first = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data());
        ULONG rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr, first, &size);
        // The call has put the size it needs into `size`. One more try follows, and `first` is
        // taken anew because resize() may move the buffer.
        if (rc == ERROR_BUFFER_OVERFLOW) {
            buffer.resize(size);
            first = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data());
            rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr, first, &size);
        }
        if (rc != NO_ERROR)
            return result;
        for (IP_ADAPTER_ADDRESSES *a = first; a; a = a->Next) {
            AdapterRecord record;
            record.name = QString::fromLatin1(a->AdapterName ? a->AdapterName : "");
            record.friendlyName = a->FriendlyName ? QString::fromWCharArray(a->FriendlyName) : QString();
            record.description = a->Description ? QString::fromWCharArray(a->Description) : QString();
            record.ifType = int(a->IfType);
            record.up = a->OperStatus == IfOperStatusUp;
            record.physicalAddressLength = int(a->PhysicalAddressLength);
            for (IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u; u = u->Next) {
                // Checked before the cast below, which holds only for IPv4 socket addresses.
                if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET)
                    continue;
                const auto *in = reinterpret_cast<const sockaddr_in *>(u->Address.lpSockaddr);
                // The socket address is in network byte order; ntohl makes it match what
                // QHostAddress gives on the other platforms.
                record.ipv4.append({ntohl(in->sin_addr.s_addr), int(u->OnLinkPrefixLength)});
            }
            result.append(record);
        }
#else
        for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
            AdapterRecord record;
            record.name = iface.name();
            record.friendlyName = iface.humanReadableName();
            // 6 is the IfType Windows reports for Ethernet, so users of the record can test one
            // number on each platform; other types become 0.
            record.ifType = iface.type() == QNetworkInterface::Ethernet ? 6 : 0;
            record.up = iface.flags().testFlag(QNetworkInterface::IsUp);
            // Counts bytes from the text: 17 characters less five colons leave 12 hex digits, so
            // 6. No hardware address gives 0.
            record.physicalAddressLength = iface.hardwareAddress().remove(QLatin1Char(':')).size() / 2;
            for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                    record.ipv4.append({entry.ip().toIPv4Address(), entry.prefixLength()});
            }
            result.append(record);
        }
#endif
        return result;
    }
};

} // namespace

} // namespace Internal
} // namespace Core

// C linkage keeps the exported name plain, as HostNetwork::instance() looks it up by that text;
// rename both together.
extern "C" Q_DECL_EXPORT const Core::Internal::HostNetwork *kestravaHostNetwork()
{
    // Created on the first call and owned by this library: callers must not delete it.
    static const Core::Internal::QtHostNetwork network;
    return &network;
}
