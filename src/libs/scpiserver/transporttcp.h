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
    // Bytes of one client's messages that may await their replies before its
    // socket is no longer read; a client that floods is slowed down by TCP itself.
    static constexpr qint64 MaxBytesInFlight = MaxMessageBytes;

    enum class Extraction { NeedMoreData, MessageReady, FramingError };

    struct ClientState {
        QByteArray buffer;
        int start = 0;    // first byte of the message being scanned
        int position = 0; // scan position within the buffer
        char quote = 0;   // open quote character, 0 outside quotes
        qint64 bytesInFlight = 0;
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

private:
    void serviceClient(QTcpSocket *socket);
    void dispatchMessage(QTcpSocket *socket, const QByteArray &message);
    void queueReply(const QPointer<QTcpSocket> &socket, const QByteArray &bytes, qint64 cost);

    std::function<void()> m_clientDisconnected;
    std::function<void()> m_clientConnected;
    int m_port = 0;
    CommandHandler m_commandHandler;
    QTcpServer *m_server;
    QList<QTcpSocket *> m_clients;
    QHash<QTcpSocket *, ClientState> m_states;
};

} // namespace scpi
