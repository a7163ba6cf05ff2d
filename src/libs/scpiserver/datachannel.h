#pragma once

#include "ventrino_global.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>
#include <string>

class QTcpServer;
class QTcpSocket;

namespace scpi {

// A second TCP server whose clients only receive: bulk bytes go to every one of them.
class VENTRINO_EXPORT DataChannel : public QObject
{
    Q_OBJECT

public:
    // Clients served at once; later ones are closed as they arrive.
    static constexpr int MaxClients = 8;
    // Bytes a client may leave unread before it is dropped: the stream has no framing,
    // so skipping data for it would hand it corrupt bulk data. One write of any size
    // still goes to a client that has taken the earlier ones.
    static constexpr qint64 MaxUnsentBytes = 64 << 20;

    explicit DataChannel(QObject *parent = nullptr);
    ~DataChannel() override;

    bool start();
    bool stop();
    void write(const QByteArray &data);

    void setPort(int port);
    int port() const;
    void setClientConnectedHandler(std::function<void()> handler);
    void setClientDisconnectedHandler(std::function<void()> handler);
    std::string errorString() const;

private slots:
    void onNewConnection();
    void onDisconnected();
    void onReadyRead();

private:
    void dropClients();

    int m_port = 0;
    QList<QTcpSocket *> m_clients;
    QTcpServer *m_server;
    std::function<void()> m_clientDisconnected;
    std::function<void()> m_clientConnected;
};

} // namespace scpi
