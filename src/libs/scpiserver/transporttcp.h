#pragma once

#include "ventrino_global.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <string>

class QTcpServer;
class QTcpSocket;

namespace scpi {

class VENTRINO_EXPORT Transport
{
public:
    // A complete program message and the callback that answers its sender.
    using CommandHandler = std::function<void(const std::string &, std::function<void(const QVariant &)>)>;

    virtual ~Transport();
    virtual bool stop() = 0;
    virtual bool start() = 0;
    virtual void setCommandHandler(CommandHandler handler) = 0;
};

// The control channel: IEEE 488.2 message framing over TCP, replies to the sending client.
class VENTRINO_EXPORT TransportTCP : public QObject, public Transport
{
    Q_OBJECT

public:
    static constexpr int MaxMessageBytes = 16777216;
    // Clients served at once; later ones are closed as they arrive.
    static constexpr int MaxClients = 8;
    // One client's share of the parser queue: messages that may await their replies
    // at once, and their bytes. A longer message still goes alone. Beyond the share
    // the socket is no longer read, so a client that floods is held back by TCP itself
    // while the others' messages find the queue short.
    static constexpr int MaxMessagesInFlight = 16;
    static constexpr qint64 MaxBytesInFlight = 4 << 20;
    // Replies not yet taken by the client above which its socket is no longer read.
    static constexpr qint64 MaxUnsentBytes = 4 << 20;

    enum class Extraction { NeedMoreData, MessageReady, FramingError };

    struct ClientState {
        QByteArray buffer;
        int start = 0;    // first byte of the message being scanned
        int position = 0; // scan position within the buffer
        char quote = 0;   // open quote character, 0 outside quotes
        int messagesInFlight = 0;
        qint64 bytesInFlight = 0;
        QByteArray held; // a complete message waiting for the client's share
    };

    explicit TransportTCP(QObject *parent = nullptr);
    ~TransportTCP() override;

    bool start() override;
    bool stop() override;
    void setCommandHandler(CommandHandler handler) override;

    void setPort(int port);
    int port() const;
    void setClientConnectedHandler(std::function<void()> handler);
    void setClientDisconnectedHandler(std::function<void()> handler);
    std::string errorString() const;

    static Extraction extractProgramMessage(ClientState &state, QByteArray *message, QString *error);

private slots:
    void onNewConnection();
    void onReadyRead();
    void onDisconnected();
    void onBytesWritten();

private:
    void serviceClient(QTcpSocket *socket);
    void dispatchMessage(QTcpSocket *socket, const QByteArray &message);
    void queueReply(const QPointer<QTcpSocket> &socket, const QByteArray &bytes, qint64 cost);
    static bool fitsShare(const ClientState &state, qint64 size);

    std::function<void()> m_clientDisconnected;
    std::function<void()> m_clientConnected;
    int m_port = 0;
    CommandHandler m_commandHandler;
    QTcpServer *m_server;
    QList<QTcpSocket *> m_clients;
    QHash<QTcpSocket *, ClientState> m_states;
};

} // namespace scpi
